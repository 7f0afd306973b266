/*
 * Turns the bench's steps into RESP commands and sorts the server's replies into greeting answers,
 * chat payloads and burst answers. Commands are built by appendCommand() and replies read by
 * parseResp(). The adapter keeps no state, so each reply is judged by its own bytes alone. A
 * payload from chatPayload() is a view into the message and lives no longer than it.
 */
#include "lobby-bench/redis_adapter.h"

#include <algorithm>

#include "lobby-bench/client_addresses.h"
#include "lobby-bench/resp_codec.h"

namespace lobby_bench {
namespace {

// Dashes read better than dots in CLIENT LIST.
std::string redisName(uint32_t address) {
  std::string name = clientName(address);
  std::replace(name.begin(), name.end(), '.', '-');
  return name;
}

}  // namespace

long RedisAdapter::messageLength(std::span<const uint8_t> bytes) const { return parseResp(bytes, nullptr); }

// Returns how many answers the greeting draws, one per command: 1 for the name alone, 2 with the
// subscription.
int RedisAdapter::appendGreeting(uint32_t address, ClientRole role, ByteBuffer& out) const {
  appendCommand(out, {asBytes("CLIENT"), asBytes("SETNAME"), asBytes(redisName(address))});
  if (role != ClientRole::Subscriber) return 1;
  appendCommand(out, {asBytes("SUBSCRIBE"), asBytes(kChannel)});
  return 2;
}

GreetingReply RedisAdapter::classifyGreetingReply(std::span<const uint8_t> message) const {
  RespReply reply;
  if (parseResp(message, &reply) <= 0) return GreetingReply::Unrelated;
  if (reply.top.kind == RespKind::Error) return GreetingReply::Refused;
  if (reply.top.kind == RespKind::Simple && sameText(reply.top.text, "OK")) return GreetingReply::Accepted;
  // A chat push has three items too, so the first word decides; a push read during the greeting
  // counts as Unrelated.
  const bool confirmation = reply.top.kind == RespKind::Array && reply.itemCount == 3 &&
                            sameText(reply.items[0].text, "subscribe");
  return confirmation ? GreetingReply::Accepted : GreetingReply::Unrelated;
}

std::string RedisAdapter::refusalText(std::span<const uint8_t> message) const {
  RespReply reply;
  parseResp(message, &reply);
  std::string text(reply.top.text.begin(), reply.top.text.end());
  // Redis explains some refusals at length; the first sentence says it.
  const size_t sentence = text.find(". ");
  // Keeps the full stop: "ERR a. b" becomes "ERR a."
  if (sentence != std::string::npos) text.resize(sentence + 1);
  return "the server answered " + text;
}

void RedisAdapter::appendChat(std::span<const uint8_t> payload, ByteBuffer& out) const {
  appendCommand(out, {asBytes("PUBLISH"), asBytes(kChannel), payload});
}

std::span<const uint8_t> RedisAdapter::chatPayload(std::span<const uint8_t> message) const {
  // Only a push starts with '*' once subscribed; publishers get integers.
  if (message.empty() || message[0] != '*') return {};
  RespReply reply;
  // itemCount stops at kMaxItems (4), which is still enough to tell three elements from more.
  if (parseResp(message, &reply) <= 0 || reply.itemCount != 3) return {};
  if (!sameText(reply.items[0].text, "message")) return {};
  return reply.items[2].text;
}

void RedisAdapter::appendBurstRequest(ByteBuffer& out) const { appendCommand(out, {asBytes("PING")}); }

bool RedisAdapter::isBurstAnswer(std::span<const uint8_t> message) const {
  RespReply reply;
  return parseResp(message, &reply) > 0 && reply.top.kind == RespKind::Simple && sameText(reply.top.text, "PONG");
}

// Counts every member as a subscriber, the sender included, and leaves idle clients out: 100
// members and 50 idle give 100.
uint64_t RedisAdapter::receiversPerChat(uint32_t members, uint32_t) const { return members; }

}  // namespace lobby_bench
