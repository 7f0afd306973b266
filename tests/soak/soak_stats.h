// SoakStats: the figures of one soak run, shared by every soak client: the
// actions taken by kind, the frames that well-behaved clients were owed and
// got, events worth counting (cut-offs, reconnects), and failures.
//
// Ledger is one client's account of owed and received frames by category;
// a frame is owed when the server must deliver it (a relay from a peer, the
// answer to a request) and received when it arrived with the right bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Tally {
  uint64_t owed = 0;
  uint64_t got = 0;
};

class Ledger {
 public:
  void owe(const std::string& category, uint64_t count = 1) { tallies_[category].owed += count; }
  void got(const std::string& category, uint64_t count = 1) { tallies_[category].got += count; }
  // True when every category got exactly what it was owed.
  bool settled() const;
  // "chat 12/13, echo 4/4" for categories that are not settled.
  std::string differences() const;
  const std::map<std::string, Tally>& tallies() const { return tallies_; }

 private:
  std::map<std::string, Tally> tallies_;
};

class SoakStats {
 public:
  // Failures kept word for word; later ones are only counted.
  static constexpr size_t kKeptFailures = 40;

  void action(const std::string& kind, uint64_t count = 1) { actions_[kind] += count; }
  void event(const std::string& name, uint64_t count = 1) { events_[name] += count; }
  void fail(const std::string& text);
  // Adds one well-behaved client's ledger to the totals.
  void addLedger(const Ledger& ledger);

  uint64_t actionCount(const std::string& kind) const;
  uint64_t eventCount(const std::string& name) const;
  uint64_t actionTotal() const;
  const std::map<std::string, uint64_t>& actions() const { return actions_; }
  const std::map<std::string, uint64_t>& events() const { return events_; }
  const std::map<std::string, Tally>& frames() const { return frames_; }
  const std::vector<std::string>& failures() const { return failures_; }
  uint64_t failureCount() const { return failureCount_; }

 private:
  std::map<std::string, uint64_t> actions_;
  std::map<std::string, uint64_t> events_;
  std::map<std::string, Tally> frames_;
  std::vector<std::string> failures_;
  uint64_t failureCount_ = 0;
};
