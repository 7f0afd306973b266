/*
 * Drives the run on one thread in rounds: poll the sockets, pass on events, run client timers and
 * then the scripts, read the console, and sample memory when due. Callbacks must not block, as one
 * slow call delays every client; the longest round records this. Console texts are watched through
 * a map that the scan updates and serverSaid() reads.
 */
#include "soak/soak_driver.h"

#include <poll.h>

#include <algorithm>

SoakDriver::SoakDriver(SoakContext& context, ServerProcess& server) : context_(context), server_(server) {}

bool SoakDriver::runUntil(int64_t untilMs, const std::function<bool()>& done) {
  while (context_.nowMs() < untilMs) {
    if (done && done()) return true;
    const int64_t start = context_.nowMs();
    round();
    longestRoundMs_ = std::max(longestRoundMs_, context_.nowMs() - start);
  }
  // Checked once more, since the last round may have met the condition as the deadline passed.
  // With an empty done the loop runs to the deadline and returns false.
  return done && done();
}

void SoakDriver::round() {
  ++rounds_;
  std::vector<pollfd> polled;
  // Runs parallel to polled: entry i owns the descriptor in polled[i].
  std::vector<SoakClient*> owners;
  polled.reserve(clients_.size());
  owners.reserve(clients_.size());
  for (SoakClient* client : clients_) {
    const short events = client->connection().pollEvents();
    // A connection that neither reads nor has bytes queued is not polled, so its loss goes
    // unnoticed until one of the two changes.
    if (events == 0) continue;
    polled.push_back({client->connection().fd(), events, 0});
    owners.push_back(client);
  }
  // On a timeout or an error the events are skipped, but the timers below still run.
  if (::poll(polled.data(), polled.size(), kPollWaitMs) > 0) {
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) owners[i]->onPoll(polled[i].revents);
    }
  }
  for (SoakClient* client : clients_) client->tick();
  for (const auto& tick : ticks_) tick();
  drainConsole();
  if (context_.nowMs() >= nextSampleMs_) {
    nextSampleMs_ = context_.nowMs() + kSampleEveryMs;
    sampleMemory();
  }
}

void SoakDriver::sampleMemory() {
  if (!server_.running()) return;
  const ProcessMemory memory = readProcessMemory(server_.pid());
  peakSampledKb_ = std::max(peakSampledKb_, memory.residentKb);
  // The entry count sets the next due time: with two entries kept, the third waits for 10000 ms.
  if (context_.nowMs() >= static_cast<int64_t>(timeline_.size()) * kTimelineEveryMs) {
    timeline_.push_back(memory.residentKb);
  }
}

void SoakDriver::drainConsole() {
  server_.output();
  scanConsole();
}

const std::string& SoakDriver::console() { return server_.output(); }

void SoakDriver::scanConsole() {
  const std::string& text = server_.output();
  if (text.size() == scanned_) return;
  for (auto& [pattern, seen] : watched_) {
    // A text once seen stays seen.
    if (seen) continue;
    // Start early enough to catch a text that the last read cut in two.
    const size_t from = scanned_ > pattern.size() ? scanned_ - pattern.size() : 0;
    seen = text.find(pattern, from) != std::string::npos;
  }
  scanned_ = text.size();
}

bool SoakDriver::serverSaid(const std::string& text) {
  // A known text is answered from the map, which is only as fresh as the last scan.
  const auto [entry, added] = watched_.emplace(text, false);
  if (added) {
    // A text asked for the first time is looked for in all output so far.
    entry->second = server_.output().find(text) != std::string::npos;
  }
  return entry->second;
}
