// The real binary against connections that hold slots or descriptors: a
// full server of silent and half-header connections, or of named users
// that do nothing, still lets a real client in, and the server copes with running out of descriptors without
// spinning or flooding its log.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

using Clients = std::vector<std::unique_ptr<TestClient>>;

std::string address(int third, int fourth) {
  return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

// Connects count clients from 127.0.third.2 on; each may send bytes first.
void connectClients(Clients& clients, int third, int count, uint16_t port, const Bytes& bytes = {}) {
  for (int i = 0; i < count; ++i) {
    auto& client = clients.emplace_back(std::make_unique<TestClient>(address(third, 2 + i)));
    ASSERT_TRUE(client->connect(port)) << client->address();
    if (!bytes.empty()) {
      ASSERT_TRUE(client->send(bytes));
    }
  }
}

// Tries to get in as a real client does, connecting again after each
// refusal: true once the server accepted its name. tries counts attempts.
bool getIn(uint16_t port, const std::string& from, int& tries) {
  constexpr int kMaxTries = 60;
  constexpr int kPauseMs = 250;
  for (tries = 1; tries <= kMaxTries; ++tries) {
    TestClient client(from);
    if (client.connect(port) && client.sendFrame(MsgSetName, Payload().str("Real").bytes())) {
      const auto reply = client.receiveFrame(kPauseMs * 2);
      if (reply && reply->type == MsgSetName && reply->payload == Bytes{1}) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  }
  return false;
}

// getIn() from address, with how long it took on the console.
void expectToGetIn(ServerProcess& server, uint16_t port, const std::string& from) {
  const auto start = std::chrono::steady_clock::now();
  int tries = 0;
  EXPECT_TRUE(getIn(port, from, tries)) << server.logText();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "real client in after " << tries << " tries, " << waited.count() << " ms\n";
}

struct SilentCase {
  const char* settings;  // lobby.ini, or "" for the defaults
  const char* freedBy;   // the line that says how the real client got a slot
  int freedCount;
};

class SilentSlotsTest : public ::testing::TestWithParam<SilentCase> {};

// max_connections 16: the listener and 15 clients fill the server, 8 that
// never send a byte and 7 that send half a header.
TEST_P(SilentSlotsTest, RealClientGetsIntoAServerFullOfSilentConnections) {
  TempFolder folder;
  if (*GetParam().settings != '\0') folder.write("lobby.ini", GetParam().settings);
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path(), 16);
  ASSERT_NE(port, 0) << server.output();
  Clients clients;
  connectClients(clients, 10, 8, port);
  connectClients(clients, 11, 7, port, Bytes{0x05, 0x00});
  ASSERT_TRUE(server.waitForLogCount("Connection added socket", 16)) << server.logText();

  expectToGetIn(server, port, "127.0.12.2");
  EXPECT_EQ(server.countInLog(GetParam().freedBy), GetParam().freedCount) << server.logText();
  EXPECT_TRUE(server.running());
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SilentSlotsTest,
    ::testing::Values(
        // Defaults: the newcomer takes the slot of the first silent client
        // once it has waited 5 s.
        SilentCase{"", "closed: no name after 5 s, slot given to 127.0.12.2", 1},
        // A short name time-out frees all 15 slots after 1 s.
        SilentCase{"[Limits]\nNameTimeout=1\n", "closed: no name after 1 s", 15}));

// 15 clients name themselves and then send nothing: with IdleSlotSeconds=1
// a real client gets in once the first of them has been idle for more than
// a second, in its place.
TEST(IdleSlots, RealClientGetsIntoAServerFullOfNamedIdleUsers) {
  TempFolder folder;
  folder.write("lobby.ini", "[Limits]\nIdleSlotSeconds=1\n");
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path(), 16);
  ASSERT_NE(port, 0) << server.output();
  Clients clients;
  connectClients(clients, 17, 15, port);
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->sendFrame(MsgSetName, Payload().str("Idle" + std::to_string(i)).bytes()));
  }
  ASSERT_TRUE(server.waitForLogCount("set name <Idle", 15)) << server.logText();

  expectToGetIn(server, port, "127.0.18.2");
  EXPECT_EQ(server.countInLog("closed: idle for 1 s, slot given to 127.0.18.2"), 1) << server.logText();
  EXPECT_TRUE(server.waitForLog("lost connection")) << "the displaced user is lost as usual";
  EXPECT_TRUE(server.running());
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

// The server's descriptor numbers in use, read from the process's table.
std::set<int> descriptorsOf(pid_t pid) {
  std::set<int> used;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.insert(std::stoi(entry.path().filename().string()));
  }
  return used;
}

int lowestFree(const std::set<int>& used) {
  int free = 0;
  while (used.contains(free)) ++free;
  return free;
}

// The open-file limit is lowered before the server starts: it admits what
// its descriptors allow and refuses the rest at once, without accept errors.
TEST(DescriptorLimits, ConnectionLimitIsLoweredToWhatTheOpenFileLimitAllows) {
  constexpr int kOpenFiles = 40;
  constexpr int kFitting = kOpenFiles - 16;  // NetManager::kReservedDescriptors
  constexpr int kClients = 2 * kOpenFiles;
  TempFolder folder;
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(),
                           {"-c", "ulimit -n " + std::to_string(kOpenFiles) + " && exec \"$0\" \"$@\"",
                            serverBinaryPath(), "LAN", "100", "test", "0", "EU"},
                           "/bin/sh"));
  const uint16_t port = server.listenPort();
  ASSERT_NE(port, 0) << server.output();
  const std::string warning = "net w max_connections 100 exceeds the open file limit of 40: admitting 24 connections";
  EXPECT_TRUE(server.waitForLog(warning)) << server.logText();

  Clients clients;
  connectClients(clients, 13, kClients, port);
  ASSERT_TRUE(server.waitForLogCount("Can not accept any more connections", kClients - (kFitting - 1)))
      << server.logText();
  EXPECT_EQ(server.countInLog("Connection added socket"), kFitting);
  EXPECT_EQ(server.countInLog("Could not accept another connection"), 0);
  EXPECT_EQ(server.countInLog("Out of descriptors"), 0);

  // A client leaves; the next one gets in.
  clients.front()->close();
  int tries = 0;
  EXPECT_TRUE(getIn(port, "127.0.14.2", tries)) << server.logText();
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

// The descriptors run out while the server runs: accepting pauses 500 ms at
// a time, with one line each, and resumes when a client leaves.
TEST(DescriptorLimits, AcceptPausesWhileDescriptorsAreOut) {
  constexpr int kEarly = 3;
  constexpr int kWaiting = 5;
  TempFolder folder;
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path(), 100);
  ASSERT_NE(port, 0) << server.output();
  Clients clients;
  connectClients(clients, 15, kEarly, port);
  ASSERT_TRUE(server.waitForLogCount("Connection added socket", 1 + kEarly)) << server.logText();

  rlimit saved{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree(descriptorsOf(server.pid())));
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &exhausted, nullptr), 0);
  connectClients(clients, 16, kWaiting, port);  // they wait in the listen queue
  ASSERT_TRUE(server.waitForLogCount("Out of descriptors: not accepting for 500 ms", 2)) << server.logText();

  // A spinning accept would write thousands of lines in this time.
  constexpr int kWatchMs = 2000;
  const int before = server.countInLog("Could not accept another connection");
  std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
  const int during = server.countInLog("Could not accept another connection") - before;
  std::cout << during << " failed accepts in " << kWatchMs << " ms out of descriptors\n";
  EXPECT_LE(during, kWatchMs / 500 + 2);
  EXPECT_EQ(server.countInLog("Out of descriptors"), server.countInLog("Could not accept another connection"));
  EXPECT_EQ(server.countInLog("Connection added socket"), 1 + kEarly);

  // A client that leaves gives its descriptor to the first one waiting.
  clients.front()->close();
  EXPECT_TRUE(server.waitForLogCount("Connection added socket", 2 + kEarly)) << server.logText();
  EXPECT_TRUE(server.waitForLog("New user 127.0.16.2"));
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_TRUE(server.waitForLogCount("Connection added socket", 1 + kEarly + kWaiting)) << server.logText();
  EXPECT_TRUE(server.running());
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

}  // namespace
