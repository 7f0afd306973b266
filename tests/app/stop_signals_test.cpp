#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "app/server_thread.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"
#include "support/temp_folder.h"

namespace {

bool blockedHere(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

bool handlerIsDefault(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// The handler sets the flag and hands the signal its default action back,
// so that a second signal of the same kind ends the process.
TEST(StopSignals, EachSignalSetsTheFlagOnce) {
  for (const int number : {SIGINT, SIGTERM}) {
    std::atomic<uint8_t> stop{0};
    ASSERT_TRUE(installStopHandlers(stop));
    EXPECT_FALSE(handlerIsDefault(SIGINT));
    EXPECT_FALSE(handlerIsDefault(SIGTERM));
    ASSERT_EQ(raise(number), 0);
    EXPECT_EQ(stop.load(), 1) << strsignal(number);
    EXPECT_TRUE(handlerIsDefault(number)) << strsignal(number);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
  }
}

TEST(StopSignals, ServerThreadNeverTakesThem) {
  ASSERT_FALSE(blockedHere(SIGINT));
  bool intBlocked = false;
  bool termBlocked = false;
  ASSERT_TRUE(runOnBlockedThread([&] {
    intBlocked = blockedHere(SIGINT);
    termBlocked = blockedHere(SIGTERM);
  }));
  EXPECT_TRUE(intBlocked);
  EXPECT_TRUE(termBlocked);
  EXPECT_FALSE(blockedHere(SIGINT)) << "the caller keeps taking them";
  EXPECT_FALSE(blockedHere(SIGTERM));
}

TEST(ServerThread, ARunningServerIsNotStartedAgain) {
  TempFolder folder;
  openLogFile((folder.path() / "zorserver.log").c_str());
  NetManager net;
  ServerManager server(net);
  server.running.store(1);
  serveOnce(server);
  flushLogFile();
  const std::string log = folder.read("zorserver.log");
  EXPECT_NE(log.find("net E Already started"), std::string::npos);
  EXPECT_EQ(log.find("Network manager is initialized"), std::string::npos);
  EXPECT_EQ(server.running.load(), 1);
}

}  // namespace
