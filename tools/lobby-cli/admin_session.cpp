#include "lobby-cli/admin_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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

AdminSession::~AdminSession() {
  if (fd_ >= 0) ::close(fd_);
}

bool AdminSession::open(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "cannot connect to " + path + ": the path is empty or too long";
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot connect to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int AdminSession::runCommands(const std::vector<std::string>& commands) {
  for (const std::string& line : commands) {
    if (over_ || stopSignalled() || !runLine(line)) break;
  }
  return status_;
}

int AdminSession::runInput(LineInput& input) {
  input_ = &input;
  // Nothing arrives unasked; a close of the server's ends the wait.
  const LineInput::Serve serve = [this] { return receive(0) && !stopSignalled(); };
  bool inputOpen = true;
  while (inputOpen && !over_) {
    std::vector<std::string> lines;
    inputOpen = input.readLines(fd_, serve, lines);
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
  if (::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
    fail(kExitConnectionClosed, "the connection to the server is gone (" + std::string(std::strerror(errno)) + ")");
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
        return true;
      }
      print(stdout, reply);
    }
    if (stopSignalled()) return false;
    const int left = kReplyWaitMs - msSince(start);
    if (left <= 0) {
      fail(kExitNoAnswer, "no reply to '" + line + "' within " + std::to_string(kReplyWaitMs / 1000) + " s");
      return false;
    }
    if (!receive(left)) return false;
  }
}

bool AdminSession::receive(int waitMs) {
  if (over_) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, waitMs) <= 0) return true;
  char chunk[4096];
  const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got > 0) {
    pending_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // What came before the close is shown first.
  if (!pending_.empty()) print(stdout, pending_);
  fail(kExitConnectionClosed, "the server closed the admin connection");
  over_ = true;
  return false;
}

void AdminSession::fail(int status, const std::string& message) {
  print(stderr, "lobby-cli: " + message);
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
