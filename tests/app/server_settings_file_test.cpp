// lobby.ini as the operator meets it: the real binary reads it at start,
// reports what it cannot use, and reads it again on SIGHUP.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

TEST(ServerSettingsFile, ReadAtStartAndAgainOnSighup) {
  TempFolder folder;
  folder.write("lobby.ini", "[Limits]\nNameTimeout=soon\n");
  ServerProcess server;
  ASSERT_TRUE(server.startLan(folder.path()) != 0) << server.output();
  ASSERT_TRUE(server.waitForLog("srv   Settings read from lobby.ini\n"));
  // A value that cannot be read as a number costs one warning and does not keep the server from
  // starting.
  EXPECT_EQ(server.countInLog("srv w Setting NameTimeout in [Limits] of lobby.ini is not a number"), 1)
      << server.logText();

  folder.write("lobby.ini", "[Limits]\nNameTimeout=5\nFloodLimit=3\n");
  server.signal(SIGHUP);
  // Only the second file has FloodLimit, so this line proves that the reload took place. Waiting
  // for "Settings read" would not, as the start has already logged it.
  ASSERT_TRUE(server.waitForLog("srv w Unknown setting FloodLimit in [Limits] of lobby.ini\n")) << server.logText();
  EXPECT_EQ(server.countInLog("Settings read from lobby.ini"), 2);
  EXPECT_EQ(server.countInLog("is not a number"), 1) << "the mended value is taken without a word";
  EXPECT_TRUE(server.running());

  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

TEST(ServerSettingsFile, MissingFileIsNeitherReportedNorWritten) {
  TempFolder folder;
  ServerProcess server;
  ASSERT_TRUE(server.startLan(folder.path()) != 0) << server.output();
  server.signal(SIGHUP);
  // The same signal also reopens the log, and that line shows it was handled. Without this wait
  // the server could be stopped before it had looked for the file, and the absence checked below
  // would prove nothing.
  ASSERT_TRUE(server.waitForLog("Log file reopened"));
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
  EXPECT_EQ(server.countInLog("Settings"), 0) << server.logText();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "lobby.ini"));
}

}  // namespace
