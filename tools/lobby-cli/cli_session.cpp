#include "lobby-cli/cli_session.h"

#include <algorithm>

#include "common/frame.h"
#include "lobby-cli/command_parser.h"
#include "lobby-cli/frame_decoder.h"
#include "lobby-cli/hex_bytes.h"
#include "lobby-cli/line_input.h"

namespace lobby_cli {
namespace {

// Waits are cut into slices this long, so a stop signal that comes between
// the check and the wait is seen soon all the same.
constexpr int kPollSliceMs = 200;

int msSince(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

CliSession::CliSession(const CliOptions& options, LobbyConnection& connection)
    : options_(options), connection_(connection), lastArrival_(Clock::now()), openedAt_(Clock::now()) {}

int CliSession::runCommands(const std::vector<std::string>& commands) {
  for (const std::string& line : commands) {
    if (over_ || stopSignalled() || !runLine(line, true)) break;
  }
  if (!over_) waitUntil(options_.waitMs, [] { return false; });
  goodbye();
  return status_;
}

int CliSession::runInput(LineInput& input) {
  input_ = &input;
  const bool scripted = !input.interactive();
  const LineInput::Serve serve = [this] { return receive() && !stopSignalled(); };
  bool inputOpen = true;
  while (inputOpen && !over_ && !stopSignalled()) {
    std::vector<std::string> lines;
    inputOpen = input.readLines(connection_.fd(), serve, lines);
    for (const std::string& line : lines) {
      if (over_ || stopSignalled() || !runLine(line, scripted)) {
        inputOpen = false;
        break;
      }
    }
  }
  if (scripted && !over_ && !stopSignalled()) waitUntil(options_.waitMs, [] { return false; });
  goodbye();
  input_ = nullptr;
  return status_;
}

bool CliSession::runLine(const std::string& line, bool scripted) {
  Command command;
  std::string usage;
  if (!parseCommand(line, command, usage)) {
    print(stderr, usage);
    if (scripted) fail(kExitUsage, "");
    return true;
  }
  switch (command.kind) {
    case CommandKind::Nothing:
      return true;
    case CommandKind::Help:
      print(stdout, commandHelp());
      return true;
    case CommandKind::Quit:
      goodbye();
      return false;
    case CommandKind::Wait:
      waitUntil(command.waitMs, [] { return false; });
      return !over_;
    case CommandKind::Send:
      break;
  }
  if (!send(command.frame)) return false;
  if (!scripted) return true;
  if (command.answerType == 0) {
    waitUntil(kQuietLimitMs, [this] { return msSince(lastArrival_) >= kQuietMs; });
    return !over_;
  }
  awaitedType_ = command.answerType;
  awaitedLine_ = line;
  answered_ = false;
  waitUntil(kAnswerWaitMs, [this] { return answered_; });
  awaitedType_ = 0;
  if (!answered_ && !over_ && !stopSignalled()) {
    fail(kExitNoAnswer, "no answer to '" + line + "' within " + std::to_string(kAnswerWaitMs / 1000) + " s");
  }
  // Notices that follow an answer (the players after a join) come before
  // the next command's output.
  waitUntil(kQuietLimitMs, [this] { return msSince(lastArrival_) >= kSettleMs; });
  return !over_;
}

bool CliSession::send(const std::vector<uint8_t>& frame) {
  if (options_.hex) print(stdout, "sent: " + hexText(frame));
  std::string reason;
  // Restarts the quiet time. Without this, a command sent after a long pause would find kQuietMs
  // already past and not wait at all.
  lastArrival_ = Clock::now();
  if (connection_.sendAll(frame, reason)) return true;
  connectionLost(reason);
  return false;
}

template <typename Done>
void CliSession::waitUntil(int limitMs, Done done) {
  const Clock::time_point start = Clock::now();
  while (!over_ && !stopSignalled() && !done()) {
    const int left = limitMs - msSince(start);
    if (left <= 0) return;
    if (connection_.waitReadable(std::min(left, kPollSliceMs)) && !receive()) return;
  }
}

bool CliSession::receive() {
  Bytes bytes;
  std::string reason;
  LobbyConnection::ReadResult result;
  while ((result = connection_.readAvailable(bytes, reason)) == LobbyConnection::ReadResult::Data) {
    frames_.feed(bytes);
    bytes.clear();
  }
  // Frames that came before a close are printed before the close is told.
  ReceivedFrame frame;
  for (;;) {
    const CutResult cut = frames_.next(frame);
    if (cut == CutResult::Incomplete) break;
    // A length below the header size leaves no way to tell where the next frame starts, so the
    // connection is given up without a goodbye.
    if (cut == CutResult::Corrupt) {
      fail(kExitNoAnswer, "the server sent a frame shorter than its header; the rest cannot be read");
      over_ = true;
      connection_.close();
      return false;
    }
    handleFrame(frame);
  }
  if (result == LobbyConnection::ReadResult::Closed) {
    connectionLost(reason);
    return false;
  }
  return true;
}

void CliSession::handleFrame(const ReceivedFrame& frame) {
  lastArrival_ = Clock::now();
  framesSeen_ = true;
  const FrameReport report = decodeFrame(frame.type, frame.payload);
  std::string text = report.text;
  if (options_.hex) text += "  [" + hexText(frame.whole) + "]";
  print(stdout, text);
  // The decoded line says it already ("name: refused"): a refusal is
  // printed once, and the status tells scripts.
  if (!report.refused.empty()) fail(kExitRefused, "");
  if (awaitedType_ != 0 && frame.type == awaitedType_ && !answered_) {
    answered_ = true;
    if (!report.wellFormed) fail(kExitNoAnswer, "the answer to '" + awaitedLine_ + "' is malformed");
  }
}

void CliSession::connectionLost(const std::string& reason) {
  over_ = true;
  connection_.close();
  // The server closes a client it does not admit at once, without a word.
  const bool atOnce = !framesSeen_ && msSince(openedAt_) < kRefusedCloseMs;
  fail(kExitConnectionClosed,
       "the connection to the server is gone (" + reason + ")" +
           (atOnce ? "; the server admits one connection per address; this address is connected already, or banned, "
                     "or the server is full"
                   : ""));
}

void CliSession::fail(ExitStatus status, const std::string& message) {
  if (!message.empty()) print(stderr, "lobby-cli: " + message);
  // The first failure wins: a refusal followed by a closed connection still exits with 1, not 4.
  if (status_ == kExitOk) status_ = status;
}

void CliSession::goodbye() {
  if (over_) return;
  // Set before sending, so the frame goes out once although quit calls this and the end of the run
  // calls it again.
  over_ = true;
  // The server closes the connection itself and forgets the user at once,
  // instead of keeping it 30 s for a reconnect.
  const std::vector<uint8_t> disconnect = {static_cast<uint8_t>(kFrameHeaderBytes), 0, MsgDisconnect};
  if (options_.hex) print(stdout, "sent: " + hexText(disconnect));
  std::string reason;
  // The result is ignored, since the connection is closed next either way.
  connection_.sendAll(disconnect, reason);
  connection_.close();
}

void CliSession::print(FILE* stream, const std::string& text) {
  // input_ is set only while runInput works; its output then goes through the input object.
  if (input_ != nullptr) {
    input_->printLine(stream, text);
  } else {
    printPlainLine(stream, text);
  }
}

}  // namespace lobby_cli
