// The admin connections: accepting, reading lines, sending replies, all
// non-blocking and bounded, from the handlers of the NetManager's watched
// descriptors; and closing those that stay idle.
#include <cstring>
#include <span>

#include "admin/admin_console.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

namespace {

// Lines run per readiness of one connection.
constexpr int kLinesPerTurn = 32;
// Bytes received per readiness of one connection: a run of blank lines is
// skipped this much at a time, so the pass stays short for the clients.
constexpr size_t kReceiveBytesPerTurn = AdminLineReader::kCapacityBytes;

// Sends what the socket takes now of text; a last word before a close,
// whose loss is of no interest.
void sendLastWord(int fd, std::string_view text) {
  (void)sendSome(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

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
      sendLastWord(fd, {kFull, sizeof kFull - 1});
      closeDescriptor(fd);
      continue;
    }
    sessions_[fd].lastActiveMs = lobby_.timer.elapsed();
    if (!watchOnLoop(fd, [this](const PollEvent& event) {
          serveSession(event.socket, event.readable, event.writable, event.trouble);
        })) {
      sessions_.erase(fd);
      closeDescriptor(fd);
    }
  }
}

void AdminConsole::serveSession(int fd, bool readable, bool writable, bool trouble) {
  const auto at = sessions_.find(fd);
  if (at == sessions_.end()) return;
  Session& session = at->second;
  if ((writable || trouble) && !flush(fd, session)) return endSession(fd);
  // Lines are run one after the other, each once the reply before it has
  // gone; bytes are received only when no complete line waits.
  bool mayReceive = readable || trouble;
  size_t received = 0;
  int lines = 0;
  while (session.output.empty() && !session.closing && lines < kLinesPerTurn) {
    std::string_view line;
    const AdminLineReader::Next next = session.input.next(line);
    if (next == AdminLineReader::Next::TooLong) {
      closeAbusive(session, "line over " + std::to_string(kMaxLineBytes) + " bytes");
    } else if (next == AdminLineReader::Next::Line) {
      ++lines;
      runLine(session, line);
    } else if (!mayReceive || received >= kReceiveBytesPerTurn) {
      break;
    } else {
      const size_t before = session.input.unreadBytes();
      const Received got = receive(fd, session);
      if (got == Received::Closed) return endSession(fd);
      mayReceive = got == Received::Bytes;
      received += session.input.unreadBytes() - before;
      continue;
    }
    if (!flush(fd, session)) return endSession(fd);
  }
  if (session.closing && session.output.empty()) return endSession(fd);
  watchSession(fd, session, lines == kLinesPerTurn);
}

void AdminConsole::runLine(Session& session, std::string_view line) {
  bool garbage = false;
  std::string reply = runLine(line, garbage);
  if (!garbage) {
    session.output = std::move(reply);
    return;
  }
  // The reply is "ERR reason" and its line feed.
  constexpr size_t kErrBytes = 4;
  closeAbusive(session, reply.substr(kErrBytes, reply.size() - kErrBytes - 1));
}

AdminConsole::Received AdminConsole::receive(int fd, Session& session) {
  const std::span<char> room = session.input.room();
  if (room.empty()) return Received::Nothing;
  const TransferResult got = receiveSome(fd, std::span(reinterpret_cast<uint8_t*>(room.data()), room.size()));
  if (got.status == TransferStatus::PeerClosed || got.status == TransferStatus::Failed) return Received::Closed;
  if (got.status == TransferStatus::NothingNow) return Received::Nothing;
  session.input.commit(got.count);
  session.lastActiveMs = lobby_.timer.elapsed();
  return Received::Bytes;
}

bool AdminConsole::flush(int fd, Session& session) {
  while (session.outputSent < session.output.size()) {
    const TransferResult sent =
        sendSome(fd, std::span(reinterpret_cast<const uint8_t*>(session.output.data()) + session.outputSent,
                               session.output.size() - session.outputSent));
    if (sent.status != TransferStatus::Done) return sent.status == TransferStatus::NothingNow;
    session.outputSent += sent.count;
    session.lastActiveMs = lobby_.timer.elapsed();
  }
  session.output.clear();
  session.outputSent = 0;
  return true;
}

void AdminConsole::closeAbusive(Session& session, const std::string& reason) {
  logMessage(LogCategory::Server, LogLevel::Warning, "Admin connection closed as abusive: %s", reason.c_str());
  session.output = "ERR " + reason + "\n";
  session.outputSent = 0;
  session.closing = true;
}

void AdminConsole::watchSession(int fd, const Session& session, bool lineMayWait) {
  if (session.output.size() > kMaxOutputBytes) return endSession(fd);
  // Reading pauses while a reply waits for room. A line left for the next
  // turn asks for a writable wake-up, which an idle socket gives at once.
  const bool waiting = !session.output.empty() || lineMayWait;
  net_.loop().change(fd, session.output.empty(), waiting);
}

void AdminConsole::endSession(int fd) {
  net_.loop().unwatch(fd);
  closeDescriptor(fd);
  sessions_.erase(fd);
}

void AdminConsole::closeIdleSessions(int64_t now) {
  const int64_t timeoutSeconds = lobby_.settings.operation.adminSessionTimeoutSeconds;
  if (timeoutSeconds <= 0) return;
  std::vector<int> idle;
  for (const auto& [fd, session] : sessions_) {
    if (now - session.lastActiveMs >= timeoutSeconds * 1000) idle.push_back(fd);
  }
  for (const int fd : idle) {
    Session& session = sessions_[fd];
    if (session.output.empty()) {
      // Best effort: a peer that reads learns why.
      const std::string why = "ERR idle for " + std::to_string(timeoutSeconds) + " s, closed\n";
      sendLastWord(fd, why);
    }
    logMessage(LogCategory::Server, LogLevel::Info, "Admin connection closed: idle for %lld s",
               static_cast<long long>(timeoutSeconds));
    endSession(fd);
  }
}
