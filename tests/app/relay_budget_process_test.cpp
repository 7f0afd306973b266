// The relay budgets against the real binary on loopback, one address per
// client: a member flooding its game, a flood into a full game, a crowd of
// addresses each trying one huge line in General_chat, and list requests
// whose answers outweigh them. The senders wait; members that read at a
// player's 100 KB/s are never cut off, and what reaches them stays within
// the budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "config/server_settings.h"
#include "flood_traffic.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "throttled_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Floods a server from this one thread and checks what arrives against the budgets of the default
// Limits. A fixture starts the server, and its helpers connect, name and seat the clients before
// the clock starts. A test then loops: it writes what the flooding socket takes, drains the
// receiving sockets, and stops after a fixed time. The bytes or frames counted are compared with
// budgetBytes for the time that really passed. Lower bounds stand beside the upper ones, so a
// server that relays nothing does not pass.
constexpr int64_t kMemberBytesPerSecond = 100'000;
constexpr int kReplyMs = 5000;
constexpr int kTickMs = 5;
constexpr size_t kLargestChatPayload = kMaxPayloadBytes;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What a budget of the default settings lets through in elapsedMs at most:
// its burst, its rate over the time, and one frame above the burst.
int64_t budgetBytes(int64_t perSecond, int64_t burst, int64_t elapsedMs, int64_t frameBytes) {
  // Multiplies before it divides, so parts of a second still count: 1000 bytes a second, a burst
  // of 500, 2500 ms and a frame of 100 give 500 + 2500 + 100 = 3100.
  return burst + perSecond * elapsedMs / 1000 + frameBytes;
}

// Spreads numbers over the third octet in groups of 250, with a last octet of 1 to 250:
// address(30, 399) is 127.9.31.150. Blocks used in one test must lie far enough apart that a large
// number does not run into the next block.
std::string address(int block, int number) {
  return "127.9." + std::to_string(block + number / 250) + "." + std::to_string(1 + number % 250);
}

class RelayBudgetProcess : public ::testing::Test {
 protected:
  void start(int maxConnections) {
    // An ASSERT here returns from start() alone, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    port_ = server_.startLan(folder_.path(), maxConnections);
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(server_.waitForLog("New game was created General_chat"));
  }

  // A connected client with its name sent (not waited for).
  TestClient& connect(const std::string& from, const std::string& name) {
    // The vector holds pointers, so the reference returned stays valid when later clients make the
    // vector grow.
    auto& client = *clients_.emplace_back(std::make_unique<TestClient>(from));
    EXPECT_TRUE(client.connect(port_)) << from;
    EXPECT_TRUE(client.sendFrame(MsgSetName, Payload().str(name).bytes()));
    return client;
  }

  // Whether the next frame of type that client gets carries status first.
  static bool answered(TestClient& client, uint8_t type, uint8_t status = kStatusAccepted) {
    // Frames of other types, such as chat notices, are read and thrown away. The count bounds the
    // loop when such frames keep coming and the answer does not.
    for (int frames = 0; frames < 100000; ++frames) {
      const auto frame = client.receiveFrame(kReplyMs);
      if (!frame) return false;
      if (frame->type == type) return !frame->payload.empty() && frame->payload[0] == status;
    }
    return false;
  }

  // A client named and in a game: its own, open and listed (created with
  // maxPlayers), or the one of gameId.
  TestClient& creator(const std::string& from, const std::string& name, int32_t maxPlayers,
                      const std::string& title = "flood") {
    // Each request waits for its answer, so the game exists when creator() returns and members can
    // join it by the creator's id.
    TestClient& client = connect(from, name);
    EXPECT_TRUE(answered(client, MsgSetName));
    EXPECT_TRUE(client.sendFrame(MsgCreateGame,
                                 Payload().i32(maxPlayers).i32(1).i32(0).u32(0).str(title).str("").i32(0).u8(1).str("a").bytes()));
    EXPECT_TRUE(answered(client, MsgCreateGame));
    return client;
  }
  TestClient& member(const std::string& from, uint32_t gameId) {
    // The size is read before connect() adds the client, so the first member after one creator is
    // m1. The list never shrinks, which keeps these names distinct.
    TestClient& client = connect(from, "m" + std::to_string(clients_.size()));
    EXPECT_TRUE(answered(client, MsgSetName));
    EXPECT_TRUE(client.sendFrame(MsgJoinGame, Payload().u32(gameId).u8(1).str("p").bytes()));
    EXPECT_TRUE(answered(client, MsgJoinGame));
    return client;
  }

  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  // Declared last and so destroyed first: the client sockets go before the server process and its
  // folder.
  std::vector<std::unique_ptr<TestClient>> clients_;
};

// A frame that the game relays as it is: a chat line, or a player state
// for slot 255, which nobody of a small game owns.
Bytes largestFrame(uint8_t type) {
  // Both types get a payload of the same size, by which the flood test tells relayed frames from
  // notices.
  Bytes payload(kLargestChatPayload, 'x');
  if (type == MsgPlayerState) payload[0] = 0x80, payload[1] = 255;  // flags, slot
  return frameBytes(type, payload);
}

class GameFlood : public RelayBudgetProcess, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(GameFlood, HoldsTheSenderAndNoMemberReadingAt100KBps) {
  constexpr int kMembers = 8;
  constexpr int64_t kFloodMs = 4000;
  ASSERT_NO_FATAL_FAILURE(start(kMembers + 4));
  TestClient& sender = creator(address(0, 0), "host", 16);
  std::vector<ThrottledReader> readers;
  std::vector<TestClient*> members;
  // The joins are finished before the clock starts, so the time they take adds nothing to the
  // allowance.
  for (int i = 1; i <= kMembers; ++i) members.push_back(&member(address(0, i), sender.id()));
  const auto begin = Clock::now();
  for (TestClient* client : members) readers.emplace_back(*client, kMemberBytesPerSecond, begin);
  const Bytes frame = largestFrame(GetParam());
  // Kept across the ticks, since a full socket buffer can take a part of a frame and the rest must
  // follow before the next frame begins.
  size_t offset = 0;
  uint64_t pushed = 0;
  while (msSince(begin) < kFloodMs) {
    pushed += sendWhatFits(sender.fd(), frame, offset);
    // Writing and reading share one thread, so the members are read at every tick; a long wait
    // here would make them look slow to the server.
    for (ThrottledReader& reader : readers) reader.read(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  // Measured again after the loop, because the last tick can run past kFloodMs and the budget goes
  // on filling during it.
  const int64_t elapsedMs = msSince(begin);
  const Limits limits;
  const int64_t allowed =
      budgetBytes(limits.gameBytesPerSecond, limits.gameBurstBytes, elapsedMs, static_cast<int64_t>(frame.size()));
  int closed = 0;
  size_t mostFrames = 0;
  for (const ThrottledReader& reader : readers) {
    closed += reader.closed() ? 1 : 0;
    const auto& frames = reader.frames();
    // The game's budget bounds the stream that one member gets, so the member with the most
    // full-size frames decides. Shorter frames, such as join notices, are not counted.
    mostFrames = std::max<size_t>(mostFrames, std::count_if(frames.begin(), frames.end(), [](const ReceivedFrame& f) {
                                    return f.payload.size() == kLargestChatPayload;
                                  }));
  }
  EXPECT_EQ(closed, 0) << "members cut off";
  EXPECT_EQ(server_.countInLog("Slow consumer removed"), 0);
  EXPECT_GE(mostFrames, 1u) << "the game still relays";
  EXPECT_LE(static_cast<int64_t>(mostFrames * frame.size()), allowed) << "more than the game's budget reached a member";
  EXPECT_TRUE(server_.waitForLog("User host is sending too fast; its frames are held back"));
  EXPECT_FALSE(sender.waitClosed(100)) << "the sender waits, it is not cut off";
  std::printf("pushed %llu bytes in %lld ms; at most %zu frames (%zu bytes) reached a member, %d of %d cut off\n",
              static_cast<unsigned long long>(pushed), static_cast<long long>(elapsedMs), mostFrames,
              mostFrames * frame.size(), closed, kMembers);
}

INSTANTIATE_TEST_SUITE_P(ChatAndPlayerStates, GameFlood, ::testing::Values(MsgChat, MsgPlayerState),
                         [](const auto& test) { return test.param == MsgChat ? "ChatLines" : "PlayerStates"; });

// The host is one of the 255 players, so 254 members receive. They read as fast as they can, which
// leaves the server's budgets, not slow readers, to limit the output.
TEST_F(RelayBudgetProcess, FloodIntoAFullGameWritesNoMoreThanTheBudgetsAllow) {
  constexpr int kPlayers = 255;
  constexpr int64_t kFloodMs = 3000;
  ASSERT_NO_FATAL_FAILURE(start(kPlayers + 4));
  TestClient& sender = creator(address(10, 0), "host", kPlayers);
  std::vector<TestClient*> members;
  for (int i = 1; i < kPlayers; ++i) members.push_back(&member(address(10, i), sender.id()));
  const Bytes frame = largestFrame(MsgChat);
  size_t offset = 0;
  uint64_t pushed = 0;
  int64_t out = 0;
  int closed = 0;
  const auto begin = Clock::now();
  const auto drain = [&] {
    for (TestClient* client : members) {
      const int64_t read = readAvailable(client->fd());
      // A negative result means the connection is gone. It is kept out of the sum, and as one
      // client can be counted on several passes, closed is good for a comparison with zero, not as
      // a number of members.
      if (read < 0) ++closed;
      out += std::max<int64_t>(read, 0);
    }
  };
  while (msSince(begin) < kFloodMs) {
    pushed += sendWhatFits(sender.fd(), frame, offset);
    drain();
  }
  const int64_t elapsedMs = msSince(begin);
  // About 100 ms more of reading collects what was still on its way when the flood stopped.
  for (int round = 0; round < 20; ++round, std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs))) drain();
  const Limits limits;
  const auto recipients = static_cast<int64_t>(members.size());
  const int64_t frameBytes = static_cast<int64_t>(frame.size());
  // The user's budget is charged for each copy written, so the one frame above the burst counts
  // 254 times.
  const int64_t userAllowed =
      budgetBytes(limits.userBytesPerSecond, limits.userBurstBytes, elapsedMs, frameBytes * recipients);
  // The game's budget is charged once for a line however many members get it, so the whole sum is
  // multiplied by the recipients. Both budgets hold at once, and the smaller result is the bound.
  const int64_t gameAllowed =
      recipients * budgetBytes(limits.gameBytesPerSecond, limits.gameBurstBytes, elapsedMs, frameBytes);
  EXPECT_EQ(closed, 0);
  EXPECT_LE(out, std::min(userAllowed, gameAllowed)) << "bytes written to the members";
  // The average per member stands for the bytes relayed. In the rate printed below, bytes / 1000 /
  // ms gives MB/s: 30,000,000 bytes in 3000 ms are 10 MB/s.
  const double relayed = static_cast<double>(out) / static_cast<double>(recipients);
  std::printf("%lld members; the sender pushed %llu bytes, %.0f were relayed; %lld bytes out in %lld ms "
              "(%.1f MB/s; %.0f out per byte relayed, %.3f per byte pushed)\n",
              static_cast<long long>(recipients), static_cast<unsigned long long>(pushed), relayed,
              static_cast<long long>(out), static_cast<long long>(elapsedMs),
              static_cast<double>(out) / 1000.0 / static_cast<double>(elapsedMs),
              relayed > 0 ? static_cast<double>(out) / relayed : 0.0,
              static_cast<double>(out) / static_cast<double>(std::max<uint64_t>(pushed, 1)));
}

TEST_F(RelayBudgetProcess, CrowdOfHugeLobbyLinesLeavesGeneralChatReadable) {
  constexpr int kHonest = 100;
  constexpr int kSenders = 400;
  constexpr int64_t kWatchMs = 4000;
  ASSERT_NO_FATAL_FAILURE(start(kHonest + kSenders + 8));
  // The order matters: clients_ 0 to 99 are the honest members and 100 to 499 the senders, and
  // readers[i] belongs to clients_[i].
  for (int i = 0; i < kHonest; ++i) connect(address(20, i), "h" + std::to_string(i));
  for (int i = 0; i < kSenders; ++i) connect(address(30, i), "s" + std::to_string(i));
  // connect() does not wait for the names, so the last sender's name in the log is the sign to
  // begin.
  ASSERT_TRUE(server_.waitForLog("set name <s" + std::to_string(kSenders - 1) + ">", 20000));
  const auto begin = Clock::now();
  std::vector<ThrottledReader> readers;
  for (int i = 0; i < kHonest; ++i) readers.emplace_back(*clients_[static_cast<size_t>(i)], kMemberBytesPerSecond, begin);
  // Each sender tries one line of 65 532 bytes; then an honest member speaks.
  const Bytes huge = frameBytes(MsgChat, Bytes(kMaxFrameBytes - kFrameHeaderBytes, 'h'));
  for (int i = 0; i < kSenders; ++i) {
    ASSERT_TRUE(clients_[static_cast<size_t>(kHonest + i)]->send(huge));
    // The honest members go on reading between the sends, or their unread data would pile up while
    // 400 lines go out.
    for (ThrottledReader& reader : readers) reader.read(Clock::now());
  }
  ASSERT_TRUE(clients_[0]->sendFrame(MsgChat, textBytes("still here")));
  while (msSince(begin) < kWatchMs) {
    for (ThrottledReader& reader : readers) reader.read(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  int closed = 0;
  int heard = 0;
  size_t longest = 0;
  for (size_t i = 0; i < readers.size(); ++i) {
    closed += readers[i].closed() ? 1 : 0;
    for (const ReceivedFrame& frame : readers[i].frames()) {
      if (frame.type != MsgChat) continue;
      longest = std::max(longest, frame.payload.size());
      // The speaker, client 0, is left out, hence the 99 expected below.
      if (i != 0 && frame.text() == "still here") ++heard;
    }
  }
  EXPECT_EQ(closed, 0) << "honest members cut off";
  EXPECT_EQ(server_.countInLog("Slow consumer removed"), 0);
  EXPECT_LT(longest, static_cast<size_t>(Limits{}.lobbyLineBytes)) << "a line longer than General_chat takes";
  EXPECT_EQ(heard, kHonest - 1) << "the honest line reached every other member";
  EXPECT_TRUE(server_.waitForLog("Chat line of s0<" + address(30, 0) + "> refused: 65535 bytes is longer than"));
  std::printf("%d of %d honest members cut off; longest chat line they got: %zu bytes; %d refusals logged\n", closed,
              kHonest, longest, server_.countInLog("refused: 65535 bytes"));
}

TEST_F(RelayBudgetProcess, ListRequestsAreChargedTheBytesOfTheirAnswers) {
  constexpr int kGames = 40;
  constexpr int64_t kAskMs = 5000;
  ASSERT_NO_FATAL_FAILURE(start(kGames + 4));
  // The titles of 255 characters make a list far larger than its request, which is a bare header.
  for (int i = 0; i < kGames; ++i) creator(address(40, i), "c" + std::to_string(i), 8, std::string(255, 't'));
  TestClient& lister = connect(address(41, 0), "lister");
  ASSERT_TRUE(answered(lister, MsgSetName));
  const Bytes list = frameBytes(MsgListGames);
  size_t offset = 0;
  const auto begin = Clock::now();
  // A rate of 2^40 bytes a second is no throttle in practice, so the server's budget sets the
  // pace. The constant is an int64_t because a shift by 40 does not fit an int.
  ThrottledReader reader(lister, int64_t{1} << 40, begin);
  while (msSince(begin) < kAskMs) {
    sendWhatFits(lister.fd(), list, offset);
    reader.read(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int64_t elapsedMs = msSince(begin);
  int64_t answerBytes = 0;
  int64_t answers = 0;
  for (const ReceivedFrame& frame : reader.frames()) {
    if (frame.type != MsgListGames) continue;
    ++answers;
    answerBytes += static_cast<int64_t>(kFrameHeaderBytes + frame.payload.size());
  }
  // A list comes as one frame per game, so this is the average size of a whole list: 80 frames of
  // 24,000 bytes together give 24,000 * 40 / 80 = 12,000. The bound below allows one such list
  // above the burst.
  const int64_t oneAnswer = answers > 0 ? answerBytes * kGames / answers : 0;
  const Limits limits;
  EXPECT_FALSE(reader.closed());
  EXPECT_GE(answers, kGames) << "a list is answered";
  EXPECT_LE(answerBytes, budgetBytes(limits.userBytesPerSecond, limits.userBurstBytes, elapsedMs, oneAnswer));
  std::printf("%lld list answers of %lld bytes each (%lld bytes) in %lld ms\n", static_cast<long long>(answers / kGames),
              static_cast<long long>(oneAnswer), static_cast<long long>(answerBytes), static_cast<long long>(elapsedMs));
}

}  // namespace
