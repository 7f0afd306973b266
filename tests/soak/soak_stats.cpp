/*
 * Adds up single clients' ledgers by category name and answers queries about the run's counters.
 */
#include "soak/soak_stats.h"

bool Ledger::settled() const {
  for (const auto& [category, tally] : tallies_) {
    // A surplus is as unsettled as a shortage: 5 got for 4 owed fails too.
    if (tally.owed != tally.got) return false;
  }
  return true;
}

std::string Ledger::differences() const {
  std::string text;
  for (const auto& [category, tally] : tallies_) {
    if (tally.owed == tally.got) continue;
    if (!text.empty()) text += ", ";
    text += category + " " + std::to_string(tally.got) + "/" + std::to_string(tally.owed);
  }
  return text;
}

void SoakStats::fail(const std::string& text) {
  ++failureCount_;
  // After 41 failures the count is 41 while the list still holds 40 texts.
  if (failures_.size() < kKeptFailures) failures_.push_back(text);
}

void SoakStats::addLedger(const Ledger& ledger) {
  // Each call adds the full tallies again, so a ledger must go in once.
  for (const auto& [category, tally] : ledger.tallies()) {
    frames_[category].owed += tally.owed;
    frames_[category].got += tally.got;
  }
}

uint64_t SoakStats::actionCount(const std::string& kind) const {
  // A lookup with find leaves the map unchanged for an unknown kind.
  const auto found = actions_.find(kind);
  return found == actions_.end() ? 0 : found->second;
}

uint64_t SoakStats::eventCount(const std::string& name) const {
  const auto found = events_.find(name);
  return found == events_.end() ? 0 : found->second;
}

uint64_t SoakStats::actionTotal() const {
  uint64_t total = 0;
  for (const auto& [kind, count] : actions_) total += count;
  return total;
}
