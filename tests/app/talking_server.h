// TalkingServer: the real server binary in LAN mode with named clients
// that make it log numbered lines, for the tests of the log file's and the
// console's life while clients play.
//
// A time report with the number n makes the server log one Info line
// "User NAME, Real ..., Rec n, Dif(real-rec) ..."; reportNumbers() reads
// the n back out of a log or console text, in the order they stand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

class TalkingServer {
 public:
  // Starts the server; false when it did not come up.
  bool start();
  // Connects from 127.0.0.octet and names the client; nullptr on failure.
  TestClient* named(int octet, const std::string& name);

  // Sends time reports first..last (one write), without waiting.
  static bool sendReports(TestClient& client, int first, int last);
  // Waits until zorserver.log shows report n.
  bool waitForReport(int n, int timeoutMs = 10000) const;
  // Asks for the game time; true when the answer came in time.
  static bool gameTimeAnswered(TestClient& client, int timeoutMs = 5000);

  ServerProcess& process() { return server_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

// The numbers of the time-report lines in text, in order.
std::vector<int> reportNumbers(const std::string& text);
// 0, 1, ... count - 1.
std::vector<int> numbersUpTo(int count);
