/*
 * Sends admin command lines one at a time and collects each reply before the next goes out. Lines
 * come from a list or from a LineInput, and both paths end in runLine, which takes complete lines
 * off pending_ while receive appends new bytes to it. over_ marks a connection the server closed,
 * and status_ keeps the first failure for the caller. open must succeed before commands run.
 */
#include "lobby-cli/admin_session.h"

#include <chrono>

#include "lobby-cli/cli_session.h"
#include "lobby-cli/exit_status.h"
#include "lobby-cli/line_input.h"

namespace lobby_cli {
namespace {

int msSince(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

bool AdminSession::open(const std::string& path, std::string& error) { return link_.open(path, error); }

int AdminSession::runCommands(const std::vector<std::string>& commands) {
  for (const std::string& line : commands) {
    if (over_ || stopSignalled() || !runLine(line)) break;
  }
  return status_;
}

int AdminSession::runInput(LineInput& input) {
  // Output goes through the input while this is set; it is cleared at the end so that no pointer
  // to the caller's object stays behind.
  input_ = &input;
  // Nothing arrives unasked; a close of the server's ends the wait.
  const LineInput::Serve serve = [this] { return receive(0) && !stopSignalled(); };
  bool inputOpen = true;
  while (inputOpen && !over_) {
    std::vector<std::string> lines;
    inputOpen = input.readLines(link_.waitDescriptor(), serve, lines);
    // Lines handed over together with the end of input still run, since inputOpen is tested only
    // after them.
    for (const std::string& line : lines) {
      if (over_ || !runLine(line)) {
        inputOpen = false;
        break;
      }
    }
  }
  input_ = nullptr;
  return status_;
}

bool AdminSession::runLine(const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return true;
  if (line == "quit" || line == "exit") return false;
  const std::string sent = line + "\n";
  std::string reason;
  if (!link_.sendAll(sent, reason)) {
    fail(kExitConnectionClosed, "the connection to the server is gone (" + reason + ")");
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Every complete line of the reply is printed as it comes.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (reply == "OK") return true;
      if (reply.rfind("ERR", 0) == 0) {
        fail(kExitRefused, "the server said: " + reply);
        // A refusal ends the reply but not the session, so later commands still run.
        return true;
      }
      print(stdout, reply);
    }
    if (stopSignalled()) return false;
    // The limit covers the whole reply, not each line: when lines have been coming for 3000 ms,
    // 2000 ms remain.
    const int left = kReplyWaitMs - msSince(start);
    if (left <= 0) {
      fail(kExitNoAnswer, "no reply to '" + line + "' within " + std::to_string(kReplyWaitMs / 1000) + " s");
      // Stopping here keeps a late reply from being taken for the answer to the next command.
      return false;
    }
    if (!receive(left)) return false;
  }
}

bool AdminSession::receive(int waitMs) {
  if (over_) return false;
  if (link_.receive(waitMs, pending_) != AdminLink::ReadResult::Closed) return true;
  // What came before the close is shown first.
  if (!pending_.empty()) print(stdout, pending_);
  fail(kExitConnectionClosed, "the server closed the admin connection");
  over_ = true;
  return false;
}

void AdminSession::fail(int status, const std::string& message) {
  print(stderr, "lobby-cli: " + message);
  // The first failure decides: an ERR followed by a lost connection still gives kExitRefused.
  if (status_ == kExitOk) status_ = status;
}

void AdminSession::print(FILE* stream, const std::string& text) {
  if (input_ != nullptr) {
    input_->printLine(stream, text);
  } else {
    printPlainLine(stream, text);
  }
}

}  // namespace lobby_cli
