/*
 * Checks how the process and its threads react to signals, and how the server's work runs on a
 * thread of its own. The tests raise real signals in the test process and read back flags,
 * handlers and masks. Since handlers belong to the whole process, the tests that install one for a
 * stop signal or SIGHUP put the default back at the end, so that later tests start from it.
 */
#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/hangup_signal.h"
#include "app/server_thread.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"
#include "support/temp_folder.h"

namespace {

bool blockedHere(int signal) {
  sigset_t mask;
  // With a null set the call changes nothing and only reports the calling thread's mask, so the
  // result depends on which thread asks.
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
    // raise() returns only after the handler has run on this thread, so the flag can be read at
    // once.
    ASSERT_EQ(raise(number), 0);
    EXPECT_EQ(stop.load(), 1) << strsignal(number);
    EXPECT_TRUE(handlerIsDefault(number)) << strsignal(number);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
  }
}

TEST(StopSignals, ServerThreadNeverTakesThem) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_FALSE(blockedHere(number)) << strsignal(number);
    bool blocked = false;
    // The plain bool is enough because runOnBlockedThread() is expected to return only when the
    // work is done.
    ASSERT_TRUE(runOnBlockedThread([&] { blocked = blockedHere(number); }));
    EXPECT_TRUE(blocked) << strsignal(number);
    EXPECT_FALSE(blockedHere(number)) << "the caller keeps taking " << strsignal(number);
  }
}

// Unlike the stop signals, SIGHUP stays handled: every one sets the flag.
TEST(HangupSignal, EverySighupSetsTheFlag) {
  std::atomic<uint8_t> reopen{0};
  ASSERT_TRUE(installHangupHandler(reopen));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(raise(SIGHUP), 0);
    // The exchange clears the flag, so each round needs a signal of its own to pass.
    EXPECT_EQ(reopen.exchange(0), 1) << round;
  }
  EXPECT_FALSE(handlerIsDefault(SIGHUP));
  ::signal(SIGHUP, SIG_DFL);
}

TEST(HangupSignal, BrokenPipeIsAnErrorNotTheEnd) {
  ASSERT_TRUE(ignoreBrokenPipes());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Without a reader the write below fails with EPIPE; were SIGPIPE not ignored, its default
  // action would end the test process there.
  close(ends[0]);
  errno = 0;
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

// While the work runs, the waiting thread looks up between its waits.
TEST(ServerThread, WaitingThreadIsCalledBetweenWaits) {
  std::atomic<bool> called{false};
  ASSERT_TRUE(runOnBlockedThread(
      [&] {
        // The work gives up after 50 slices, so a callback that is never made fails the test
        // instead of hanging it.
        for (int slice = 0; slice < 50 && !called.load(); ++slice) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
        }
      },
      [&] { called.store(true); }));
  EXPECT_TRUE(called.load());
}

TEST(ServerThread, ARunningServerIsNotStartedAgain) {
  TempFolder folder;
  openLogFile((folder.path() / "zorserver.log").c_str());
  NetManager net;
  ServerManager server(net);
  // Set by hand to pose as a server already at work; serveOnce() must then report the error and
  // return before it initializes the network.
  server.running.store(1);
  serveOnce(server);
  flushLogFile();
  const std::string log = folder.read("zorserver.log");
  EXPECT_NE(log.find("net E Already started"), std::string::npos);
  EXPECT_EQ(log.find("Network manager is initialized"), std::string::npos);
  // The refused start must leave the flag of the running server alone.
  EXPECT_EQ(server.running.load(), 1);
}

}  // namespace
