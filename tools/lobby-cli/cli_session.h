// CliSession: one run of lobby-cli over an open connection. It sends the
// commands, prints every frame that arrives as one decoded line, and keeps
// the exit status: the first refusal, closed connection, missing answer or
// bad scripted command decides it (see exit_status.h).
//
// The session borrows the connection; it says goodbye (a disconnect frame)
// and closes it when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lobby-cli/cli_options.h"
#include "lobby-cli/exit_status.h"
#include "lobby-cli/frame_stream.h"
#include "lobby-cli/lobby_connection.h"

namespace lobby_cli {

class LineInput;

class CliSession {
 public:
  // How long a scripted command waits for its answer.
  static constexpr int kAnswerWaitMs = 3000;
  // A command without an answer of its own (list, chat, leave) waits until
  // nothing has arrived for this long, and at most kQuietLimitMs.
  static constexpr int kQuietMs = 300;
  static constexpr int kQuietLimitMs = 2000;
  // After an answer, what follows it is awaited until this long is quiet.
  static constexpr int kSettleMs = 100;

  CliSession(const CliOptions& options, LobbyConnection& connection);

  // Runs the commands in order, each waiting for its answer, keeps printing
  // for the options' wait, says goodbye; returns the exit status.
  int runCommands(const std::vector<std::string>& commands);
  // Reads commands from input until it ends or quit; on a non-interactive
  // input commands wait as in runCommands.
  int runInput(LineInput& input);

 private:
  using Clock = std::chrono::steady_clock;

  // Runs one command line; false when the session is over.
  bool runLine(const std::string& line, bool scripted);
  bool send(const std::vector<uint8_t>& frame);
  // Prints what arrives until done() holds, limitMs has passed, the
  // connection closes or a stop signal comes.
  template <typename Done>
  void waitUntil(int limitMs, Done done);
  // Reads and prints what is there now; false once the connection is gone.
  bool receive();
  void handleFrame(const ReceivedFrame& frame);
  void connectionLost(const std::string& reason);
  void fail(ExitStatus status, const std::string& message);
  void goodbye();
  void print(FILE* stream, const std::string& text);

  const CliOptions& options_;
  LobbyConnection& connection_;
  FrameStream frames_;
  LineInput* input_ = nullptr;
  int status_ = kExitOk;
  bool over_ = false;
  uint8_t awaitedType_ = 0;  // 0: no answer awaited
  bool answered_ = false;
  std::string awaitedLine_;
  Clock::time_point lastArrival_;
  // A close this soon after connecting, before any frame, is a refusal.
  static constexpr int kRefusedCloseMs = 2000;
  Clock::time_point openedAt_;
  bool framesSeen_ = false;
};

// Makes SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and a closing
// console) end a session cleanly (goodbye, terminal restored) instead of
// killing the process. One file per platform: stop_handlers_*.cpp.
void installStopHandlers();
// Whether such a stop came since installStopHandlers().
bool stopSignalled();

}  // namespace lobby_cli
