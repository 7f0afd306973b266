// OverCapPair: two clients in a game of their own, a pusher and a reader
// that stops reading for good once it is in the game. The pusher writes
// kPushBytes of 65535-byte chat frames, all relayed to the reader, far more
// than the kernel's buffers and the server's 4 MiB output cap hold: the
// server must cut the reader off as a slow consumer and go on serving the
// rest. The reader is owed that cut-off; the drain reads what reached it
// until the end of the connection shows.
#pragma once

#include <cstdint>
#include <string>

#include "soak/soak_client.h"

class OverCapPair;

class OverCapMember : public SoakClient {
 public:
  OverCapMember(SoakContext& context, int number, std::string address, OverCapPair& pair, bool pusher);

  bool owedAll() const override;
  void settle() override;
  bool inGame() const { return inGame_; }
  bool endedByServer() const { return endedByServer_; }

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  void push();

  OverCapPair& pair_;
  bool pusher_;
  bool entered_ = false;
  bool inGame_ = false;
  int infos_ = 0;
  bool endedByServer_ = false;
  uint64_t pushed_ = 0;
};

class OverCapPair {
 public:
  static constexpr uint64_t kPushBytes = 24ull << 20;
  static constexpr size_t kQueuedBytes = 512 * 1024;

  OverCapPair(int64_t enterAt, int64_t pushAt) : enterAtMs(enterAt), pushAtMs(pushAt) {}

  int64_t enterAtMs;
  int64_t pushAtMs;
  OverCapMember* pusher = nullptr;
  OverCapMember* reader = nullptr;
};
