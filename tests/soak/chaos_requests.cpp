/*
 * Builds the random requests of the chaos clients, both well-formed and broken. Every choice is
 * drawn from the generator passed in by reference, so each call moves on the sequence its owner
 * sees. Join requests take their target from the shared directory, which offers a game it has seen
 * or a chaos client's id. Most broken frames start as a well-formed one or as random bytes and are
 * then given a length or a payload that does not fit.
 */
#include "soak/chaos_requests.h"

#include <algorithm>

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

// The pool of names chaos clients share, so some requests collide.
constexpr int kSharedNames = 20;
// Chat lines of chaos clients reach everybody in General_chat; they stay
// small so the relays do not drown the test.
constexpr int64_t kChaosChatMaxBytes = 300;

}  // namespace

void ChaosDirectory::sawGame(uint32_t gameId) {
  if (!isChaos(gameId)) return;
  // A game seen again keeps its place, so the list is ordered by first sighting, and at 64 games
  // the one first seen longest ago makes room.
  if (std::find(games_.begin(), games_.end(), gameId) != games_.end()) return;
  if (games_.size() >= kKeptGames) games_.erase(games_.begin());
  games_.push_back(gameId);
}

uint32_t ChaosDirectory::pickGame(std::mt19937& random) const {
  // Four picks in five take a seen game. The fifth goes to the ids even when games are known, so
  // joins to clients without a game keep coming.
  if (!games_.empty() && std::bernoulli_distribution(0.8)(random)) {
    return games_[std::uniform_int_distribution<size_t>(0, games_.size() - 1)(random)];
  }
  auto id = ids_.begin();
  // At least one client must have been added before: for an empty set, size() - 1 would wrap
  // around to a huge number.
  std::advance(id, std::uniform_int_distribution<size_t>(0, ids_.size() - 1)(random));
  return *id;
}

std::string ChaosRequests::name(const std::string& own) {
  // Three names in ten come from the 20 shared ones, cx0 to cx19; the others carry the client's
  // own prefix.
  if (uniform(0, 9) < 3) return "cx" + std::to_string(uniform(0, kSharedNames - 1));
  return own + "_" + std::to_string(uniform(0, 999));
}

Bytes ChaosRequests::randomBytes(size_t count) {
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(uniform(0, 255));
  return bytes;
}

Bytes ChaosRequests::chat() {
  return frameBytes(MsgChat, randomBytes(static_cast<size_t>(uniform(1, kChaosChatMaxBytes))));
}

Bytes ChaosRequests::playerState() {
  return frameBytes(MsgPlayerState,
                    taggedState(static_cast<uint16_t>(uniform(0, 65535)), static_cast<uint32_t>(uniform(0, 1 << 30)),
                                static_cast<uint8_t>(uniform(0, 7))));
}

Bytes ChaosRequests::create() {
  // One in ten is refused for a zero capacity, a zero param1 or no title;
  // one in twenty brings no local player (a game without players).
  const int64_t roll = uniform(0, 99);
  // One roll decides every defect, and its ranges do not overlap, so a frame has at most one: 0 to
  // 3 the capacity, 4 to 6 param1, 7 to 9 the title, 10 to 14 the players.
  const int32_t maxPlayers = roll < 4 ? 0 : static_cast<int32_t>(uniform(2, 8));
  const int32_t param1 = roll >= 4 && roll < 7 ? 0 : static_cast<int32_t>(uniform(1, 9));
  const std::string title = roll >= 7 && roll < 10 ? "" : "t" + std::to_string(uniform(0, 99));
  std::vector<std::string> players;
  const int64_t count = roll >= 10 && roll < 15 ? 0 : uniform(1, 3);
  for (int64_t i = 0; i < count; ++i) players.push_back("p" + std::to_string(i));
  return createFrame(maxPlayers, param1, static_cast<int32_t>(uniform(0, 5)), title,
                     static_cast<int32_t>(uniform(0, 5)), players);
}

Bytes ChaosRequests::join() {
  std::vector<std::string> players;
  const int64_t count = uniform(1, 2);
  for (int64_t i = 0; i < count; ++i) players.push_back("j" + std::to_string(i));
  return joinFrame(directory_.pickGame(random_), players);
}

Bytes ChaosRequests::params() {
  return paramsFrame(static_cast<int32_t>(uniform(0, 9)), static_cast<int32_t>(uniform(0, 3)),
                     static_cast<int32_t>(uniform(0, 3)), uniform(0, 4) == 0 ? "" : "new", 1);
}

Bytes ChaosRequests::start() { return frameBytes(MsgStartGame, randomBytes(static_cast<size_t>(uniform(0, 10)))); }

Bytes ChaosRequests::timeReport() { return timeReportFrame(static_cast<int32_t>(uniform(-1000, 100000))); }

const std::vector<std::string>& ChaosRequests::malformedKinds() {
  static const std::vector<std::string> kinds = {
      "unknown type",     "length zero",      "truncated create", "truncated join", "truncated state",
      "truncated params", "truncated name",   "short time report", "control name",
  };
  return kinds;
}

Bytes ChaosRequests::truncated(const Bytes& frame) {
  // A complete frame whose payload ends early: its length field says so.
  const size_t payload = frame.size() - kFrameHeaderBytes;
  // At least one payload byte is always lost: of 10 bytes, 0 to 9 are kept. A frame without a
  // payload comes back whole.
  const size_t keep = payload == 0 ? 0 : static_cast<size_t>(uniform(0, static_cast<int64_t>(payload) - 1));
  Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(kFrameHeaderBytes + keep));
  // The length counts the header too and has its low byte first: 300 bytes are written as 0x2c,
  // 0x01.
  cut[0] = static_cast<uint8_t>(cut.size());
  cut[1] = static_cast<uint8_t>(cut.size() >> 8);
  return cut;
}

std::string ChaosRequests::controlName() {
  // 255 is the longest name that a one-byte length can announce.
  std::string name(255, '\0');
  for (auto& c : name) {
    const int64_t roll = uniform(0, 3);
    // About a quarter of the bytes are below 32 and a quarter are 127; the other half spans 32 to
    // 255, so bytes outside ASCII occur as well.
    c = static_cast<char>(roll == 0 ? uniform(0, 31) : roll == 1 ? 127 : uniform(32, 255));
  }
  return name;
}

Bytes ChaosRequests::malformed(const std::string& kind) {
  if (kind == "unknown type") {
    static constexpr uint8_t kUnknown[] = {2, 6, 12, 14, 200};
    return frameBytes(kUnknown[uniform(0, 4)], randomBytes(static_cast<size_t>(uniform(0, 100))));
  }
  if (kind == "length zero") {
    // "Every unread byte" is one frame, typed by its third byte.
    static constexpr uint8_t kTypes[] = {MsgChat, MsgGameTime, 200, MsgListGames};
    Bytes bytes = {0, 0, kTypes[uniform(0, 3)]};
    const Bytes body = randomBytes(static_cast<size_t>(uniform(0, 40)));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  }
  if (kind == "truncated create") return truncated(create());
  if (kind == "truncated join") return truncated(join());
  if (kind == "truncated state") return truncated(playerState());
  if (kind == "truncated params") return truncated(params());
  if (kind == "truncated name") {
    // The length byte promises more than the frame holds.
    return frameBytes(MsgSetName, Payload().u8(static_cast<uint8_t>(uniform(10, 255))).raw(randomBytes(5)).bytes());
  }
  if (kind == "short time report") {
    return frameBytes(MsgTimeReport, randomBytes(static_cast<size_t>(uniform(0, 3))));
  }
  // "control name" has no test of its own, so a kind that matches none of the above ends here too.
  // A new entry in malformedKinds needs its branch before this line.
  return nameFrame(controlName());
}

Bytes ChaosRequests::corruptLength() {
  // The length field counts the three header bytes, so a value of 1 or 2 is less than any frame
  // can have.
  const uint8_t length = static_cast<uint8_t>(uniform(1, 2));
  return {length, 0, static_cast<uint8_t>(uniform(0, 255))};
}

Bytes ChaosRequests::endlessFrame() {
  // At most 203 bytes are sent of the 65535 announced, so the receiver is left waiting for at
  // least 65332 more.
  Bytes bytes = {0xff, 0xff, static_cast<uint8_t>(uniform(0, 1) == 0 ? MsgChat : 200)};
  const Bytes body = randomBytes(static_cast<size_t>(uniform(1, 200)));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}
