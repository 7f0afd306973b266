// The main loop's rules for cutting and dispatching frames.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/frame.h"
#include "common/ipv4.h"
#include "lobby/frame_cutter.h"
#include "lobby/lobby_invariants.h"
#include "lobby_server_fixture.h"
#include "support/manual_clock.h"

namespace {

using LoopTest = LobbyServerTest;

// Two length bytes, low byte first, one type byte and seven payload bytes; the announced length
// counts the three header bytes too.
const Bytes kTimeRequest = frameBytes(MsgGameTime, textBytes("abcdefg"));  // 10 bytes

// Lets a test feed a whole frame and the start of the next as one piece of input.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The two bytes are a whole length field announcing 10, but the type is still to come. The pass
// must leave them unread and report nothing pending, or the loop would spin on a frame it cannot
// cut.
TEST_F(LoopTest, TwoBytesWaitForMore) {
  const int peer = addPeer("10.0.0.4");
  feed(peer, Bytes{10, 0});
  EXPECT_FALSE(lobbyPass());
  EXPECT_EQ(connection(peer).input.unreadSize(), 2u);
  EXPECT_TRUE(takeOutput(peer).empty());
}

// Each connection is served at most a turn of frames per pass; the rest
// wait, complete, for the next pass, and each connection gets its turn.
TEST_F(LoopTest, BoundedFramesPerConnectionAndPass) {
  // One frame more than a turn, so the first pass leaves exactly one complete frame in each input
  // and the second pass empties both.
  constexpr int kFrames = ServerManager::kMaxFramesPerTurn + 1;
  // A turn is more frames than the default burst of the frame budget.
  server_.settings.limits.framesPerSecond = 0;
  server_.applySettings();
  const int first = addPeer("10.0.0.4");
  const int second = addPeer("10.0.0.5");
  for (int i = 0; i < kFrames; ++i) {
    feed(first, kTimeRequest);
    feed(second, kTimeRequest);
  }

  EXPECT_TRUE(lobbyPass()) << "a complete frame still waits";
  EXPECT_EQ(takeOutput(first).size(), size_t{ServerManager::kMaxFramesPerTurn});
  EXPECT_EQ(takeOutput(second).size(), size_t{ServerManager::kMaxFramesPerTurn});

  EXPECT_FALSE(lobbyPass());
  EXPECT_EQ(takeOutput(first).size(), 1u);
  EXPECT_EQ(takeOutput(second).size(), 1u);
}

TEST_F(LoopTest, SplitFrameIsDispatchedInALaterPass) {
  const int peer = addPeer("10.0.0.4");
  const Bytes next = frameBytes(MsgGameTime, textBytes("xyz"));
  // The cut falls after the header and one payload byte: the length, 6, is known already, yet only
  // 4 bytes are there.
  feed(peer, joined({kTimeRequest, Bytes(next.begin(), next.begin() + 4)}));

  EXPECT_FALSE(lobbyPass()) << "the second frame is not complete";
  auto answers = takeOutput(peer);
  ASSERT_EQ(answers.size(), 1u);
  // The answer repeats the request's payload and adds four bytes of its own, so only the first
  // seven are compared.
  EXPECT_EQ(Bytes(answers[0].payload.begin(), answers[0].payload.begin() + 7), textBytes("abcdefg"));
  EXPECT_EQ(connection(peer).input.unreadSize(), 4u);

  // A pass without new input must neither answer again nor lose the four bytes kept from the split
  // frame.
  EXPECT_FALSE(lobbyPass());
  EXPECT_TRUE(takeOutput(peer).empty());

  feed(peer, Bytes(next.begin() + 4, next.end()));
  lobbyPass();
  answers = takeOutput(peer);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Bytes(answers[0].payload.begin(), answers[0].payload.begin() + 3), textBytes("xyz"));
}

// A length below the three header bytes cannot tell where the next frame starts, so the connection
// is dropped instead of the frame being skipped.
TEST_F(LoopTest, LengthShorterThanAHeaderDropsTheConnection) {
  for (const uint8_t announced : {uint8_t{1}, uint8_t{2}}) {
    const std::string address = "10.0.0." + std::to_string(announced);
    const int peer = addPeer(address);
    // Taken before the pass, since the connection that leads to the user is gone after it.
    const uint32_t id = userOf(peer).id;
    feed(peer, Bytes{announced, 0, MsgGameTime, 0, 0});
    lobbyPass();

    EXPECT_EQ(net_.findConnection(peer), nullptr) << "removed and purged";
    const User* user = server_.findUser(id);
    ASSERT_NE(user, nullptr) << "kept for a reconnect, as any lost user";
    EXPECT_FALSE(user->connected);
    EXPECT_EQ(countInLog("User  send an unknown packet with length " + std::to_string(announced)), 1);
    EXPECT_EQ(countInLog("User <" + address + "> lost connection"), 1);
    char byte = 0;
    // A read of 0 means end of stream: the server's end is closed and no byte was left to deliver.
    // The last entry of peerEnds_ belongs to the peer added in this round.
    EXPECT_EQ(::read(peerEnds_.back(), &byte, 1), 0) << "the peer sees the close";
  }
}

// Unlike a bad length, an unknown type leaves the stream in step: the length still marks the end
// of the frame, so it is logged and skipped and the connection stays.
TEST_F(LoopTest, TypesClientsDoNotSendAreUnknownPackets) {
  const int peer = addPeer("10.0.0.4");
  const uint8_t unknown[] = {0, 2, 6, MsgPlayerLeft, MsgPlayerInfo, 17, 255};
  for (const uint8_t type : unknown) {
    feed(peer, frameBytes(type, Bytes{1, 2}));
    lobbyPass();
  }
  // Length 5 is the three header bytes and the two of payload; one line is expected for each type
  // in the list.
  EXPECT_EQ(countInLog("w User  send an unknown packet with length 5"), static_cast<int>(std::size(unknown)));
  EXPECT_TRUE(takeOutput(peer).empty());
  EXPECT_FALSE(connection(peer).closed);
  EXPECT_EQ(connection(peer).input.unreadSize(), 0u) << "each frame is consumed";
}

TEST_F(LoopTest, ConnectionWithoutAUserIsSkipped) {
  const int peer = addPeer("10.0.0.4");
  const uint32_t id = userOf(peer).id;
  // The id leaves the room before its record is erased, so General_chat does not keep a member
  // without a user.
  server_.findGame(kGeneralChatId)->removeUser(id);
  server_.users.erase(id);
  feed(peer, kTimeRequest);
  lobbyPass();
  EXPECT_EQ(server_.findUser(ipv4Id(connection(peer).address)), nullptr) << "no record is inserted";
  // The request stays whole in the input: a connection without a user is passed over, not drained.
  EXPECT_EQ(connection(peer).input.unreadSize(), kTimeRequest.size());
  EXPECT_TRUE(takeOutput(peer).empty());
}

TEST_F(LoopTest, ConnectionClosedBeforeThePassGetsNoUser) {
  addPeer("10.0.0.4");
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  peerEnds_.push_back(ends[1]);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.0.0.11", &address.sin_addr);
  // Added and removed with no pass in between, because users are made for new connections during a
  // pass.
  net_.addConnection(ends[0], address);
  net_.removeConnection(ends[0]);
  lobbyPass();
  EXPECT_EQ(server_.findUser(ipv4Id(address)), nullptr);
  EXPECT_EQ(server_.users.size(), 2u) << "the server's own user and 10.0.0.4";
}

// A burst in one write is served a bounded turn per pass, and every pass
// after which a frame is still complete asks for a pass without waiting. The
// answers of those passes leave together, held back for a bounded number
// of passes; a lone request is answered by the next pass.
TEST_F(LoopTest, BurstIsServedInPassesThatDoNotWait) {
  constexpr int kFrames = 100;
  constexpr int kMaxPasses = 2000;
  TestClient client("127.0.0.2");
  ASSERT_TRUE(client.connect(net_.listenPort()));
  bool framesPending = false;
  // Passes run until the client has its user beside the server's own; the bound turns a missing
  // user into a failure, not a hang.
  for (int i = 0; i < kMaxPasses && server_.users.size() < 2; ++i) ASSERT_TRUE(server_.runPass(framesPending));
  ASSERT_EQ(server_.users.size(), 2u);

  Bytes burst;
  for (int i = 0; i < kFrames; ++i) {
    // The payload is the frame's index, which the answer repeats, so the order can be checked
    // below. One byte is enough for 100 frames.
    const Bytes frame = frameBytes(MsgGameTime, Bytes{static_cast<uint8_t>(i)});
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(client.send(burst));

  int answered = 0;
  int sendsSeen = 0;
  for (int i = 0; i < kMaxPasses && answered < kFrames; ++i) {
    ASSERT_TRUE(server_.runPass(framesPending));
    const int before = answered;
    // With a single client, framesPending must match the state of that one input. The listener has
    // a record in the same table and is left out, as are closed records.
    for (const auto& [socket, record] : net_.connections()) {
      if (socket == net_.listener() || record.closed) continue;
      EXPECT_EQ(framesPending, holdsCompleteFrame(record.input)) << "pass " << i;
    }
    while (auto answer = client.receiveFrame(1)) {
      ASSERT_EQ(answer->payload.size(), 5u);
      EXPECT_EQ(answer->payload[0], answered) << "answers keep the order of the requests";
      ++answered;
    }
    // Counts the passes after which answers arrived, not the answers, as a measure of how often
    // output was sent.
    if (answered > before) ++sendsSeen;
  }
  EXPECT_EQ(answered, kFrames);
  // Even at one frame a pass, output held for kMaxHeldPasses passes leaves in about kFrames /
  // kMaxHeldPasses sends; the 2 covers the rounded-off rest and one send more.
  EXPECT_LE(sendsSeen, kFrames / ServerManager::kMaxHeldPasses + 2) << "answers leave in few sends";

  ASSERT_TRUE(client.send(frameBytes(MsgGameTime, Bytes{7})));
  int passes = 0;
  std::optional<ReceivedFrame> lone;
  while (passes < 3 && !lone) {
    ASSERT_TRUE(server_.runPass(framesPending));
    ++passes;
    lone = client.receiveFrame(1);
  }
  EXPECT_TRUE(lone.has_value()) << "not answered within " << passes << " passes";
}

// A descriptor the network manager watches for a handler of its own (an
// administration socket, say) is served in the same passes as the clients,
// but it is no connection: the lobby makes no user for it and never walks
// it, and the rules of the tables hold after every pass.
TEST_F(LoopTest, WatchedDescriptorIsServedButGetsNoUser) {
  constexpr int kMaxPasses = 2000;
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
  peerEnds_.push_back(ends[0]);
  peerEnds_.push_back(ends[1]);
  std::string told;
  // The handler keeps a reference to told, which must therefore outlive the watch.
  ASSERT_TRUE(net_.watchDescriptor(ends[0], true, false, [&told](int descriptor, DescriptorEvents) {
    char chunk[64];
    // Reads until nothing is left; the descriptor is non-blocking, so the last read fails at once
    // instead of stalling the pass.
    for (ssize_t n; (n = ::read(descriptor, chunk, sizeof chunk)) > 0;) told.append(chunk, static_cast<size_t>(n));
  }));
  TestClient client("127.0.0.2");
  ASSERT_TRUE(client.connect(net_.listenPort()));
  ASSERT_EQ(::write(ends[1], "status", 6), 6);

  bool framesPending = false;
  // Goes on until both have happened, the client's user made and the text read, in whichever order
  // they come.
  for (int i = 0; i < kMaxPasses && (server_.users.size() < 2 || told != "status"); ++i) {
    ASSERT_TRUE(server_.runPass(framesPending));
    std::string report;
    ASSERT_TRUE(checkLobbyInvariants(server_, net_, report)) << report;
  }
  EXPECT_EQ(told, "status");
  ASSERT_EQ(server_.users.size(), 2u) << "the server's own user and the client's";
  EXPECT_NE(server_.findUser(client.id()), nullptr);
  for (const auto& [id, user] : server_.users) EXPECT_NE(user.socket, ends[0]);
  EXPECT_EQ(net_.findConnection(ends[0]), nullptr);
  EXPECT_EQ(net_.connectionCount(), 2) << "the listener and the client";

  // The client is answered as ever.
  ASSERT_TRUE(client.sendFrame(MsgGameTime, textBytes("abcdefg")));
  std::optional<ReceivedFrame> answer;
  for (int i = 0; i < kMaxPasses && !answer; ++i) {
    ASSERT_TRUE(server_.runPass(framesPending));
    answer = client.receiveFrame(1);
  }
  EXPECT_TRUE(answer.has_value());
  // Ends the watch while told and the descriptor still exist.
  net_.unwatchDescriptor(ends[0]);
}

}  // namespace

// Only the timer is run, without a lobby pass, so the test sees the renewal marked due and no
// registration is started.
TEST(RenewalTest, DueInTheFirstPassAfterTwentyFiveMinutes) {
  // 30 days are 2,592,000,000 ms, above 2,147,483,648, so a time kept in a signed 32-bit integer
  // would show up here.
  constexpr int64_t kLongUptime = int64_t{30} * 24 * 60 * 60 * 1000;  // past 2^31 ms
  for (const int64_t uptimeMs : {int64_t{0}, kLongUptime}) {
    SCOPED_TRACE(uptimeMs);
    ManualClock clock;
    // The uptime passes before the server is built, so the interval is counted from a clock that
    // already reads a large value.
    clock.advance(uptimeMs);
    NetManager net;
    net.loop().useClock(clock);
    ServerManager server(net);
    server.scheduleRenewal(ServerManager::kRegistrationIntervalMs);
    clock.advance(ServerManager::kRegistrationIntervalMs);
    net.loop().runDueTimers();
    // At exactly the interval the renewal is not due yet; one millisecond later it is.
    EXPECT_FALSE(server.renewalDue);
    clock.advance(1);
    net.loop().runDueTimers();
    EXPECT_TRUE(server.renewalDue);
  }
}
