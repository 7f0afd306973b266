// ThrottledReader: a member that reads no faster than a set rate, as a
// player on a slow line does, and cuts what it read into frames. It never
// blocks, so one test thread can drive a room full of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "support/test_client.h"

class ThrottledReader {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads client's connection from start on at bytesPerSecond.
  ThrottledReader(TestClient& client, int64_t bytesPerSecond, Clock::time_point start);

  // Reads what the rate allows until now. Frames cut are kept in order.
  void read(Clock::time_point now);
  // The server closed the connection (or it failed).
  bool closed() const { return closed_; }
  const std::vector<ReceivedFrame>& frames() const { return frames_; }
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  void cutFrames();

  TestClient& client_;
  int64_t bytesPerSecond_;
  Clock::time_point start_;
  uint64_t bytesRead_ = 0;
  bool closed_ = false;
  Bytes pending_;
  std::vector<ReceivedFrame> frames_;
};
