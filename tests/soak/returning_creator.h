// ReturningCreator: a well-behaved client that creates a game alone, drops
// its connection early (a reset) and comes back from the same address once
// the server has forgotten it, after the 30 s grace time. By then its game
// was finished with its last player: the name is free again, a join of the
// old game is refused, and a new create is accepted. Every answer is owed.
#pragma once

#include <string>

#include "soak/soak_client.h"

class ReturningCreator : public SoakClient {
 public:
  // How long it waits for the server to forget it.
  static constexpr int64_t kForgetWaitMs = 60000;

  ReturningCreator(SoakContext& context, int number, std::string address, int64_t enterAtMs, int64_t dropAtMs);

  bool owedAll() const override { return ledger_.settled() && !awaitingName(); }
  void settle() override;

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  enum class Stage { Waiting, First, Away, Back, Done };

  void sendCreate();
  void unexpected(const ReceivedFrame& frame);

  std::string name_;
  int64_t enterAtMs_;
  int64_t dropAtMs_;
  int64_t droppedAt_ = 0;
  Stage stage_ = Stage::Waiting;
  bool inGame_ = false;
  Ledger ledger_;
};
