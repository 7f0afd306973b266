// FaultHost: a web host that misbehaves on purpose, for the master-list
// fault tests: it accepts and never answers, resets the connection, sends
// bytes that are no answer, streams without end, drips a byte at a time,
// or answers late. Well
// behaved answers come from the real master-list host (nginx); this one
// stands in only for what a real host cannot be made to do.
//
// It listens on the given IPv4 address and port (port 0: the kernel's
// choice; port 80 needs the test's own network namespace) and serves each
// connection on a thread of its own, so a host that hangs on one request
// still takes the next. Every wait is bounded by kConnectionLimitMs and by
// the destructor, which stops and joins every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class HostFault {
  Answer,             // after delayMs, send bytes and close
  Silent,             // read the request, then never answer nor close
  ResetAtOnce,        // reset the connection as soon as it is accepted
  ResetAfterRequest,  // read the request, then reset instead of answering
  Endless,            // after delayMs, send bytes over and over; never close
  Drip,               // send bytes one at a time, delayMs apart, over and over; never close
};

struct HostReply {
  HostFault fault = HostFault::Answer;
  std::string bytes;
  int delayMs = 0;
};

class FaultHost {
 public:
  // The reply to a request line (its line feed cut off). The script is
  // first asked with an empty line as the connection is accepted, before
  // anything is read; only ResetAtOnce counts there.
  using Script = std::function<HostReply(const std::string& requestLine)>;

  // One connection is given up after this long whatever it does, so a
  // test that forgets a client never hangs on it.
  static constexpr int kConnectionLimitMs = 60000;

  explicit FaultHost(Script script, const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~FaultHost();
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  // False when the listener could not be opened.
  bool listening() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  // The request lines so far, in order of arrival.
  std::vector<std::string> requests() const;
  // Waits until a request line containing text has arrived.
  bool waitForRequest(const std::string& text, int timeoutMs) const;

 private:
  void acceptLoop();
  void serve(int connection);
  std::string readRequestLine(int connection);
  bool pause(int ms) const;
  void sendAll(int connection, const std::string& bytes);

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};
