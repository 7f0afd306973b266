// The commands of lobby-cli: one line of text becomes one frame to send, or
// an action of the client itself (wait, help, quit).
//
// Parsing never fails silently: a line that is not a command, or whose
// arguments do not fit, yields false and the command's usage line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lobby-cli/hex_bytes.h"

namespace lobby_cli {

enum class CommandKind {
  Nothing,  // a blank line or a comment (#...)
  Send,     // frame holds a whole frame for the server
  Wait,     // keep printing what arrives for waitMs
  Help,
  Quit,     // say goodbye to the server and end
};

struct Command {
  CommandKind kind = CommandKind::Nothing;
  Bytes frame;
  // The type of the server's reply that answers this frame, or 0 when the
  // server sends none of its own (list, chat, leave, state, raw): a script
  // then only waits until the connection is quiet.
  uint8_t answerType = 0;
  int waitMs = 0;
};

// A wait command is bounded so that a typo cannot hang a script for days.
inline constexpr int kMaxWaitSeconds = 3600;

// Parses one line. On false, usage holds one line saying what is wrong and
// how the command is written.
bool parseCommand(std::string_view line, Command& command, std::string& usage);

// The text of the help command: every command with its arguments.
std::string commandHelp();

}  // namespace lobby_cli
