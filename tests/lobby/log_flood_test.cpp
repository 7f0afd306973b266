// Lines one client causes, through the lobby's own passes in fake time:
// each kind it can repeat at will reaches the log at most LogLinesPer10s
// times per 10 s and address, its summary follows once the window is over
// (also when the client has gone quiet); the lines of a client's ordinary
// life are not held back by the kind windows, but all lines of an address,
// those of its connections included, share its LogBytesPer10s.
#include <string>
#include <vector>

#include "common/frame.h"
#include "lobby_server_fixture.h"
#include "report/line_limiter.h"

namespace {

constexpr int kLimit = 10;
constexpr int kRepeats = 25;

struct Flood {
  const char* name;
  Bytes frame;
  // Part of the line each frame writes, and the line's level tag.
  std::string line;
  std::string level;
};

std::vector<Flood> floods() {
  const Bytes params = Payload().i32(5).i32(1).i32(0).u32(0).str("T").str("").i32(0).bytes();
  return {
      {"unknown type", frameBytes(99), "User  send an unknown packet with length 3", "w"},
      {"server-to-client type", frameBytes(MsgPlayerInfo), "User  send an unknown packet with length 3", "w"},
      {"time report", frameBytes(MsgTimeReport, Payload().i32(5).bytes()), "User , Real ", " "},
      {"leaving General_chat", frameBytes(MsgLeaveGame), "User  tries to remove itself from the general chat", "w"},
      {"join of a missing game", frameBytes(MsgJoinGame, Payload().u32(777).u8(1).str("p").bytes()),
       "Bad game id for joining of 10.0.0.5", "w"},
      {"join without players", frameBytes(MsgJoinGame, Payload().u32(777).u8(0).bytes()),
       "Bad join game packet size from 10.0.0.5", "w"},
      {"bad create", frameBytes(MsgCreateGame), "Bad data packet to create a new game from 10.0.0.5", "E"},
      {"start without a game", frameBytes(MsgStartGame), "User <10.0.0.5> does not have a game 10.0.0.5", "E"},
      {"parameters without a game", frameBytes(MsgSetGameParams, params),
       "User 10.0.0.5, tries to set parameters for a non existing game", "w"},
      {"chat line longer than General_chat takes", frameBytes(MsgChat, Bytes(4094, 'x')),
       "Chat line of <10.0.0.5> refused: 4097 bytes is longer than General_chat takes (4096)", "w"},
      {"player state longer than General_chat takes", frameBytes(MsgPlayerState, Bytes(4094, 0)),
       "Player state of <10.0.0.5> refused: 4097 bytes is longer than General_chat takes (4096)", "w"},
  };
}

// The line as another address's frame writes it.
std::string fromOther(std::string line) {
  for (size_t at = line.find("10.0.0.5"); at != std::string::npos; at = line.find("10.0.0.5", at)) {
    line.replace(at, 8, "10.0.0.6");
  }
  return line;
}

class LimitedLobby : public LobbyServerTest {
 protected:
  // Feeds the frame times times, one pass each, as a client that sends it
  // again and again is served.
  void send(int peer, const Bytes& frame, int times) {
    for (int i = 0; i < times; ++i) {
      feed(peer, frame);
      lobbyPass();
    }
  }
  // A client's ordinary life: it comes from address, names itself, makes
  // a game, finishes it and says goodbye.
  void comeAndGo(const std::string& address, const std::string& name) {
    const int peer = addPeer(address);
    send(peer, frameBytes(MsgSetName, Payload().str(name).bytes()), 1);
    send(peer, frameBytes(MsgCreateGame, Payload().i32(4).i32(1).i32(0).u32(0).str("G").str("").i32(0).u8(1).str("a").bytes()), 1);
    send(peer, frameBytes(MsgLeaveGame), 1);
    send(peer, frameBytes(MsgDisconnect), 1);
  }
};

TEST_F(LimitedLobby, EachFloodingKindIsCutAtTheLimitAndSummarisedWhenTheWindowEnds) {
  for (const Flood& flood : floods()) {
    SCOPED_TRACE(flood.name);
    const std::string otherLine = fromOther(flood.line);
    const bool shared = otherLine == flood.line;  // the line names no address
    const int before = countInLog(flood.line);
    const int otherBefore = countInLog(otherLine);
    const int peer = addPeer("10.0.0.5");
    const int other = addPeer("10.0.0.6");
    send(peer, flood.frame, kRepeats);
    EXPECT_EQ(countInLog(flood.line) - before, kLimit);
    send(other, flood.frame, 1);
    EXPECT_EQ(countInLog(otherLine) - otherBefore, 1 + (shared ? kLimit : 0)) << "another address is not held back";

    // The client goes quiet; the pass after the window's end says how many.
    const std::string summary =
        "srv w " + std::to_string(kRepeats - kLimit) + " similar lines from 10.0.0.5 suppressed";
    const int summariesBefore = countInLog(summary);
    clock_.advance(LineLimiter::kWindowMs - 1);
    lobbyPass();
    EXPECT_EQ(countInLog(summary), summariesBefore);
    clock_.advance(1);
    lobbyPass();
    EXPECT_EQ(countInLog(summary), summariesBefore + 1);
    EXPECT_EQ(countInLog("from 10.0.0.6 suppressed"), 0) << "nothing of it was held back";
    EXPECT_EQ(countInLog("srv " + flood.level + " " + flood.line), countInLog(flood.line))
        << "the lines themselves keep their level";

    // A new window: the client is heard again.
    send(peer, flood.frame, 1);
    EXPECT_EQ(countInLog(flood.line) - before, kLimit + 1 + (shared ? 1 : 0));

    net_.removeConnection(peer);
    net_.removeConnection(other);
    lobbyPass();
    clock_.advance(ServerManager::kReconnectGraceMs + LineLimiter::kWindowMs);
    lobbyPass();
    ASSERT_EQ(server_.users.size(), 1u) << "both forgotten before the next kind";
    EXPECT_EQ(server_.clientLines.trackedKeys(), 0u);
  }
}

TEST_F(LimitedLobby, KindsOfOneClientAreCountedApart) {
  const int peer = addPeer("10.0.0.5");
  send(peer, frameBytes(99), kRepeats);
  send(peer, frameBytes(MsgLeaveGame), 3);
  EXPECT_EQ(countInLog("send an unknown packet"), kLimit);
  EXPECT_EQ(countInLog("tries to remove itself from the general chat"), 3);
}

TEST_F(LimitedLobby, ALineOfAMemberRejoiningItsOwnGameIsLimitedToo) {
  // A member whose game still holds its players gets the game's state on
  // every join of it, and could repeat that without end.
  const int alice = addPeer("10.0.0.4");
  const uint32_t aliceId = userOf(alice).id;
  feed(alice, frameBytes(MsgCreateGame, Payload().i32(4).i32(1).i32(0).u32(0).str("Duel").str("").i32(0).u8(1).str("a").bytes()));
  lobbyPass();
  send(alice, frameBytes(MsgJoinGame, Payload().u32(aliceId).u8(1).str("a").bytes()), kRepeats);
  EXPECT_EQ(countInLog("got a reconected player"), kLimit);
  EXPECT_EQ(countInLog("New game was created :Duel"), 1);
}

TEST_F(LimitedLobby, TheLinesOfOrdinaryLifeAreNotHeldBackByTheKindWindows) {
  // One address comes and goes, names itself, makes and finishes games,
  // far more often than a kind's limit, within its bytes: every line stays.
  constexpr int kRounds = 3 * kLimit;
  for (int round = 0; round < kRounds; ++round) comeAndGo("10.0.0.5", "n" + std::to_string(round));
  EXPECT_EQ(countInLog("New user 10.0.0.5"), kRounds);
  EXPECT_EQ(countInLog("User 10.0.0.5 set name <n"), kRounds);
  EXPECT_EQ(countInLog("srv   New game was created n"), kRounds);
  EXPECT_EQ(countInLog(":G got a new player n"), kRounds);
  EXPECT_EQ(countInLog("srv   Game n"), kRounds);
  EXPECT_EQ(countInLog(" disconnected"), kRounds);
  EXPECT_EQ(countInLog(" was forgotten"), kRounds);
  EXPECT_EQ(countInLog("ip 10.0.0.5"), 2 * kRounds) << "connection added and removed";
  EXPECT_EQ(countInLog("suppressed"), 0);
}

TEST_F(LimitedLobby, AllLinesOfOneAddressShareItsBytesThoseOfItsConnectionsToo) {
  constexpr int64_t kBudget = 2048;
  constexpr int kRounds = 30;  // some 13 KB of lines
  server_.settingsFileName = (folder_.path() / "lobby.ini").string();
  folder_.write("lobby.ini", "[Limits]\nLogBytesPer10s=" + std::to_string(kBudget) + "\n");
  server_.loadServerSettings();
  const size_t before = logText().size();
  for (int round = 0; round < kRounds; ++round) comeAndGo("10.0.0.5", "n" + std::to_string(round));
  // One window's bytes and one line over them; each line here is short.
  // Had the connections' lines bytes of their own, twice the budget.
  constexpr size_t kShortLineBytes = 100;
  EXPECT_LE(logText().size() - before, static_cast<size_t>(kBudget) + kShortLineBytes);
  const int heard = countInLog("New user 10.0.0.5");
  EXPECT_GT(heard, 0);
  EXPECT_LT(heard, kRounds / 2);
  EXPECT_LT(countInLog("ip 10.0.0.5"), kRounds) << "connections added and removed are held back too";

  comeAndGo("10.0.0.6", "other");
  EXPECT_EQ(countInLog("New user 10.0.0.6"), 1) << "another address is heard";
  EXPECT_EQ(countInLog("ip 10.0.0.6"), 2);

  // The window ends: its summary says how many lines were held back, and
  // the address is heard again.
  clock_.advance(LineLimiter::kWindowMs);
  lobbyPass();
  const uint64_t held = server_.stats().linesSuppressed;
  EXPECT_GT(held, static_cast<uint64_t>(kRounds));
  EXPECT_EQ(countInLog("net w " + std::to_string(held) + " similar lines from 10.0.0.5 suppressed"), 1)
      << "in the category of the window's first line";
  comeAndGo("10.0.0.5", "again");
  EXPECT_EQ(countInLog("New user 10.0.0.5"), heard + 1);
}

TEST_F(LimitedLobby, TheSettingIsHandedToTheLobbyAndTheNetwork) {
  struct Case {
    const char* value;
    int written;
  };
  const Case cases[] = {{"3", 3}, {"0", kRepeats}, {"10", kLimit}};
  server_.settingsFileName = (folder_.path() / "lobby.ini").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    folder_.write("lobby.ini", std::string("[Limits]\nLogLinesPer10s=") + c.value + "\n");
    server_.loadServerSettings();
    EXPECT_EQ(server_.clientLines.linesPerWindow(), std::stoll(c.value));
    const int before = countInLog("send an unknown packet");
    const int peer = addPeer("10.0.0.5");
    send(peer, frameBytes(99), kRepeats);
    EXPECT_EQ(countInLog("send an unknown packet") - before, c.written);
    net_.removeConnection(peer);
    lobbyPass();
    clock_.advance(ServerManager::kReconnectGraceMs + LineLimiter::kWindowMs);
    lobbyPass();
  }
}

TEST_F(LimitedLobby, ClosingTheLobbySummarisesWindowsStillOpen) {
  const int peer = addPeer("10.0.0.5");
  send(peer, frameBytes(99), kRepeats);
  server_.closeLobby(false);
  const std::string log = logText();
  const size_t summary = log.find("srv w 15 similar lines from 10.0.0.5 suppressed");
  ASSERT_NE(summary, std::string::npos);
  EXPECT_LT(summary, log.find("Network manager is destroyed"));
}

}  // namespace
