// AdminSession: lobby-cli --admin PATH, a client of the server's admin
// channel (AdminLink). Each command line is sent as it is; the reply's lines are
// printed on standard output up to its last line, "OK" (not printed) or
// "ERR reason" (printed once, on standard error, as the server said it).
// The exit statuses are the client mode's (exit_status.h): 1 when the
// server answered ERR, 3 when the socket cannot be reached, 4 when the
// server closed the connection, 5 when a reply did not come in time.
#pragma once

#include <string>
#include <vector>

#include "lobby-cli/admin_link.h"

namespace lobby_cli {

class LineInput;

class AdminSession {
 public:
  // How long a command waits for the end of its reply.
  static constexpr int kReplyWaitMs = 5000;

  AdminSession() = default;
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  // Connects to the admin socket at path; false with a one-line error.
  bool open(const std::string& path, std::string& error);
  // Runs the commands in order, each after the reply to the one before.
  int runCommands(const std::vector<std::string>& commands);
  // Runs the lines of input until it ends, quit, or the connection goes.
  int runInput(LineInput& input);

 private:
  // Sends line and prints its reply; false when the session is over.
  bool runLine(const std::string& line);
  // Reads what is there now into pending_; false once the server closed.
  bool receive(int waitMs);
  void fail(int status, const std::string& message);
  void print(FILE* stream, const std::string& text);

  AdminLink link_;
  int status_ = 0;
  bool over_ = false;
  std::string pending_;
  LineInput* input_ = nullptr;
};

}  // namespace lobby_cli
