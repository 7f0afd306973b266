// Random requests of the soak's chaos clients (wanderers, resetters,
// malformers): every message type with random but well-formed payloads,
// some of which the server refuses by its rules (an empty title, a zero
// capacity), and the malformed frames a broken or hostile client sends.
//
// ChaosDirectory is what the chaos clients share: their ids, and the ids
// of chaos games seen in list answers, so they join only each other's
// games and never disturb the well-behaved ones.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/test_client.h"

class ChaosDirectory {
 public:
  void addClient(uint32_t id) { ids_.insert(id); }
  bool isChaos(uint32_t id) const { return ids_.count(id) != 0; }
  // Remembers a listed game when a chaos client made it.
  void sawGame(uint32_t gameId);
  // A recently seen chaos game, or a chaos client's id (which may have no
  // game) when none was seen.
  uint32_t pickGame(std::mt19937& random) const;

 private:
  // The newest games seen are kept, the oldest dropped.
  static constexpr size_t kKeptGames = 64;
  std::set<uint32_t> ids_;
  std::vector<uint32_t> games_;
};

class ChaosRequests {
 public:
  ChaosRequests(std::mt19937& random, ChaosDirectory& directory) : random_(random), directory_(directory) {}

  // Names drawn from a small shared pool collide (and are refused).
  std::string name(const std::string& own);
  Bytes chat();
  Bytes playerState();
  Bytes create();
  Bytes join();
  Bytes params();
  Bytes start();
  Bytes timeReport();

  // Malformed frames. The kind names one of kMalformedKinds.
  static const std::vector<std::string>& malformedKinds();
  Bytes malformed(const std::string& kind);
  // A frame whose length field is 1 or 2: the server drops the connection.
  Bytes corruptLength();
  // A length field of 65535 with a short body: the frame never completes
  // until more bytes come.
  Bytes endlessFrame();
  // 255 bytes, control bytes among them.
  std::string controlName();

 private:
  int64_t uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random_); }
  Bytes randomBytes(size_t count);
  Bytes truncated(const Bytes& frame);

  std::mt19937& random_;
  ChaosDirectory& directory_;
};
