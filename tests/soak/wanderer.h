// Wanderer: a chaos client that stays connected the whole run and makes
// random valid requests of every kind: names (some taken), chat and player
// states (in General_chat or a chaos game), creates (some refused), lists,
// joins of chaos games, starts, leaves, parameter changes, game times and
// time reports. Some wanderers stop reading for a few seconds once.
//
// What the others do decides most of what it receives, but every request
// of four kinds has exactly one answer only for it: the name, create, join
// and game-time answers. Those are owed and counted (game times by their
// tags, in order); a wanderer is never cut off, since its pauses stay far
// under the server's output cap.
#pragma once

#include <string>

#include "soak/chaos_requests.h"
#include "soak/soak_client.h"

class Wanderer : public SoakClient {
 public:
  Wanderer(SoakContext& context, int number, std::string address, ChaosDirectory& directory, int64_t enterAtMs);

  bool owedAll() const override { return ledger_.settled() && !awaitingName(); }
  void settle() override;

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  void pauseReading(int64_t now);
  void sendEcho();

  ChaosRequests requests_;
  ChaosDirectory& directory_;
  std::string own_;
  Ledger ledger_;
  bool entered_ = false;
  uint32_t echoSeq_ = 0;
  uint32_t nextEcho_ = 0;
  // A reading pause: [pauseFrom_, pauseUntil_), none when equal.
  int64_t pauseFrom_ = 0;
  int64_t pauseUntil_ = 0;
};
