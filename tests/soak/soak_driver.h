// SoakDriver: the one thread that drives every soak client against the
// server: one poll() over all their sockets per round, then their timers
// and the registered ticks (the steady games' scripts). It also reads the
// server's console as the run goes (the server would block on a full pipe)
// and watches it for texts, and samples the server's memory.
//
// The driver does not own the clients; the test does. Every run is bounded
// by a deadline on the soak clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soak/process_memory.h"
#include "soak/soak_client.h"
#include "support/server_process.h"

class SoakDriver {
 public:
  // One poll waits at most this long, so timers run on time.
  static constexpr int kPollWaitMs = 5;
  // The server's memory is sampled this often, and kept for the record
  // every kTimelineEveryMs.
  static constexpr int64_t kSampleEveryMs = 250;
  static constexpr int64_t kTimelineEveryMs = 5000;

  SoakDriver(SoakContext& context, ServerProcess& server);

  void addClient(SoakClient& client) { clients_.push_back(&client); }
  void addTick(std::function<void()> tick) { ticks_.push_back(std::move(tick)); }
  const std::vector<SoakClient*>& clients() const { return clients_; }

  // Runs rounds until done() holds (checked every round) or the soak clock
  // reaches untilMs. True when done() held.
  bool runUntil(int64_t untilMs, const std::function<bool()>& done);

  // Whether the server's console has shown text. The first call for a text
  // looks through all output so far; later calls only through what came
  // since, so a watch costs little per round.
  bool serverSaid(const std::string& text);
  // Reads what the console has written now.
  void drainConsole();
  const std::string& console();

  long peakSampledResidentKb() const { return peakSampledKb_; }
  // VmRSS every kTimelineEveryMs, in KiB.
  const std::vector<long>& residentTimeline() const { return timeline_; }
  // The longest round of the loop: how late a timer could have been.
  int64_t longestRoundMs() const { return longestRoundMs_; }
  uint64_t rounds() const { return rounds_; }

 private:
  void round();
  void sampleMemory();
  void scanConsole();

  SoakContext& context_;
  ServerProcess& server_;
  std::vector<SoakClient*> clients_;
  std::vector<std::function<void()>> ticks_;
  std::map<std::string, bool> watched_;
  size_t scanned_ = 0;
  int64_t nextSampleMs_ = 0;
  long peakSampledKb_ = -1;
  std::vector<long> timeline_;
  int64_t longestRoundMs_ = 0;
  uint64_t rounds_ = 0;
};
