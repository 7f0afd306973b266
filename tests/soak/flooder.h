// Flooder: a client that writes megabytes as fast as the server takes them.
//
//   Junk       random bytes (the server cuts whatever frames they make;
//              a length field of 1 or 2 among them ends the session)
//   Unknown    65535-byte frames of an unknown type
//   ChatAlone  65535-byte chat frames in a game of its own, relayed to
//              nobody
//   EchoNoRead 65 000-byte game-time requests, never reading the answers:
//              the server must cut it off as a slow consumer (its output
//              passes the 4 MiB cap)
//
// At most kQueuedBytes wait in the client at a time; the flood ends after
// kFloodBytes (kEchoFloodBytes for EchoNoRead) or when the server ends the
// session, which is counted. All but EchoNoRead read everything.
#pragma once

#include <cstdint>
#include <string>

#include "soak/soak_client.h"

class Flooder : public SoakClient {
 public:
  enum class Kind { Junk, Unknown, ChatAlone, EchoNoRead };

  static constexpr uint64_t kFloodBytes = 8ull << 20;
  // Enough answers to fill the kernel's buffers (a few MB on loopback) and
  // the server's 4 MiB output cap.
  static constexpr uint64_t kEchoFloodBytes = 24ull << 20;
  static constexpr size_t kQueuedBytes = 512 * 1024;
  static constexpr size_t kEchoPayloadBytes = 65000;

  Flooder(SoakContext& context, int number, std::string address, Kind kind, int64_t startAtMs);

  // EchoNoRead is owed its cut-off: done once the server ended it.
  bool owedAll() const override;
  void settle() override;
  static std::string kindName(Kind kind);

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  void refill();
  uint64_t target() const { return kind_ == Kind::EchoNoRead ? kEchoFloodBytes : kFloodBytes; }

  Kind kind_;
  int64_t startAtMs_;
  bool flooding_ = false;
  bool endedByServer_ = false;
  uint64_t written_ = 0;
};
