// The real lobby-server binary, run in a temp folder with clients on their
// own loopback addresses.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "common/frame.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

// Starts the server as a child process and judges it from outside: by its exit status, console
// output, log file and the frames its clients receive. The first tests cover the command line,
// start and stop, each with its own folder and process. The LobbySession tests share a fixture
// that starts a LAN server, connects clients and checks a regular end. As the server runs on its
// own, tests wait for a log line or an answer before they take the next step that depends on it.
constexpr const char kPressCtrlC[] = "Press Ctrl-C to stop.\n";

TEST(ServerProcess, WithoutArgumentsPrintsTheUsage) {
  TempFolder folder;
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {}));
  // The exit is awaited first, so that the output and the files below are complete when they are
  // read.
  EXPECT_EQ(server.waitExit(), 0);
  const std::string binary = serverBinaryPath();
  const std::string& output = server.output();
  EXPECT_NE(output.find("Usage: " + binary +
                        " server_type(LAN|INET) max_connections server_name port_number continent(EU|SA|NA|AV|AS)\n"
                        "Example: " + binary + " INET 16 my_serv 4077 AM\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find(kPressCtrlC), std::string::npos);
  EXPECT_FALSE(folder.read("zor.ini").empty()) << "zor.ini is made before the command line is read";
  EXPECT_NE(folder.read("zorserver.log").find("Report manager is initialized"), std::string::npos);
}

TEST(ServerProcess, UnknownServerTypeEndsWithStatusZero) {
  // The type is compared as a whole and by case: a lower-case word, a longer word that begins with
  // a valid one, and mixed case are all refused.
  for (const char* type : {"inet", "INETX", "Lan"}) {
    TempFolder folder;
    ServerProcess server;
    ASSERT_TRUE(server.start(folder.path(), {type, "16", "x", "0", "EU"}));
    EXPECT_EQ(server.waitExit(), 0) << type;
    const std::string& output = server.output();
    const size_t press = output.find(kPressCtrlC);
    ASSERT_NE(press, std::string::npos) << output;
    // The search starts at the Ctrl-C hint, which proves that the error is printed after it.
    EXPECT_NE(output.find("Unknown server type\n", press), std::string::npos) << output;
    EXPECT_EQ(output.find("Listener at port"), std::string::npos) << type;
  }
}

TEST(ServerProcess, HelpAndVersionTouchNoFile) {
  const std::string binary = serverBinaryPath();
  const std::string usage = "Usage: " + binary + " server_type(LAN|INET)";
  // The first pair is spelled out because it fixes the element type of the list; the braces after
  // it are converted to that type.
  for (const auto& [argument, answer] : {std::pair{"--help", usage}, {"-h", usage}, {"--version", std::string("0.9b\n")}}) {
    TempFolder folder;
    ServerProcess server;
    ASSERT_TRUE(server.start(folder.path(), {argument}));
    EXPECT_EQ(server.waitExit(), 0) << argument;
    // rfind with position 0 looks at the start of the text alone, so this asks whether the output
    // begins with the answer.
    EXPECT_EQ(server.output().rfind(answer, 0), 0u) << server.output();
    // An empty folder means that neither zor.ini nor the log was made, unlike a run without
    // arguments, which leaves both.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << argument;
  }
}

TEST(ServerProcess, InetEndsWhenTheRegistrationFails) {
  TempFolder folder;
  // No master-list host at all, so nothing on this machine can answer.
  folder.write("zor.ini", "[NetSetup]\nRefHost=\nRefFile=\nScrHost=\nScrFile=\n");
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {"INET", "16", "my_serv", "0", "EU"}));
  // A failed registration gives status 1, where an unknown server type gives 0.
  EXPECT_EQ(server.waitExit(), 1);
  const std::string log = folder.read("zorserver.log");
  EXPECT_NE(log.find("srv E Could not register server"), std::string::npos) << log;
  EXPECT_EQ(log.find("New game was created"), std::string::npos) << "nothing is made after the failure";
}

TEST(ServerProcess, StopSignalsEndTheServerWithStatusOne) {
  for (const int number : {SIGINT, SIGTERM}) {
    TempFolder folder;
    ServerProcess server;
    ASSERT_NE(server.startLan(folder.path()), 0) << server.output();
    EXPECT_TRUE(server.waitForOutput(kPressCtrlC, 0));
    // The signal must meet a server that is fully up; sent earlier, it could end the start instead
    // of a running lobby.
    ASSERT_TRUE(server.waitForLog("New game was created General_chat"));
    server.signal(number);
    EXPECT_EQ(server.waitExit(), 1) << strsignal(number);
    const std::string log = folder.read("zorserver.log");
    // A process killed by the signal itself would not write these lines, so they show that the
    // server left its loop and took itself down in order.
    EXPECT_NE(log.find("Connection removed; socket"), std::string::npos) << log;
    EXPECT_NE(log.find("Network manager is destroyed"), std::string::npos) << log;
  }
}

// The soft limit of open files is raised to the hard one, so the descriptor
// limit a shell hands down does not bound the connections.
TEST(ServerProcess, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  // With a hard limit of 256 or less, the lowered soft limit would not lie below it, and a raise
  // could not be seen.
  if (original.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to tell";
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  // A child inherits its parent's limits, so the test lowers its own before it starts the server.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  TempFolder folder;
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path());
  // Restored before the port is checked, so that a failed start does not leave the later tests
  // with 256 files.
  setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_NE(port, 0);

  // The entry under /proc exists only while the server runs, so it is read before the signal.
  std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
  std::stringstream text;
  text << limits.rdbuf();
  std::smatch match;
  // The match keeps iterators into the searched string, so the text needs a named variable that
  // outlives it.
  const std::string all = text.str();
  ASSERT_TRUE(std::regex_search(all, match, std::regex(R"(Max open files\s+(\S+)\s+(\S+))"))) << all;
  EXPECT_EQ(match[1], match[2]) << "soft and hard limit";
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

// A LAN server on a port of the kernel's choosing, with named clients.
class LobbySession : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test's body, but TearDown still runs.
  void SetUp() override {
    port_ = server_.startLan(folder_.path());
    ASSERT_NE(port_, 0) << server_.output();
    ASSERT_TRUE(server_.waitForLog("New game was created General_chat"));
  }

  // Status 1 is the regular end after SIGINT, so a server that crashed during the test fails here
  // too.
  void TearDown() override {
    server_.signal(SIGINT);
    EXPECT_EQ(server_.waitExit(), 1);
  }

  // Connects from 127.0.0.octet and waits until the server made the user.
  TestClient& connect(int octet) {
    auto& client = clients_.emplace_back(std::make_unique<TestClient>("127.0.0." + std::to_string(octet)));
    EXPECT_TRUE(client->connect(port_));
    // A line from an earlier connection of the same address would satisfy this at once, so a test
    // gives each client its own octet; the reconnect test counts the lines instead.
    EXPECT_TRUE(server_.waitForLog("New user " + client->address()));
    return *client;
  }

  // Asks for the name; returns the result byte (0: no answer).
  uint8_t setName(TestClient& client, const std::string& name) {
    EXPECT_TRUE(client.sendFrame(MsgSetName, Payload().str(name).bytes()));
    // Takes the very next frame as the answer. Notices still unread at the client would be
    // mistaken for it, so they must be read first.
    const auto answer = client.receiveFrame();
    if (!answer || answer->type != MsgSetName || answer->payload.size() != 1) return 0;
    return answer->payload[0];
  }

  // Connects and names the client, and takes its "joined" notice.
  TestClient& named(int octet, const std::string& name) {
    TestClient& client = connect(octet);
    EXPECT_EQ(setName(client, name), kStatusAccepted);
    // The answer to the name comes before the client's own notice, and setName() has already taken
    // it.
    const auto notice = client.receiveFrame();
    EXPECT_TRUE(notice && notice->text() == name + " joined");
    return client;
  }

  // The chat texts that arrive at client until it has been quiet a while.
  static std::vector<std::string> chatTexts(TestClient& client, int quietMs = 300) {
    std::vector<std::string> texts;
    // Reads until nothing has come for quietMs and drops frames of other types. Tests also call it
    // just to empty a client's queue, and each call costs at least the quiet time.
    for (const auto& frame : client.receiveAll(quietMs)) {
      if (frame.type == MsgChat) texts.push_back(frame.text());
    }
    return texts;
  }

  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(LobbySession, NamedUserIsAnnouncedToGeneralChat) {
  TestClient& alice = connect(2);
  TestClient& bob = connect(3);
  EXPECT_EQ(setName(alice, "Alice"), kStatusAccepted);
  // Bob has no name yet and still hears the notice: a connection is enough to be in General_chat.
  for (TestClient* member : {&alice, &bob}) {
    EXPECT_EQ(chatTexts(*member), std::vector<std::string>{"Alice joined"}) << member->address();
  }
  EXPECT_TRUE(server_.waitForLog("User 127.0.0.2 set name <Alice>"));
  EXPECT_EQ(server_.countInLog("Connection added socket"), 3) << "the listener and two clients";
}

TEST_F(LobbySession, TakenNamesAreRefused) {
  named(2, "Alice");
  TestClient& bob = connect(3);
  EXPECT_EQ(setName(bob, "Alice"), kStatusRefused);
  // The server's own name counts as taken although no client bears it.
  EXPECT_EQ(setName(bob, "ZORServer"), kStatusRefused);
  EXPECT_EQ(setName(bob, "alice"), kStatusAccepted) << "names are case-sensitive";
  // Just one notice arrives, so the two refusals were not announced.
  EXPECT_EQ(chatTexts(bob), std::vector<std::string>{"alice joined"});
  EXPECT_EQ(server_.countInLog("set name <"), 2);
}

TEST_F(LobbySession, DisconnectMessageEndsTheSession) {
  TestClient& alice = named(2, "Alice");
  TestClient& bob = named(3, "Bob");
  // Takes Bob's "joined" notice off Alice's connection before she leaves.
  chatTexts(alice);
  ASSERT_TRUE(alice.sendFrame(MsgDisconnect));
  EXPECT_TRUE(alice.waitClosed()) << "the server closes the connection itself";
  EXPECT_EQ(chatTexts(bob), std::vector<std::string>{"Alice is gone"});
  EXPECT_TRUE(server_.waitForLog("User Alice was forgotten"));
  EXPECT_EQ(server_.countInLog("User Alice disconnected"), 1);
  // A client that says goodbye is logged as disconnected, not as lost.
  EXPECT_EQ(server_.countInLog("lost connection"), 0);
}

TEST_F(LobbySession, ReconnectWithinTheGraceTimeTakesTheRecordOver) {
  TestClient& alice = named(2, "Alice");
  alice.close();
  // The server must have noticed the loss first; otherwise the new connection could meet a record
  // that is still in use.
  ASSERT_TRUE(server_.waitForLog("User Alice<127.0.0.2> lost connection"));
  ASSERT_TRUE(alice.connect(port_));
  // The first connection already logged this line once, so the second one is awaited.
  EXPECT_TRUE(server_.waitForLogCount("New user 127.0.0.2", 2));
  // The record taken over is nameless, so the old name is free again.
  EXPECT_EQ(setName(alice, "Alice"), kStatusAccepted);
  EXPECT_EQ(chatTexts(alice), std::vector<std::string>{"Alice joined"});
  // Nothing was forgotten, so the old record was taken over and did not run out.
  EXPECT_EQ(server_.countInLog("was forgotten"), 0);
}

TEST_F(LobbySession, EmptyGameListSendsNothing) {
  TestClient& alice = named(2, "Alice");
  ASSERT_TRUE(alice.sendFrame(MsgListGames));
  // An empty list has no end mark or empty answer; 300 ms of silence is the expected result.
  EXPECT_TRUE(alice.receiveAll(300).empty());
}

TEST_F(LobbySession, UnknownPacketsAreLoggedAndDropped) {
  TestClient& alice = named(2, "Alice");
  for (const uint8_t type : {uint8_t{2}, uint8_t{6}, uint8_t{12}, uint8_t{14}, uint8_t{99}}) ASSERT_TRUE(alice.sendFrame(type, Bytes{1, 2}));
  // Frames of one connection are handled in order, so when this answer comes, the five before it
  // have been dealt with and their log lines can be counted. As it is the first frame to arrive,
  // none of them was answered.
  ASSERT_TRUE(alice.sendFrame(MsgGameTime));
  const auto answer = alice.receiveFrame();
  ASSERT_TRUE(answer.has_value()) << "the connection stays usable";
  EXPECT_EQ(answer->type, MsgGameTime);
  // The length includes the header: 3 bytes and a payload of 2 make 5.
  EXPECT_EQ(server_.countInLog("srv w User Alice send an unknown packet with length 5"), 5);
}

TEST_F(LobbySession, FrameShorterThanItsHeaderDropsTheConnection) {
  TestClient& alice = named(2, "Alice");
  // The length field, low byte first, says 2, but a header alone takes 3 bytes. No frame border
  // can be found after that, so the connection ends, whereas an unknown type is merely skipped.
  ASSERT_TRUE(alice.send(Bytes{2, 0, MsgGameTime}));
  EXPECT_TRUE(alice.waitClosed());
  EXPECT_TRUE(server_.waitForLog("User Alice send an unknown packet with length 2"));
  EXPECT_TRUE(server_.waitForLog("User Alice<127.0.0.2> lost connection"));
}

TEST_F(LobbySession, BurstInOneWriteIsAnsweredInOrder) {
  constexpr int kFrames = 100;
  TestClient& alice = named(2, "Alice");
  Bytes burst;
  for (int i = 0; i < kFrames; ++i) {
    // The payload numbers the request, and the answer carries that byte first, which shows the
    // order. At 4 bytes a frame, the burst is 400 bytes.
    const Bytes frame = frameBytes(MsgGameTime, Bytes{static_cast<uint8_t>(i)});
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(alice.send(burst));
  for (int i = 0; i < kFrames; ++i) {
    const auto answer = alice.receiveFrame(5000);
    ASSERT_TRUE(answer.has_value()) << "answer " << i;
    ASSERT_EQ(answer->payload.size(), 5u);
    EXPECT_EQ(answer->payload[0], i);
  }
}

// A crowd that names itself at once: every member hears the "joined"
// notices in one order, each newcomer gets its answer just before its own
// notice, and a chat line sent behind a name comes right after that name's
// notice, as when every notice is delivered on its own.
TEST(CrowdOfNames, EveryMemberHearsTheNamesInOneOrderAndItsAnswerBeforeItsOwn) {
  constexpr int kClients = 60;
  TempFolder folder;
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path(), 2 * kClients);
  ASSERT_NE(port, 0) << server.output();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(2 + index)));
    ASSERT_TRUE(clients.back()->connect(port));
  }
  // All clients must be in before the first name is sent, or a late one would miss notices and
  // wait in vain for its full count.
  ASSERT_TRUE(server.waitForLogCount("New user 127.0.0.", kClients));
  const auto nameOf = [](int index) { return "crowd" + std::to_string(index); };
  const Bytes hello = textBytes("hello");
  for (int index = 0; index < kClients; ++index) {
    Bytes bytes = frameBytes(MsgSetName, Payload().str(nameOf(index)).bytes());
    if (index == 0) {
      const Bytes chat = frameBytes(MsgChat, hello);
      // Name and chat line go out in one write, so the server has the line at hand while it still
      // deals with the name.
      bytes.insert(bytes.end(), chat.begin(), chat.end());
    }
    ASSERT_TRUE(clients[index]->send(bytes));
  }

  // Each chat text a client got, its own answer marked.
  std::vector<std::vector<std::string>> heard(kClients);
  for (int index = 0; index < kClients; ++index) {
    // One answer and 60 notices, and "hello" for all but its sender: 61 frames for client 0 and 62
    // for the others.
    const size_t expected = 1 + kClients + (index == 0 ? 0 : 1);
    while (heard[index].size() < expected) {
      const auto frame = clients[index]->receiveFrame(10000);
      ASSERT_TRUE(frame.has_value()) << "client " << index << " after " << heard[index].size() << " frames";
      if (frame->type == MsgSetName) {
        ASSERT_EQ(frame->payload, Bytes{kStatusAccepted});
        heard[index].push_back("<answer>");
      } else {
        ASSERT_EQ(frame->type, MsgChat);
        heard[index].push_back(frame->text());
      }
    }
  }
  std::vector<std::string> order;
  // Client 1 gives the reference order, since client 0 does not hear its own "hello".
  for (const std::string& text : heard[1]) {
    if (text != "<answer>") order.push_back(text);
  }
  ASSERT_EQ(order.size(), static_cast<size_t>(kClients) + 1);
  for (int index = 0; index < kClients; ++index) {
    SCOPED_TRACE("client " + std::to_string(index));
    std::vector<std::string>& texts = heard[index];
    const auto answer = std::find(texts.begin(), texts.end(), "<answer>");
    ASSERT_NE(answer + 1, texts.end());
    // Checked before the erase below, which closes the gap and makes the iterator invalid.
    EXPECT_EQ(*(answer + 1), nameOf(index) + " joined");
    texts.erase(answer);
    std::vector<std::string> expected = order;
    if (index == 0) std::erase(expected, "hello");
    EXPECT_EQ(texts, expected);
  }
  const auto first = std::find(order.begin(), order.end(), nameOf(0) + " joined");
  ASSERT_NE(first + 1, order.end());
  // The line sent behind the name follows that name's notice directly, with no other newcomer
  // between them.
  EXPECT_EQ(*(first + 1), "hello");
  // Each name once, with the size of 61 checked above, leaves room for nothing but the one
  // "hello".
  for (int index = 0; index < kClients; ++index) EXPECT_EQ(std::count(order.begin(), order.end(), nameOf(index) + " joined"), 1);
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

}  // namespace
