// The admin connections: accepting, reading lines, sending replies, all
// non-blocking and bounded, from the handlers of the NetManager's watched
// descriptors.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lobby/admin_console.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// Bytes taken per receive: one line at most, and its line feed.
constexpr size_t kReceiveBytes = AdminConsole::kMaxLineBytes + 1;
// Lines run per readiness of one connection.
constexpr int kLinesPerTurn = 32;

}  // namespace

void AdminConsole::acceptSessions() {
  // Several may wait; a few per readiness keep the pass short.
  for (int accepted = 0; accepted < 4; ++accepted) {
    int error = 0;
    const int fd = listener_.accept(error);
    if (fd < 0) {
      if (error != 0) {
        logMessage(LogCategory::Server, LogLevel::Warning, "Admin socket accept failed: %s", std::strerror(error));
      }
      return;
    }
    if (sessions_.size() >= kMaxSessions) {
      static constexpr char kFull[] = "ERR too many admin connections\n";
      (void)::send(fd, kFull, sizeof kFull - 1, MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    sessions_.emplace(fd, Session{});
    if (!net_.watchDescriptor(fd, true, false, [this](int descriptor, DescriptorEvents events) {
          serveSession(descriptor, events.readable, events.writable, events.trouble);
        })) {
      sessions_.erase(fd);
      ::close(fd);
    }
  }
}

void AdminConsole::serveSession(int fd, bool readable, bool writable, bool trouble) {
  const auto at = sessions_.find(fd);
  if (at == sessions_.end()) return;
  Session& session = at->second;
  if ((writable || trouble) && !flush(fd, session)) return endSession(fd);
  if ((readable || trouble) && session.output.empty() && !session.closing) {
    char chunk[kReceiveBytes];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return endSession(fd);
    if (got > 0) session.input.append(chunk, static_cast<size_t>(got));
  }
  // Lines that came in one receive are run one after the other, each once
  // the reply before it has gone; a bounded number per readiness.
  for (int lines = 0; lines < kLinesPerTurn && session.output.empty() && !session.closing; ++lines) {
    if (!runLine(session)) break;
    if (!flush(fd, session)) return endSession(fd);
  }
  if (session.closing && session.output.empty()) return endSession(fd);
  watchSession(fd, session);
}

bool AdminConsole::runLine(Session& session) {
  const size_t end = session.input.find('\n');
  if (end == std::string::npos ? session.input.size() > kMaxLineBytes : end > kMaxLineBytes) {
    session.output = "ERR line over " + std::to_string(kMaxLineBytes) + " bytes\n";
    session.closing = true;
    return true;
  }
  if (end == std::string::npos) return false;
  const std::string line = session.input.substr(0, end);
  session.input.erase(0, end + 1);
  bool closeAfter = false;
  session.output = runLine(line, closeAfter);
  session.closing = closeAfter;
  return true;
}

bool AdminConsole::flush(int fd, Session& session) {
  while (!session.output.empty()) {
    const ssize_t sent = ::send(fd, session.output.data(), session.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    session.output.erase(0, static_cast<size_t>(sent));
  }
  return true;
}

void AdminConsole::watchSession(int fd, const Session& session) {
  if (session.output.size() > kMaxOutputBytes) return endSession(fd);
  // Reading pauses while a reply waits for room. A complete line left for
  // the next turn asks for a writable wake-up, which an idle socket gives
  // at once.
  const bool waiting = !session.output.empty() || session.input.find('\n') != std::string::npos;
  net_.changeDescriptor(fd, session.output.empty(), waiting);
}

void AdminConsole::endSession(int fd) {
  net_.unwatchDescriptor(fd);
  ::close(fd);
  sessions_.erase(fd);
}
