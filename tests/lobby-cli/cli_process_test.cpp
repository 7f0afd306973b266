// The real lobby-cli binary against the real server: what it prints and
// the exit status it gives. Each client binds its own 127.0.0.N.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "common/frame.h"
#include "lobby-cli/cli_runner.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

// The newline put before text lets its first line match, and the one after line rules out longer
// lines. "name: accepted" is found in "name: accepted\n", but not in "name: accepted as Al\n", nor
// when the output ends without a newline.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Gives each test a server of its own, so names, games and log lines left by one test cannot reach
// the next.
class CliProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 stands for a failed start. The fatal assertion then keeps the test body from running,
    // and the server's output goes into the message.
    port_ = server_.startLan(folder_.path());
    ASSERT_NE(port_, 0) << server_.output();
  }

  // lobby-cli from address with the given -c commands and extra options.
  CliResult run(const std::string& address, const std::vector<std::string>& commands,
                const std::vector<std::string>& options = {}) {
    return runCli(arguments(address, commands, options));
  }

  std::vector<std::string> arguments(const std::string& address, const std::vector<std::string>& commands,
                                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--bind", address};
    args.insert(args.end(), options.begin(), options.end());
    // Each command gets its own -c and stays one argument, spaces included, because no shell
    // splits it.
    for (const auto& command : commands) {
      args.push_back("-c");
      args.push_back(command);
    }
    args.push_back("127.0.0.1");
    args.push_back(std::to_string(port_));
    return args;
  }

  // A plain test client at address, named name, in General_chat.
  void namedClient(TestClient& client, const std::string& name) {
    // A failed assertion here leaves only this helper. The calling test records the failure but
    // still runs on.
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(server_.waitForLog("New user " + client.address()));
    ASSERT_TRUE(client.sendFrame(MsgSetName, Payload().str(name).bytes()));
    const auto reply = client.receiveFrame();
    ASSERT_TRUE(reply && reply->type == MsgSetName && reply->payload == Bytes{kStatusAccepted});
    // Reads away whatever follows the answer, so that a test which later counts frames does not
    // see it.
    client.receiveAll(100);
  }

  // client creates "Race 1" for 4 players, values 7 0 9, with player a.
  void createRace(TestClient& client) {
    // The payload order differs from the printed one: 7 goes before the two strings and 9 after
    // them, although the list shows them together as 7 0 9.
    ASSERT_TRUE(client.sendFrame(
        MsgCreateGame, Payload().i32(4).i32(7).i32(0).u32(0).str("Race 1").str("").i32(9).u8(1).str("a").bytes()));
    const auto reply = client.receiveFrame();
    ASSERT_TRUE(reply && reply->type == MsgCreateGame && reply->payload.size() == 5);
    client.receiveAll(100);
  }

  // Members are destroyed in reverse order, so the server goes before the folder it was started
  // on.
  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
};

TEST_F(CliProcessTest, AcceptedNameGivesStatusZero) {
  const CliResult result = run("127.0.0.2", {"name Al"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "name: accepted")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "chat: Al joined")) << result.out;
  EXPECT_EQ(result.err, "");
  // The server logs in its own time, so the test waits for the line instead of looking once after
  // the client has ended.
  EXPECT_TRUE(server_.waitForLog("User Al disconnected")) << "the run ends with a goodbye";
}

// Each refusal is printed once, decoded, and gives status 1.
TEST_F(CliProcessTest, RefusalsGiveStatusOne) {
  // Bob must stay connected through the loop, as his presence makes "name Bob" a refusal.
  TestClient bob("127.0.0.2");
  namedClient(bob, "Bob");
  struct Case {
    std::vector<std::string> commands;
    std::string line;
  };
  const Case cases[] = {
      {{"name Bob"}, "name: refused"},
      {{"create Race 4 0 0 0 a"}, "create: refused"},  // VALUE1 0
      {{"join 127.0.0.9 a"}, "join: refused"},         // no such game
      {{"start"}, "start: refused"},                   // no game of one's own
  };
  int address = 3;
  for (const Case& c : cases) {
    const CliResult result = run("127.0.0." + std::to_string(address++), c.commands);
    EXPECT_EQ(result.status, 1) << c.line;
    EXPECT_TRUE(hasLine(result.out, c.line)) << result.out;
    EXPECT_EQ(result.err, "") << "printed once, on standard output";
    // Equal first and last positions mean at most one "refused". Both would also be npos with none
    // at all, which the hasLine check above excludes.
    EXPECT_EQ(result.out.find("refused"), result.out.rfind("refused")) << result.out;
  }
}

TEST_F(CliProcessTest, ListShowsACreatedGameDecoded) {
  TestClient bob("127.0.0.2");
  namedClient(bob, "Bob");
  createRace(bob);
  const CliResult result = run("127.0.0.3", {"list"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The game's id is its creator's address.
  EXPECT_TRUE(hasLine(result.out, "game: \"Race 1\" by \"Bob\", id 127.0.0.2, up to 4 players, values 7 0 9"))
      << result.out;
}

TEST_F(CliProcessTest, JoinPrintsTheGameAndEveryPlayer) {
  TestClient bob("127.0.0.2");
  namedClient(bob, "Bob");
  createRace(bob);
  // Bob's player a has slot 0, so x and y take slots 1 and 2.
  const CliResult result = run("127.0.0.3", {"name Al", "join 127.0.0.2 x y"});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char* line : {
           "join: accepted, game \"Race 1\" by \"Bob\", id 127.0.0.2, up to 4 players, values 7 0 9",
           "player: slot 0 \"Bob:a\", another user's",
           "player: slot 1 \"Al:x\", yours",
           "player: slot 2 \"Al:y\", yours",
       }) {
    EXPECT_TRUE(hasLine(result.out, line)) << line << "\n" << result.out;
  }
  // The creator heard of both new players, and of their leaving at the goodbye.
  ASSERT_TRUE(server_.waitForLog("User Al was forgotten"));
  // Read only once the log shows Al gone, so that the frames about joining and leaving have both
  // been caused by then.
  const auto frames = bob.receiveAll(300);
  int infos = 0, left = 0;
  for (const auto& frame : frames) {
    infos += frame.type == MsgPlayerInfo;
    left += frame.type == MsgPlayerLeft;
  }
  // One frame each for x and y. Frames from creating the game were already read away by
  // createRace.
  EXPECT_EQ(infos, 2);
  EXPECT_EQ(left, 2);
}

TEST_F(CliProcessTest, TimeIsDecodedAndShownAsBytesWithHex) {
  const CliResult result = run("127.0.0.2", {"time"}, {"--hex"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The first byte equals the frame's length in both dumps: 3 for the bare request, 7 for the
  // answer with its four further bytes, which may be anything. The time line must directly follow
  // the sent line.
  const std::regex time(R"((^|\n)sent: 03 00 0d\ntime: [0-9]+ ms  \[07 00 0d( [0-9a-f]{2}){4}\]\n)");
  EXPECT_TRUE(std::regex_search(result.out, time)) << result.out;
}

TEST_F(CliProcessTest, StandardInputRunsLikeAScript) {
  TestClient bob("127.0.0.2");
  namedClient(bob, "Bob");
  // The refused first name does not stop the script, and the accepted second one does not clear
  // status 1.
  const CliResult result = runCli(arguments("127.0.0.3", {}), "name Bob\nname Al\n# a comment\nsay hi\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(hasLine(result.out, "name: refused")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "name: accepted")) << result.out;
  bool heard = false;
  for (const auto& frame : bob.receiveAll(300)) heard = heard || (frame.type == MsgChat && frame.text() == "hi");
  EXPECT_TRUE(heard);
}

// A bad command prints its usage line and the script goes on; status 2.
TEST_F(CliProcessTest, BadCommandsPrintUsageAndGiveStatusTwo) {
  // The good command comes last, so its answer proves that the three bad ones did not end the run.
  const CliResult result = run("127.0.0.2", {"frobnicate", "create Race 4", "join nowhere a", "name Al"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(hasLine(result.err, "unknown command 'frobnicate'; help lists the commands")) << result.err;
  EXPECT_TRUE(hasLine(result.err, "usage: create TITLE MAX VALUE1 VALUE2 VALUE3 PLAYER...")) << result.err;
  // Only part of a line is sought here, so other text may stand beside the usage.
  EXPECT_NE(result.err.find("usage: join GAME_ID PLAYER..."), std::string::npos) << result.err;
  EXPECT_TRUE(hasLine(result.out, "name: accepted")) << result.out;
}

TEST_F(CliProcessTest, ServerThatStopsGivesStatusFour) {
  // Start and finish are separate calls because the server has to be stopped while the client is
  // still running.
  CliRun cli;
  ASSERT_TRUE(cli.start(arguments("127.0.0.2", {"name Al"}, {"--wait", "20"})));
  // Without this wait the signal could arrive before the name was accepted, and the run would end
  // differently.
  ASSERT_TRUE(server_.waitForLog("User 127.0.0.2 set name <Al>"));
  server_.signal(SIGTERM);
  const CliResult result = cli.finish();
  EXPECT_EQ(result.status, 4);
  EXPECT_TRUE(hasLine(result.out, "name: accepted")) << result.out;
  EXPECT_TRUE(hasLine(result.err, "lobby-cli: the connection to the server is gone (closed by the server)"))
      << result.err;
}

// A port where nothing listens: taken from the kernel, then given back.
uint16_t unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one. getsockname then writes
  // the chosen port into this same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is held in network byte order. Unconverted, 40000 would read as 16540 on a
  // little-endian machine.
  return ntohs(address.sin_port);
}

TEST(CliWithoutServer, DownServerGivesOneLineAndStatusThree) {
  const std::string port = std::to_string(unusedPort());
  const CliResult result = runCli({"--bind", "127.0.0.2", "-c", "list", "127.0.0.1", port});
  EXPECT_EQ(result.status, 3);
  // Compares the whole of standard error, so any additional line fails the test.
  EXPECT_EQ(result.err, "lobby-cli: cannot connect to 127.0.0.1:" + port + ": Connection refused\n");
  EXPECT_EQ(result.out, "");
}

TEST(CliWithoutServer, BadCommandLinesGiveStatusTwo) {
  // In order: nothing, no port, port 0, a port above 65535, a wait that is no number, an unknown
  // option, and -c without its command. Status 2 rather than 3 shows that they are turned down as
  // usage errors, not as failed connections.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"127.0.0.1"}, {"127.0.0.1", "0"}, {"127.0.0.1", "70000"}, {"--wait", "x", "h", "1"},
           {"--frob", "h", "1"}, {"-c"}}) {
    const CliResult result = runCli(args);
    EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
    EXPECT_NE(result.err.find("usage: lobby-cli"), std::string::npos) << result.err;
  }
  // Help that was asked for goes to standard output with status 0, while the usage shown for a
  // mistake goes to standard error.
  const CliResult help = runCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit statuses:"), std::string::npos) << help.out;
}

}  // namespace
