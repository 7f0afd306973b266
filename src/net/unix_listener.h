// UnixListener: the listening end of the local channel for tools (the
// admin socket), one backend file per platform behind this interface.
//
// On POSIX (unix_listener.cpp) it is a Unix domain stream socket at a path
// of the file system. open() creates the socket file with mode 0600, so
// only the server's own user (and root) may connect. A socket file left by
// a process that died is replaced: a path where nobody answers a connect
// is unlinked first; a path where a live server answers, or that is not a
// socket, is left alone and open() fails. close() closes the socket and
// removes its file.
//
// On Windows (unix_listener_windows.cpp) it is a named pipe whose security
// descriptor admits only the server's own user and Administrators. A pipe
// serving thread bridges each pipe client to a loopback TCP connection,
// so the event loop sees a socket as on POSIX: descriptor() is a loopback
// listener and accept() hands out the server's end of a bridge.
//
// Either way descriptor() is what the event loop watches for readable
// (a client waiting), and the descriptors are non-blocking sockets the
// socket layer's calls serve.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class UnixListener {
 public:
  UnixListener();
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // The platform's path when the settings name none: socketName in the
  // runtime directory (or the working folder) on POSIX,
  // \\.\pipe\lobby-admin-PORT on Windows.
  static std::string defaultPath(const std::string& socketName, uint16_t port);

  // False with a reason when the path is too long or of the wrong form,
  // taken by something else or the channel cannot be made.
  bool open(const std::string& path, std::string& reason);
  // A connected, non-blocking descriptor, or -1 when none waits (or the
  // accept failed; errorNumber then tells which, 0 for none waiting).
  int accept(int& errorNumber);
  void close();
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // What an operator may want to know besides the path, for the log line
  // of the open channel: empty on POSIX, " (bridged through 127.0.0.1:N)"
  // on Windows, the loopback port that then shows in the system's lists.
  std::string note() const;

 private:
  // What a platform keeps besides the descriptor (the pipe's thread).
  struct Platform;
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<Platform> platform_;
};
