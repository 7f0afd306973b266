// WireAdapter: what differs between the servers the bench drives, so that
// the client threads and the scenarios stay the same for all three:
//
//   lobby  the lobby protocol: name yourself, chat frames in rooms
//   redis  RESP: CLIENT SETNAME, SUBSCRIBE/PUBLISH, PING
//   relay  lobby framing without a handshake; every frame goes to all others
//
// An adapter is stateless and shared read-only by every client thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/byte_buffer.h"
#include "lobby-bench/bench_options.h"

namespace lobby_bench {

// A subscriber of the redis fanout also subscribes in its greeting.
enum class ClientRole : uint8_t { Plain, Subscriber };

enum class GreetingReply { Unrelated, Accepted, Refused };

class WireAdapter {
 public:
  virtual ~WireAdapter() = default;

  // Length of the complete message that starts bytes, 0 while incomplete,
  // -1 when no message can start there (the stream is then lost).
  virtual long messageLength(std::span<const uint8_t> bytes) const = 0;

  // Appends what a client sends as soon as it is connected and returns how
  // many replies answer it; 0 (the default: no greeting) when the completed
  // connect is the answer.
  virtual int appendGreeting(uint32_t, ClientRole, ByteBuffer&) const { return 0; }
  // Whether message answers a greeting (every Accepted counts one reply).
  virtual GreetingReply classifyGreetingReply(std::span<const uint8_t>) const { return GreetingReply::Unrelated; }
  // What a refusal means, for the one line that reports it.
  virtual std::string refusalText(std::span<const uint8_t>) const { return "refused"; }

  // One chat message carrying payload to the room (redis: PUBLISH).
  virtual void appendChat(std::span<const uint8_t> payload, ByteBuffer& out) const = 0;
  // The payload of a chat delivery; empty when message is something else.
  virtual std::span<const uint8_t> chatPayload(std::span<const uint8_t> message) const = 0;

  // Burst: one request, and whether a message answers one.
  virtual void appendBurstRequest(ByteBuffer& out) const = 0;
  virtual bool isBurstAnswer(std::span<const uint8_t> message) const = 0;
  // Burst: whether the answers come to a second client (the relay's copies)
  // instead of to the one that asked.
  virtual bool burstAnswersElsewhere() const { return false; }

  // What a client sends to end its session so the server forgets it at
  // once; nothing when closing the socket is enough. After a goodbye the
  // client waits for the server to close.
  virtual void appendGoodbye(ByteBuffer&) const {}

  // How many clients receive each chat message in a fanout of members
  // room members beside idle other connections.
  virtual uint64_t receiversPerChat(uint32_t members, uint32_t idle) const = 0;
};

std::unique_ptr<WireAdapter> makeWireAdapter(Target target);

}  // namespace lobby_bench
