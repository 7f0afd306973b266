// PipeConsole: a real pipe standing in for the console in the report
// tests. The write end is the console descriptor; the test reads the other
// end when it wants to, or never. Every read is bounded by a time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

class PipeConsole {
 public:
  // The pipe's capacity is set to this, so tests know when it is full.
  static constexpr size_t kCapacityBytes = 65536;

  PipeConsole() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) return;
    ::fcntl(ends_[1], F_SETPIPE_SZ, static_cast<int>(kCapacityBytes));
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);  // the test's own end only
  }
  ~PipeConsole() {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  PipeConsole(const PipeConsole&) = delete;
  PipeConsole& operator=(const PipeConsole&) = delete;

  int writeEnd() const { return ends_[1]; }
  void closeReadEnd() {
    ::close(ends_[0]);
    ends_[0] = -1;
  }
  // Keeps the write end open for the rest of the process: for a writer
  // thread that outlives the test and must never write to a reused number.
  void leaveWriteEndOpen() { ends_[1] = -1; }

  // Reads until at least size bytes have come or timeoutMs has passed.
  std::string readAtLeast(size_t size, int timeoutMs = 5000) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{ends_[0], POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t n = ::read(ends_[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }
  // Reads whatever comes until nothing has come for quietMs.
  std::string readUntilQuiet(int quietMs = 300) {
    std::string text;
    for (;;) {
      const std::string more = readAtLeast(1, quietMs);
      if (more.empty()) return text;
      text += more;
    }
  }

 private:
  int ends_[2] = {-1, -1};
};
