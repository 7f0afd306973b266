// The admin socket of the real server, through the real lobby-cli --admin
// and through socat: what each command does to the lobby and to clients,
// the bans file across a restart, the message of the day, live limits,
// and the bounds on admin connections. Each client binds its own 127.0.0.N.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "common/frame.h"
#include "lobby-cli/cli_runner.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool socatInstalled() { return std::system("command -v socat >/dev/null 2>&1") == 0; }

// Chat texts among frames.
std::vector<std::string> chatTexts(const std::vector<ReceivedFrame>& frames) {
  std::vector<std::string> texts;
  for (const ReceivedFrame& frame : frames) {
    if (frame.type == MsgChat) texts.push_back(frame.text());
  }
  return texts;
}

class AdminProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("RUNTIME_DIRECTORY");
    startServer();
  }

  void startServer() {
    server_.emplace();
    port_ = server_->startLan(folder_.path());
    ASSERT_NE(port_, 0) << server_->output();
    ASSERT_TRUE(server_->waitForLog("Admin socket at lobby-admin.sock")) << server_->logText();
  }

  void restartServer() {
    server_->signal(SIGTERM);
    ASSERT_EQ(server_->waitExit(), 1);
    startServer();
  }

  std::string socketPath() const { return (folder_.path() / "lobby-admin.sock").string(); }

  CliResult admin(const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"--admin", socketPath()};
    for (const auto& command : commands) {
      args.push_back("-c");
      args.push_back(command);
    }
    return runCli(args);
  }

  // What socat prints for input written to the admin socket.
  std::string socat(const std::string& input) {
    folder_.write("socat-in", input);
    const std::string in = (folder_.path() / "socat-in").string();
    const std::string out = (folder_.path() / "socat-out").string();
    const std::string command = "timeout 10 socat - UNIX-CONNECT:" + socketPath() + " <" + in + " >" + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return folder_.read("socat-out");
  }

  // A client at address named name, its greeting read.
  void namedClient(TestClient& client, const std::string& name) {
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(server_->waitForLog("New user " + client.address()));
    ASSERT_TRUE(client.sendFrame(MsgSetName, Payload().str(name).bytes()));
    const auto reply = client.receiveFrame();
    ASSERT_TRUE(reply && reply->type == MsgSetName && reply->payload == Bytes{kStatusAccepted});
    client.receiveAll(100);
  }

  // Whether a client from address is refused at once (closed before any
  // user is made for it).
  bool refused(const std::string& address) {
    TestClient client(address);
    if (!client.connect(port_)) return true;
    return client.waitClosed(1500);
  }

  TempFolder folder_;
  std::optional<ServerProcess> server_;
  uint16_t port_ = 0;
};

TEST_F(AdminProcessTest, SocketIsTheOwnersAloneAndGoesAtTheEnd) {
  struct stat info{};
  ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->waitExit(), 1);
  EXPECT_NE(::stat(socketPath().c_str(), &info), 0) << "the socket file is removed at the end";
}

TEST_F(AdminProcessTest, StaleSocketOfACrashIsReplaced) {
  server_->signal(SIGKILL);
  server_->waitExit();
  // A crashed server leaves its socket file, which nobody answers.
  struct stat info{};
  ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
  ServerProcess second;
  ASSERT_NE(second.startLan(folder_.path()), 0);
  ASSERT_TRUE(second.waitForLog("Admin socket at lobby-admin.sock"));
  EXPECT_EQ(admin({"status"}).status, 0);
}

TEST_F(AdminProcessTest, RuntimeDirectoryHoldsTheDefaultSocket) {
  server_->signal(SIGTERM);
  server_->waitExit();
  const std::string runtime = (folder_.path() / "run").string();
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("RUNTIME_DIRECTORY", runtime.c_str(), 1);
  ServerProcess second;
  const bool started = second.startLan(folder_.path()) != 0;
  ::unsetenv("RUNTIME_DIRECTORY");
  ASSERT_TRUE(started);
  ASSERT_TRUE(second.waitForLog("Admin socket at " + runtime + "/lobby-admin.sock")) << second.logText();
  const CliResult result = runCli({"--admin", runtime + "/lobby-admin.sock", "-c", "status"});
  EXPECT_EQ(result.status, 0) << result.err;
}

// The health check: status, and no client sees the admin connection.
TEST_F(AdminProcessTest, StatusIsAHealthCheckNobodySees) {
  TestClient al("127.0.0.2");
  namedClient(al, "Al");
  const CliResult result = admin({"status"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char* line : {"version: 0.9b", "mode: LAN", "connections: 1", "max_connections: 16", "users: 1",
                           "games: 0", "registration: \"off (LAN)\"", "admin_connections: 1"}) {
    EXPECT_TRUE(hasLine(result.out, line)) << line << "\n" << result.out;
  }
  EXPECT_TRUE(hasLine(result.out, "port: " + std::to_string(port_))) << result.out;
  EXPECT_TRUE(al.receiveAll(300).empty()) << "an admin connection is no user";
  EXPECT_EQ(server_->countInLog("New user"), 2) << "the server's own user and Al only";
}

TEST_F(AdminProcessTest, UsersAndGamesAreListedAsTextAndJson) {
  TestClient bob("127.0.0.2");
  namedClient(bob, "Bob");
  ASSERT_TRUE(bob.sendFrame(
      MsgCreateGame, Payload().i32(4).i32(7).i32(0).u32(0).str("Race 1").str("").i32(9).u8(1).str("a").bytes()));
  ASSERT_TRUE(bob.receiveFrame());
  bob.receiveAll(100);
  const CliResult result = admin({"users", "users --json", "games", "games --json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "id=127.0.0.2 address=127.0.0.2:")) << result.out;
  EXPECT_TRUE(contains(result.out, " name=Bob state=connected since_s=")) << result.out;
  EXPECT_TRUE(contains(result.out, " game=127.0.0.2 idle_s=")) << result.out;
  EXPECT_TRUE(contains(result.out, "[{\"id\":\"127.0.0.2\",\"address\":\"127.0.0.2:")) << result.out;
  EXPECT_TRUE(hasLine(result.out,
                      "id=127.0.0.2 name=\"Race 1\" owner=Bob players=1 max_players=4 started=false members=Bob"))
      << result.out;
  EXPECT_TRUE(hasLine(result.out,
                      "[{\"id\":\"127.0.0.2\",\"name\":\"Race 1\",\"owner\":\"Bob\",\"players\":1,"
                      "\"max_players\":4,\"started\":false,\"members\":[\"Bob\"]}]"))
      << result.out;
}

// A kick closes the connection and forgets the user at once: no comeback
// wait, the usual notice, one admin log line.
TEST_F(AdminProcessTest, KickForgetsAtOnceWithTheUsualNotice) {
  TestClient al("127.0.0.2");
  TestClient bob("127.0.0.3");
  namedClient(al, "Al");
  namedClient(bob, "Bob");
  al.receiveAll(100);
  const CliResult result = admin({"kick Bob too loud"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(bob.waitClosed());
  EXPECT_EQ(chatTexts(al.receiveAll(300)), std::vector<std::string>{"Bob is gone"});
  EXPECT_TRUE(server_->waitForLog("Admin: kick (too loud) user Bob<127.0.0.3>"));
  EXPECT_TRUE(server_->waitForLog("User Bob was forgotten"));
  EXPECT_EQ(server_->countInLog("lost connection"), 0);
  // By address too; a name nobody has is an ERR, said once.
  EXPECT_EQ(admin({"kick 127.0.0.2"}).status, 0);
  EXPECT_TRUE(al.waitClosed());
  const CliResult missing = admin({"kick Nobody"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "lobby-cli: the server said: ERR no such user: Nobody\n");
}

// A ban refuses its addresses at accept and closes those connected; it is
// kept in the bans file across a restart, and unban lifts it.
TEST_F(AdminProcessTest, BanRefusesAtOnceAndOutlivesARestart) {
  TestClient al("127.0.0.2");
  TestClient eve("127.0.0.7");
  namedClient(al, "Al");
  namedClient(eve, "Eve");
  al.receiveAll(100);
  const CliResult result = admin({"ban 127.0.0.7 spam bot", "bans"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "range=127.0.0.7 expires=never made=")) << result.out;
  EXPECT_TRUE(contains(result.out, " by=ban reason=\"spam bot\"")) << result.out;
  EXPECT_TRUE(eve.waitClosed());
  EXPECT_EQ(chatTexts(al.receiveAll(300)), std::vector<std::string>{"Eve is gone"});
  EXPECT_TRUE(refused("127.0.0.7"));
  EXPECT_TRUE(server_->waitForLog("Connection from banned address 127.0.0.7 refused"));
  EXPECT_TRUE(contains(folder_.read("lobby-bans.txt"), "127.0.0.7\tnever\t")) << folder_.read("lobby-bans.txt");

  restartServer();
  EXPECT_TRUE(server_->waitForLog("Bans read from lobby-bans.txt: 1 in force"));
  EXPECT_TRUE(refused("127.0.0.7"));
  EXPECT_FALSE(refused("127.0.0.8"));
  EXPECT_EQ(admin({"unban 127.0.0.7"}).status, 0);
  EXPECT_FALSE(refused("127.0.0.7"));
  EXPECT_EQ(admin({"unban 127.0.0.7"}).status, 1);
}

TEST_F(AdminProcessTest, TimedBanOfARangeExpires) {
  EXPECT_EQ(admin({"ban 127.0.9.0/24 2s"}).status, 0);
  EXPECT_TRUE(refused("127.0.9.1"));
  EXPECT_FALSE(refused("127.0.10.1"));
  EXPECT_TRUE(server_->waitForLog("Ban of 127.0.9.0/24 expired", 8000));
  EXPECT_FALSE(refused("127.0.9.1"));
  EXPECT_EQ(folder_.read("lobby-bans.txt").find("127.0.9.0/24"), std::string::npos);
}

// A malformed line of the bans file is reported and skipped; the rest hold.
TEST_F(AdminProcessTest, BadLineOfTheBansFileIsSkippedOnReload) {
  folder_.write("lobby-bans.txt",
                "127.0.0.7\tnever\t2027-01-01T00:00:00Z\tban\tkept\n"
                "this is no ban\n");
  EXPECT_EQ(admin({"reload"}).status, 0);
  EXPECT_TRUE(server_->waitForLog("lobby-bans.txt: line 2 is not a ban, skipped"));
  EXPECT_TRUE(server_->waitForLog("Bans read from lobby-bans.txt: 1 in force"));
  EXPECT_TRUE(refused("127.0.0.7"));
}

TEST_F(AdminProcessTest, SayReachesGeneralChatAsAServerNotice) {
  TestClient al("127.0.0.2");
  TestClient bob("127.0.0.3");
  namedClient(al, "Al");
  namedClient(bob, "Bob");
  al.receiveAll(100);
  EXPECT_EQ(admin({"say Restart at 18:00, sorry"}).status, 0);
  for (TestClient* client : {&al, &bob}) {
    EXPECT_EQ(chatTexts(client->receiveAll(300)), std::vector<std::string>{"Restart at 18:00, sorry"});
  }
}

// The message of the day reaches the next user alone, after "joined".
TEST_F(AdminProcessTest, MessageOfTheDayGreetsTheNextUserAlone) {
  TestClient al("127.0.0.2");
  namedClient(al, "Al");
  EXPECT_EQ(admin({"motd Be kind"}).status, 0);
  EXPECT_EQ(folder_.read("motd.txt"), "Be kind\n");
  TestClient bob("127.0.0.3");
  ASSERT_TRUE(bob.connect(port_));
  ASSERT_TRUE(bob.sendFrame(MsgSetName, Payload().str("Bob").bytes()));
  const std::vector<ReceivedFrame> frames = bob.receiveAll(300);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].type, MsgSetName);
  EXPECT_EQ(chatTexts(frames), (std::vector<std::string>{"Bob joined", "Be kind"}));
  EXPECT_EQ(chatTexts(al.receiveAll(300)), std::vector<std::string>{"Bob joined"});
  const CliResult shown = admin({"motd", "motd off", "motd"});
  EXPECT_EQ(shown.out, "Be kind\n");
  EXPECT_EQ(folder_.read("motd.txt"), "");
  TestClient cy("127.0.0.4");
  namedClient(cy, "Cy");  // reads its greeting
  ASSERT_TRUE(cy.sendFrame(MsgSetName, Payload().str("Cy2").bytes()));
  EXPECT_EQ(chatTexts(cy.receiveAll(300)), std::vector<std::string>{"Cy2 joined"});
}

TEST_F(AdminProcessTest, LimitsChangeLiveAndReloadReadsTheFileAgain) {
  const CliResult changed = admin({"limit FramesPerSecond 5", "limits", "limits --json"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(hasLine(changed.out, "FramesPerSecond 5")) << changed.out;
  EXPECT_TRUE(contains(changed.out, "{\"FramesPerSecond\":5,\"FrameBurst\":200,")) << changed.out;
  EXPECT_TRUE(hasLine(changed.out, "SessionTimeout 300")) << changed.out;
  EXPECT_TRUE(contains(changed.out, ",\"SessionTimeout\":300}")) << changed.out;
  EXPECT_TRUE(server_->waitForLog("Admin: limit FramesPerSecond 5"));
  EXPECT_EQ(admin({"limit FramesPerSecond x"}).status, 1);
  folder_.write("lobby.ini", "[Limits]\nFrameBurst=7\n[Admin]\nSessionTimeout=7\n");
  const CliResult reloaded = admin({"reload", "limits"});
  EXPECT_TRUE(hasLine(reloaded.out, "FrameBurst 7")) << reloaded.out;
  EXPECT_TRUE(hasLine(reloaded.out, "SessionTimeout 7")) << reloaded.out;
  EXPECT_TRUE(hasLine(reloaded.out, "FramesPerSecond 100")) << "a reload takes the file's values";
}

// socat by hand: several commands in one go, each reply ending in OK or ERR.
// reopen-log renames the log and starts a new one under the old name;
// every line lands in one of the two, whole, and a second rotation in the
// same second takes a name of its own.
TEST_F(AdminProcessTest, ReopenLogRenamesTheLogAndLosesNoLine) {
  TestClient early("127.0.0.31");
  namedClient(early, "Early");
  const CliResult first = admin({"reopen-log", "reopen-log"});
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::string> renamed;
  for (size_t at = first.out.find("renamed: "); at != std::string::npos; at = first.out.find("renamed: ", at + 1)) {
    renamed.push_back(first.out.substr(at + 9, first.out.find('\n', at) - at - 9));
  }
  ASSERT_EQ(renamed.size(), 2u) << first.out;
  EXPECT_NE(renamed[0], renamed[1]);
  EXPECT_EQ(renamed[0].rfind("zorserver-", 0), 0u) << renamed[0];
  TestClient late("127.0.0.32");
  namedClient(late, "Late");
  ASSERT_TRUE(server_->waitForLog("set name <Late>"));

  const std::string oldest = folder_.read(renamed[0]);
  const std::string middle = folder_.read(renamed[1]);
  const std::string current = folder_.read("zorserver.log");
  EXPECT_TRUE(contains(oldest, "set name <Early>")) << oldest;
  EXPECT_TRUE(contains(oldest, "Admin: reopen-log"));
  EXPECT_TRUE(contains(middle.substr(0, middle.find('\n')), "Log file reopened")) << middle;
  EXPECT_TRUE(contains(middle, "Previous log file renamed to " + renamed[0])) << middle;
  EXPECT_TRUE(contains(current, "Previous log file renamed to " + renamed[1])) << current;
  EXPECT_TRUE(contains(current, "set name <Late>")) << current;
  EXPECT_FALSE(contains(oldest + middle, "set name <Late>"));
  for (const std::string* text : {&oldest, &middle, &current}) {
    EXPECT_EQ(text->find('\0'), std::string::npos) << "a NUL byte in a log";
    EXPECT_EQ(text->back(), '\n') << "a log ends in the middle of a line";
  }
}

TEST_F(AdminProcessTest, SocatSpeaksTheProtocol) {
  if (!socatInstalled()) GTEST_SKIP() << "socat is not installed (scripts/test-packages.txt)";
  TestClient al("127.0.0.2");
  namedClient(al, "Al");
  const std::string out = socat("users\nfrobnicate\n\nsay hi\nbans --json\n");
  EXPECT_TRUE(contains(out, " name=Al state=connected ")) << out;
  EXPECT_TRUE(contains(out, "OK\nERR unknown command frobnicate (try help)\nOK\n[]\nOK\n")) << out;
  EXPECT_EQ(chatTexts(al.receiveAll(300)), std::vector<std::string>{"hi"});
}

// Garbage and overlong lines end their own connection only.
TEST_F(AdminProcessTest, GarbageAndLongLinesCloseTheirConnectionOnly) {
  if (!socatInstalled()) GTEST_SKIP() << "socat is not installed (scripts/test-packages.txt)";
  CliRun other;
  ASSERT_TRUE(other.start({"--admin", socketPath()}, ""));
  EXPECT_EQ(socat(std::string("status\x01\nstatus\n")), "ERR garbage: a control byte in the line\n");
  EXPECT_EQ(socat(std::string(5000, 'x') + "\nstatus\n"), "ERR line over 4096 bytes\n");
  EXPECT_EQ(other.finish().status, 0);
  EXPECT_EQ(admin({"status"}).status, 0);
}

TEST_F(AdminProcessTest, StatisticsLineComesAtItsInterval) {
  folder_.write("lobby.ini", "[Log]\nStatsSeconds=1\n");
  restartServer();
  TestClient al("127.0.0.2");
  namedClient(al, "Al");
  EXPECT_TRUE(server_->waitForLog("Statistics: 1 users, 0 games, 1 connections; since the last line ", 5000))
      << server_->logText();
}

TEST_F(AdminProcessTest, ClientFromABannedAddressIsToldWhy) {
  EXPECT_EQ(admin({"ban 127.0.0.7"}).status, 0);
  const CliResult result = runCli({"--bind", "127.0.0.7", "-c", "name Eve", "127.0.0.1", std::to_string(port_)});
  EXPECT_EQ(result.status, 4);
  EXPECT_TRUE(contains(result.err,
                       "the server admits one connection per address; this address is connected already, or banned, "
                       "or the server is full"))
      << result.err;
}

// A raw connection to the admin socket, for what no well-behaved tool does.
int connectAdmin(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An admin connection that asks and never reads holds up neither the
// clients nor the other admin connections; one too many is told so.
TEST_F(AdminProcessTest, AdminConnectionThatNeverReadsStallsNothing) {
  std::vector<int> idle;
  const int greedy = connectAdmin(socketPath());
  ASSERT_GE(greedy, 0);
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "help\n";
  // As much as the socket takes without blocking; the server stops reading
  // while its replies wait.
  ::send(greedy, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  for (int i = 0; i < 15; ++i) idle.push_back(connectAdmin(socketPath()));
  TestClient al("127.0.0.2");
  namedClient(al, "Al");
  const int extra = connectAdmin(socketPath());
  ASSERT_GE(extra, 0);
  char reply[64] = {};
  const ssize_t got = ::recv(extra, reply, sizeof reply - 1, 0);
  EXPECT_EQ(std::string(reply, got > 0 ? static_cast<size_t>(got) : 0), "ERR too many admin connections\n");
  ::close(extra);
  ::close(idle.back());
  idle.pop_back();
  CliResult status;
  for (int attempt = 0; attempt < 20; ++attempt) {
    status = admin({"status"});
    if (status.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close is seen in the server's next pass
  }
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(hasLine(status.out, "users: 1")) << status.out;
  ::close(greedy);
  for (const int fd : idle) ::close(fd);
}

// An admin connection whose sends and receives give up after a while, so
// a test that waits on it ends.
int boundedAdmin(const std::string& path) {
  const int fd = connectAdmin(path);
  const timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

// Sends all of bytes, unless the peer fails or the deadline passes.
bool sendAll(int fd, std::string_view bytes,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                              std::chrono::seconds(10)) {
  while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return bytes.empty();
}

// What fd receives until it ends with end, the peer closes, or a receive
// times out.
std::string receiveUntil(int fd, const std::string& end) {
  std::string text;
  char chunk[4096];
  while (!text.ends_with(end)) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// 40 MB of blank lines as fast as the socket takes them, then a command:
// the command is answered, and a client of the lobby is served meanwhile.
TEST_F(AdminProcessTest, CommandBehindManyMegabytesOfBlankLinesIsAnswered) {
  TestClient al("127.0.0.2");
  namedClient(al, "Al");
  const int flooder = boundedAdmin(socketPath());
  ASSERT_GE(flooder, 0);
  bool sent = false;
  std::thread writer([&] {
    const std::string blanks(1 << 20, '\n');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    sent = true;
    for (int mebibyte = 0; mebibyte < 40 && sent; ++mebibyte) sent = sendAll(flooder, blanks, deadline);
    sent = sent && sendAll(flooder, "status\n", deadline);
  });
  int echoes = 0;
  for (int i = 0; i < 5 && al.sendFrame(MsgGameTime); ++i) {
    const auto echo = al.receiveFrame();
    if (!echo || echo->type != MsgGameTime) break;
    ++echoes;
  }
  writer.join();
  EXPECT_EQ(echoes, 5) << "Al's game-time requests are answered during the flood";
  ASSERT_TRUE(sent);
  const std::string reply = receiveUntil(flooder, "OK\n");
  EXPECT_TRUE(hasLine(reply, "users: 1")) << reply.substr(0, 200);
  EXPECT_TRUE(hasLine(reply, "admin_connections: 1")) << reply.substr(0, 200);
  ::close(flooder);
}

// Admin connections that neither send nor read for [Admin] SessionTimeout
// seconds are told so and closed, and free their slots; one at work stays.
TEST_F(AdminProcessTest, IdleSessionsAreClosedAndFreeTheirSlots) {
  folder_.write("lobby.ini", "[Admin]\nSessionTimeout=2\n");
  restartServer();
  const int working = boundedAdmin(socketPath());
  ASSERT_GE(working, 0);
  std::vector<int> idle;
  for (size_t i = 1; i < 16; ++i) idle.push_back(boundedAdmin(socketPath()));
  const int extra = boundedAdmin(socketPath());
  EXPECT_EQ(receiveUntil(extra, "\n"), "ERR too many admin connections\n");
  ::close(extra);
  // The working connection asks for help a few times a second until the
  // idle ones are gone (at most 40 rounds).
  for (int round = 0; round < 40 && server_->countInLog("Admin connection closed: idle for 2 s") < 15; ++round) {
    ASSERT_TRUE(sendAll(working, "help\n"));
    ASSERT_TRUE(receiveUntil(working, "OK\n").ends_with("OK\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(server_->countInLog("Admin connection closed: idle for 2 s"), 15);
  for (const int fd : idle) {
    EXPECT_EQ(receiveUntil(fd, "closed\n"), "ERR idle for 2 s, closed\n");
    ::close(fd);
  }
  const CliResult status = admin({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(hasLine(status.out, "admin_connections: 2")) << status.out;
  ASSERT_TRUE(sendAll(working, "status\n"));
  EXPECT_TRUE(hasLine(receiveUntil(working, "OK\n"), "admin_connections: 1"));
  ::close(working);
}

TEST(AdminWithoutServer, MissingSocketGivesStatusThree) {
  TempFolder folder;
  const CliResult result = runCli({"--admin", (folder.path() / "none.sock").string(), "-c", "status"});
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(contains(result.err, "lobby-cli: cannot connect to ")) << result.err;
}

}  // namespace
