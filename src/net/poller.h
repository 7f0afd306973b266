// Poller: the wait backend of the network manager, one epoll instance in
// level-triggered mode.
//
// The poller keeps, per descriptor, which of reading and writing is watched
// and tells the kernel only about changes. A descriptor watched for neither
// is not registered at all, so a socket that is deliberately not read (and
// has nothing to send) can never wake the wait through a hang-up or error
// report. The poller does not own the descriptors it watches; it owns only
// its epoll descriptor. Single thread.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <vector>

struct PollEvent {
  int socket;
  bool readable;  // data, end of stream, hang-up or error: a read will tell
  bool writable;  // room to send, hang-up or error: a send will tell
  bool trouble;   // hang-up or error (also reported as readable and writable)
};

class Poller {
 public:
  Poller() = default;
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool open();
  // Closes the epoll descriptor and forgets every registration. True when
  // there was nothing to close or the close succeeded.
  bool close();
  bool isOpen() const { return epoll_ >= 0; }

  // Sets what is watched on socket; neither removes it from the kernel set.
  // False (with errno) when the kernel refuses the change.
  bool watch(int socket, bool reading, bool writing);
  // Drops socket without a kernel call where it was never registered.
  void forget(int socket) { watch(socket, false, false); }

  // Waits at most waitMicroseconds (0: only looks) and fills ready with the
  // registered sockets that are ready. Returns true after a time-out, an
  // interrupting signal (both leave ready empty) or with ready sockets;
  // false with errno when the wait itself failed.
  // Cost: O(ready) plus the kernel wait.
  bool wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready);

  size_t registeredCount() const { return registered_; }
  // What is watched on socket, as last told to the kernel.
  bool watchesReading(int socket) const { return (interestOf(socket) & kReading) != 0; }
  bool watchesWriting(int socket) const { return (interestOf(socket) & kWriting) != 0; }

 private:
  static constexpr uint8_t kReading = 1;
  static constexpr uint8_t kWriting = 2;

  uint8_t interestOf(int socket) const {
    const auto index = static_cast<size_t>(socket);
    return socket >= 0 && index < interest_.size() ? interest_[index] : 0;
  }

  int epoll_ = -1;
  // Watched events per descriptor number; descriptors are small integers,
  // so this is O(1) per look-up and as large as the highest socket.
  std::vector<uint8_t> interest_;
  size_t registered_ = 0;
  std::vector<epoll_event> events_;
};
