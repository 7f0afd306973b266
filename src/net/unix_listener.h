// UnixListener: a listening Unix domain stream socket at a path of the
// file system, for local tools (the admin socket).
//
// open() creates the socket file with mode 0600, so only the server's own
// user (and root) may connect. A socket file left by a process that died
// is replaced: a path where nobody answers a connect is unlinked first;
// a path where a live server answers, or that is not a socket, is left
// alone and open() fails. close() closes the socket and removes its file.
// The socket is non-blocking; accepted connections are too.
#pragma once

#include <string>

class UnixListener {
 public:
  UnixListener() = default;
  ~UnixListener() { close(); }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // False with a reason when the path is too long, taken by something
  // else or the socket cannot be made.
  bool open(const std::string& path, std::string& reason);
  // A connected, non-blocking descriptor, or -1 when none waits (or the
  // accept failed; errorNumber then tells which, 0 for none waiting).
  int accept(int& errorNumber);
  void close();
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};
