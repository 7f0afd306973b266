/*
 * Turns the finished figures and counters into one text, section by section, without changing
 * either. Short rows go through line(), which formats into a fixed buffer; texts of open length,
 * such as the timeline, the removed consumers and the failures, are appended directly so that they
 * are not cut. The maps are walked in key order, so rows are sorted by name.
 */
#include "soak/soak_summary.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text beyond 511 characters is cut, and the line break is still added after it.
std::string line(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return std::string(text) + "\n";
}

// A figure left at -1 is not treated apart: it comes out as -0.0 with one decimal.
double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

std::string soakSummary(const SoakFigures& f, const SoakStats& stats) {
  std::string out = "\n=== soak summary ===\n";
  out += line("seed %u, load %.0f s, whole run %.1f s", f.seed, static_cast<double>(f.loadMs) / 1000.0,
              static_cast<double>(f.runMs) / 1000.0);
  int clients = 0;
  for (const auto& [role, count] : f.roles) clients += count;
  out += line("clients: %d", clients);
  for (const auto& [role, count] : f.roles) out += line("  %-32s %6d", role.c_str(), count);
  out += line("actions: %llu", static_cast<unsigned long long>(stats.actionTotal()));
  for (const auto& [kind, count] : stats.actions()) {
    out += line("  %-48s %9llu", kind.c_str(), static_cast<unsigned long long>(count));
  }
  // Summed first, because the total line comes before the rows it covers.
  uint64_t owed = 0;
  uint64_t got = 0;
  for (const auto& [category, tally] : stats.frames()) {
    owed += tally.owed;
    got += tally.got;
  }
  out += line("frames owed to well-behaved clients / received: %llu / %llu", static_cast<unsigned long long>(owed),
              static_cast<unsigned long long>(got));
  // Owed comes first here, while Ledger::differences puts received first: 12 of 13 chats read "13
  // / 12" here and "12/13" there.
  for (const auto& [category, tally] : stats.frames()) {
    out += line("  %-32s %9llu / %9llu", category.c_str(), static_cast<unsigned long long>(tally.owed),
                static_cast<unsigned long long>(tally.got));
  }
  out += "events:\n";
  for (const auto& [name, count] : stats.events()) {
    out += line("  %-56s %11llu", name.c_str(), static_cast<unsigned long long>(count));
  }
  out += line("server memory: VmRSS at start %.1f MiB, highest sampled %.1f MiB, at end %.1f MiB; VmHWM %.1f MiB "
              "(bound %.1f MiB)",
              mib(f.startKb), mib(f.peakSampledKb), mib(f.endKb), mib(f.peakKb), mib(f.boundKb));
  std::string timeline;
  // Adding 0.5 before the cast rounds to the nearest whole MiB: 1536 KiB is 1.5 MiB and prints as
  // 2.
  for (const long kb : f.residentTimelineKb) timeline += " " + std::to_string(static_cast<long>(mib(kb) + 0.5));
  out += "server VmRSS every 5 s (MiB):" + timeline + "\n";
  out += line("server console: %.1f MiB; %zu slow consumers removed, %d unknown packets, %d users forgotten",
              static_cast<double>(f.consoleBytes) / (1024.0 * 1024.0), f.slowConsumerLines.size(), f.unknownPackets,
              f.usersForgotten);
  for (const std::string& removed : f.slowConsumerLines) out += "  " + removed + "\n";
  out += line("fresh client at the end: name answered after %lld ms, all answers after %lld ms",
              static_cast<long long>(f.probeNameMs), static_cast<long long>(f.probeAllMs));
  out += line("driver: %llu poll rounds, longest %lld ms", static_cast<unsigned long long>(f.rounds),
              static_cast<long long>(f.longestRoundMs));
  out += line("failures: %llu", static_cast<unsigned long long>(stats.failureCount()));
  // Only the kept texts are listed, so the count above can exceed the number of lines here.
  for (const auto& failure : stats.failures()) out += "  " + failure + "\n";
  return out;
}
