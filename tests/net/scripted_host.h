// ScriptedHost: a stand-in web host for tests, listening on 127.0.0.1 on a
// port of the kernel's choice, served by a thread of its own.
//
// For each connection it reads the request (up to its line feed, then
// whatever follows at once), records those bytes, sends the pieces its
// script gives for that request line, pausing between pieces so they
// arrive apart, and closes. Every wait and send is bounded in time, and the
// destructor stops the thread, so a failed test never hangs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedHost {
 public:
  // The pieces to send for a request line (without its line end, CR LF or
  // LF); no pieces: close without a word.
  using Script = std::function<std::vector<std::string>(const std::string& requestLine)>;

  explicit ScriptedHost(Script script);
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  uint16_t port() const { return port_; }
  // The bytes of every request so far, in order of arrival.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int connection);

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: connects to it are refused.
uint16_t closedPort();
