// WaitBackend: the part of the event loop that asks the system which
// descriptors are ready. One implementation per system call, each in a file
// of its own, chosen when the server is built (LOBBY_WAIT_BACKEND);
// nothing outside that file knows which one it is.
//
// The backend keeps, per descriptor, which of reading and writing is
// watched and tells the system only about changes. A descriptor watched for
// neither is not registered at all, so a socket that is deliberately not
// read (and has nothing to send) can never wake the wait through a hang-up
// or error report. The backend does not own the descriptors it watches,
// only its own system resources. Single thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct PollEvent {
  int socket;
  bool readable;  // data, end of stream, hang-up or error: a read will tell
  bool writable;  // room to send, hang-up or error: a send will tell
  bool trouble;   // hang-up or error (also reported as readable and writable)
};

class WaitBackend {
 public:
  virtual ~WaitBackend() = default;

  virtual bool open() = 0;
  // Gives the system resources back and forgets every registration. True
  // when there was nothing to close or the close succeeded.
  virtual bool close() = 0;
  virtual bool isOpen() const = 0;

  // Sets what is watched on socket; neither removes it from the system's
  // set. False (the reason in lastSocketError()) when the system refuses the change.
  bool watch(int socket, bool reading, bool writing);
  // Drops socket without a system call where it was never registered.
  void forget(int socket) { watch(socket, false, false); }

  // Waits at most waitMicroseconds (0: only looks) and fills ready with the
  // registered sockets that are ready. Returns true after a time-out, an
  // interrupting signal (both leave ready empty) or with ready sockets;
  // false (the reason in lastSocketError()) when the wait itself failed.
  // Cost: O(ready) plus the system's wait.
  virtual bool wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready) = 0;

  size_t registeredCount() const { return registered_; }
  // What is watched on socket, as last told to the system.
  bool watchesReading(int socket) const { return (interestOf(socket) & kReading) != 0; }
  bool watchesWriting(int socket) const { return (interestOf(socket) & kWriting) != 0; }

 protected:
  static constexpr uint8_t kReading = 1;
  static constexpr uint8_t kWriting = 2;

  // Tells the system that socket's interest goes from current to wanted
  // (either may be 0: not registered). False (the reason in lastSocketError()) when refused.
  virtual bool changeRegistration(int socket, uint8_t current, uint8_t wanted) = 0;
  // Called by close(): every registration is gone.
  void forgetAll() {
    interest_.clear();
    registered_ = 0;
  }

 private:
  uint8_t interestOf(int socket) const {
    const auto index = static_cast<size_t>(socket);
    return socket >= 0 && index < interest_.size() ? interest_[index] : 0;
  }

  // Watched events per descriptor number; descriptors are small integers,
  // so this is O(1) per look-up and as large as the highest socket.
  std::vector<uint8_t> interest_;
  size_t registered_ = 0;
};

// The backend this build was made with.
std::unique_ptr<WaitBackend> makeWaitBackend();
