// The lobby_* metrics of a ServerStats.
#include "app/server_metrics.h"

#include <string>

namespace {

// Converts before dividing, so fractions survive: 1500 becomes 1.5.
double seconds(int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

// Client connections the server admits: max_connections counts the
// listener as one.
int clientConnectionLimit(const ServerStats& stats) { return std::max(0, stats.maxConnections - 1); }

// The family header is written even when no frame has arrived yet; the samples then follow as
// types are seen.
void writeFrames(const ServerStats& stats, MetricsText& page) {
  page.family("lobby_frames_received_total", "counter", "Frames received from clients and dispatched, by type byte.");
  for (size_t type = 0; type < stats.lobby.framesByType.size(); ++type) {
    const uint64_t count = stats.lobby.framesByType[type];
    // Types with a count of 0 are left out, which keeps the page short. The label is the array
    // index in decimal, so index 65 appears as type "65".
    if (count != 0) page.sample("lobby_frames_received_total", MetricsText::label("type", std::to_string(type)), count);
  }
}

// Frames and bytes held back, by the budget that held them; every budget
// is listed, 0 included, so a rate over it is defined from the start.
void writeHeldBack(const ServerStats& stats, MetricsText& page) {
  // Frames and bytes take two loops over the same budgets because the exposition format wants the
  // samples of one family together under its header.
  page.family("lobby_frames_held_total", "counter", "Frames held back in their sender's input, by budget.");
  for (size_t index = 0; index < kBudgetCount; ++index) {
    // The cast needs the Budget values to run from 0 to kBudgetCount - 1 in the order of heldBack.
    // A budget added out of step would put counts under the wrong label.
    page.sample("lobby_frames_held_total", MetricsText::label("budget", budgetName(static_cast<Budget>(index))),
                stats.lobby.heldBack[index].frames);
  }
  page.family("lobby_bytes_held_total", "counter", "Bytes of the frames held back, by budget.");
  for (size_t index = 0; index < kBudgetCount; ++index) {
    page.sample("lobby_bytes_held_total", MetricsText::label("budget", budgetName(static_cast<Budget>(index))),
                stats.lobby.heldBack[index].bytes);
  }
}

// The two counters appear in both modes, the two gauges in INET mode alone.
void writeRegistration(const ServerStats& stats, bool inet, MetricsText& page) {
  page.counter("lobby_registration_attempts_total", "Master-list registrations tried (first, renewals, retries).",
               stats.lobby.registrationAttempts);
  page.counter("lobby_registration_failures_total", "Master-list registrations that failed.",
               stats.lobby.registrationFailures);
  // Outside INET mode no registration is expected, and a lobby_registered of 0 would read as a
  // failing one. Leaving the gauges out keeps the two cases apart.
  if (!inet) return;
  page.gauge("lobby_registered", "1 while the master-list registration stands, 0 while renewals fail.",
             stats.registered ? 1 : 0);
  page.gauge("lobby_registration_retry_delay_seconds", "Delay before the next registration attempt while they fail.",
             seconds(stats.registrationRetryDelayMs));
}

}  // namespace

// The families appear in the order of the calls below, with the helpers appending to the same
// page. Values come from stats and passes as handed in, so the page is as old as that copy. inet
// affects the registration gauges alone.
std::string serverMetricsPage(const ServerStats& stats, bool inet, const MetricsHistogram& passes) {
  MetricsText page;
  page.gauge("lobby_uptime_seconds", "Seconds since the lobby opened.", seconds(stats.uptimeMs));
  page.gauge("lobby_connections", "Open client connections.", stats.connections);
  // Uses the same limit as serverStatusLine, so the page and the status line agree: with
  // maxConnections 16 both give 15.
  page.gauge("lobby_connection_limit", "Client connections admitted at once.", clientConnectionLimit(stats));
  page.counter("lobby_connections_accepted_total", "Client connections accepted.", stats.net.connectionsAccepted);
  page.counter("lobby_connections_refused_total", "Client connections refused at accept by an admission rule.",
               stats.net.connectionsRefused);
  page.counter("lobby_connections_refused_per24_total",
               "Client connections refused because their /24 block held ConnectionsPer24 already.",
               stats.net.refusedPer24);
  page.counter("lobby_idle_slots_given_total",
               "Slots of named users idle past IdleSlotSeconds given to newcomers on a full server.",
               stats.net.idleSlotsGiven);
  // The cast to double is exact for whole numbers up to 2^53.
  page.gauge("lobby_users", "Users connected.", static_cast<double>(stats.usersConnected));
  page.gauge("lobby_users_lost", "Users whose connection was lost, kept for a comeback.",
             static_cast<double>(stats.usersLost));
  page.gauge("lobby_games", "Games created (General_chat not included).", static_cast<double>(stats.games));
  page.gauge("lobby_output_queued_bytes", "Bytes waiting in the output of all clients.",
             static_cast<double>(stats.queuedOutputBytes));
  writeFrames(stats, page);
  page.counter("lobby_received_bytes_total", "Bytes received from clients.", stats.net.bytesReceived);
  page.counter("lobby_sent_bytes_total", "Bytes sent to clients.", stats.net.bytesSent);
  // Counts per member reached, so one chat frame queued for five members adds 5 here.
  page.counter("lobby_deliveries_total", "Frames and byte runs queued for clients, one per member reached.",
               stats.net.deliveries);
  page.counter("lobby_slow_consumers_removed_total", "Connections removed because their output went past a limit.",
               stats.net.slowConsumersRemoved);
  page.counter("lobby_flood_holds_total", "Frames held back because their sender's flood budget was spent.",
               stats.lobby.floodHolds);
  writeHeldBack(stats, page);
  page.counter("lobby_log_lines_suppressed_total", "Log lines kept out of the log by the line limits.",
               stats.linesSuppressed);
  writeRegistration(stats, inet, page);
  // The durations include the network wait, so a long pass does not by itself mean a busy server.
  passes.write(page, "lobby_pass_duration_seconds", "Duration of main-loop passes, network wait included.");
  return page.take();
}

// Three things must coincide for false: INET mode, no standing registration and no retry delay.
// With a delay of 5000 ms a retry is pending and the server still counts as healthy. In LAN mode
// the result is always true.
bool serverHealthy(const ServerStats& stats, bool inet, std::string& reason) {
  if (inet && !stats.registered && stats.registrationRetryDelayMs == 0) {
    reason = "not registered on the master list";
    return false;
  }
  // Clears what an earlier call may have left in the caller's string.
  reason.clear();
  return true;
}

// Takes its numbers from the same ServerStats fields as the gauges. The limit after the slash
// leaves out the listener, so maxConnections 16 shows as "/15"; a maxConnections of 0 shows "/0"
// and not "/-1".
std::string serverStatusLine(const ServerStats& stats) {
  return std::to_string(stats.usersConnected) + " users, " + std::to_string(stats.games) + " games, " +
         std::to_string(stats.connections) + "/" + std::to_string(clientConnectionLimit(stats)) + " connections";
}
