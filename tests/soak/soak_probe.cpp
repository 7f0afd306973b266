/*
 * Runs a fresh client through name, create, list and game time in that order, and returns as soon
 * as naming or creating fails, so the later fields of ProbeResult keep their defaults. The last
 * two requests go out back to back: the game time echo marks the end of the wait, and the list is
 * searched among the frames that awaitType skipped on the way to it.
 */
#include "soak/soak_probe.h"

#include <chrono>

#include "common/frame.h"
#include "soak/soak_wire.h"
#include "support/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds: the answers come in milliseconds, but a loaded machine
// must not make the test flaky.
constexpr int kAnswerWaitMs = 10000;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The next frame of type, skipping General_chat traffic and the rest.
std::optional<ReceivedFrame> awaitType(TestClient& client, uint8_t type, std::vector<ReceivedFrame>* skipped) {
  const auto start = Clock::now();
  while (msSince(start) < kAnswerWaitMs) {
    // Only the rest of the time is handed on, so skipped frames do not prolong the wait: after
    // 4000 ms of other traffic the next receive gets 6000 ms.
    auto frame = client.receiveFrame(static_cast<int>(kAnswerWaitMs - msSince(start)));
    if (!frame) return std::nullopt;
    if (frame->type == type) return frame;
    if (skipped != nullptr) skipped->push_back(std::move(*frame));
  }
  return std::nullopt;
}

}  // namespace

ProbeResult probeServer(uint16_t port, const std::string& address) {
  ProbeResult result;
  TestClient client(address);
  const auto start = Clock::now();
  if (!client.connect(port) || !client.send(nameFrame("probe"))) return result;
  const auto named = awaitType(client, MsgSetName, nullptr);
  // Set before the answer is judged, so after a timeout it holds the time waited; -1 remains only
  // when connecting or sending failed.
  result.nameAnswerMs = msSince(start);
  result.nameAccepted = named && named->payload == Bytes{kStatusAccepted};
  if (!result.nameAccepted) return result;

  client.send(createFrame(4, 1, 0, "probe", 0, {"a"}));
  const auto created = awaitType(client, MsgCreateGame, nullptr);
  // The new game carries its creator's client id, which is also how it is found in the list below.
  result.created = created && created->payload == Payload().u8(kStatusAccepted).u32(client.id()).bytes();
  if (!result.created) return result;

  client.send(frameBytes(MsgListGames));
  client.send(gameTimeFrame(textBytes("probe")));
  std::vector<ReceivedFrame> before;
  const auto echo = awaitType(client, MsgGameTime, &before);
  result.allAnswersMs = msSince(start);
  // Nine bytes are the five of the tag "probe" and four appended ones; the content is not
  // compared.
  result.echoed = echo && echo->payload.size() == 9;
  for (const auto& frame : before) {
    if (frame.type != MsgListGames) continue;
    const auto description = parseDescription(frame.payload);
    if (description && description->gameId == client.id() && description->title == "probe") {
      result.listedOwnGame = true;
    }
  }
  return result;
}
