// The server's folder on a full file system, the real binary on a small
// tmpfs: the log cannot grow and zor.ini cannot be rewritten. The server
// goes on serving, its console goes on, what the files held before stays,
// and the log takes lines again once there is room.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/frame.h"
#include "faults/isolation.h"
#include "faults/masterlist_host.h"
#include "faults/small_disk.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kUnknownType = 99;
// Far more log than the log file's last page and its stream buffer hold.
constexpr int kUnknownFrames = 400;
constexpr char kUnknownLine[] = "send an unknown packet with length 3";

int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// Waits until the console has shown part times times.
bool waitForConsoleCount(ServerProcess& server, const std::string& part, int times) {
  constexpr int kStepMs = 50;
  constexpr int kLimitMs = 10000;
  for (int waited = 0; waited < kLimitMs; waited += kStepMs) {
    if (count(server.output(), part) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  return false;
}

// One request the server must answer: the game time.
bool served(TestClient& client) {
  if (!client.sendFrame(MsgGameTime)) return false;
  const auto answer = client.receiveFrame(5000);
  return answer && answer->type == MsgGameTime;
}

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  return found;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isolated()) GTEST_SKIP() << kNeedsIsolation;
    fs::create_directory(diskFolder());
    disk_ = std::make_unique<SmallDisk>(diskFolder());
    ASSERT_TRUE(disk_->mounted());
  }

  fs::path diskFolder() const { return folder_.path() / "disk"; }

  TempFolder folder_;
  std::unique_ptr<SmallDisk> disk_;
  ServerProcess server_;
};

TEST_F(FullDisk, LogOnAFullFileSystemLeavesTheServerServing) {
  // One client writes all the lines here, so the limits on the lines of a
  // client are off.
  {
    std::ofstream(diskFolder() / "lobby.ini") << "[Limits]\nLogLinesPer10s=0\nLogBytesPer10s=0\nLogTotalBytesPer10s=0\n";
  }
  const uint16_t port = server_.startLan(diskFolder());
  ASSERT_NE(port, 0) << server_.output();
  ASSERT_TRUE(server_.waitForLog("New game was created General_chat"));
  const std::string before = server_.logText();
  ASSERT_TRUE(disk_->fill());

  TestClient alice("127.0.0.2");
  ASSERT_TRUE(alice.connect(port));
  Bytes burst;
  for (int i = 0; i < kUnknownFrames; ++i) {
    const Bytes frame = frameBytes(kUnknownType);
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(alice.send(burst));
  EXPECT_TRUE(served(alice));
  EXPECT_TRUE(waitForConsoleCount(server_, kUnknownLine, kUnknownFrames)) << "every line reaches the console";

  const std::string during = server_.logText();
  EXPECT_EQ(during.rfind(before, 0), 0u) << "the lines written before stay";
  EXPECT_LT(count(during, kUnknownLine), kUnknownFrames) << "the disk was full for the log";

  disk_->release();
  TestClient bob("127.0.0.3");
  ASSERT_TRUE(bob.connect(port));
  EXPECT_TRUE(served(bob));
  EXPECT_TRUE(server_.waitForLog("New user 127.0.0.3")) << "the log takes lines again";
  server_.signal(SIGINT);
  EXPECT_EQ(server_.waitExit(), 1);
  EXPECT_NE(server_.output().find("Network manager is destroyed"), std::string::npos);
}

// Both saves of a registration fail: emptying the stale cache after its
// script's failed answer, and caching the fresh address. zor.ini keeps its
// old bytes (its comment too, which a rewrite would drop).
TEST_F(FullDisk, RegistrationCannotSaveTheCacheAndKeepsTheOldFile) {
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0) << "the host's user passes through";
  MasterListHost host(folder_.path() / "masterlist");
  ASSERT_TRUE(host.serving()) << host.startOutput();
  const std::string old = std::string("; written by hand\n[NetSetup]\nRefHost=") + MasterListHost::kAddress +
                          "\nRefFile=" + MasterListHost::kReferenceUrl + "\nScrHost=" + MasterListHost::kAddress +
                          "\nScrFile=http://127.0.0.1/gone.pl\n\n[Other]\nkept=yes\n";
  const fs::path ini = diskFolder() / "zor.ini";
  { std::ofstream(ini, std::ios::binary) << old; }
  ASSERT_TRUE(disk_->fill());

  ASSERT_TRUE(server_.start(diskFolder(), {"INET", "16", "Lobby", "0", "EU"}));
  ASSERT_TRUE(server_.waitForOutput("Registred server: Lobby, port ", 15000)) << server_.output();
  const uint16_t port = server_.listenPort();
  EXPECT_EQ(count(server_.output(), "Could not save the script address in zor.ini"), 2) << server_.output();
  std::ifstream in(ini, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, old);
  // The admin socket takes no disk space.
  EXPECT_EQ(names(diskFolder()), (std::set<std::string>{"filler", "lobby-admin.sock", "zor.ini", "zorserver.log"}))
      << "no temporary file is left";

  TestClient alice("127.0.0.2");
  ASSERT_TRUE(alice.connect(port));
  EXPECT_TRUE(served(alice));
  // The cache still names the stale script, which cannot unregister.
  server_.signal(SIGINT);
  EXPECT_EQ(server_.waitExit(), 1);
  EXPECT_NE(server_.output().find("srv E Could not unregister server"), std::string::npos) << server_.output();
  EXPECT_NE(server_.output().find("Network manager is destroyed"), std::string::npos);
}

}  // namespace
