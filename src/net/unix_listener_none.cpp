// A platform without Unix domain sockets in the server (Windows, where the
// admin channel is to be a named pipe): open() always fails, and says so.
#include "net/unix_listener.h"

bool UnixListener::open(const std::string& /*path*/, std::string& reason) {
  reason = "local sockets are not part of this build";
  return false;
}

int UnixListener::accept(int& errorNumber) {
  errorNumber = 0;
  return -1;
}

void UnixListener::close() {}
