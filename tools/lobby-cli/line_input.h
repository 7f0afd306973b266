// LineInput: the command lines that lobby-cli reads from standard input
// while it also serves the connection to the server.
//
// On a terminal, and when built with libedit, lines are edited in place
// and kept in a history; otherwise the bytes are split at line feeds.
// Output goes through printLine, so a frame that arrives while the user is
// typing is printed above the line being typed, which is then drawn again.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lobby_cli {

class LineInput {
 public:
  // Called while waiting for input, whenever the socket is readable and at
  // least every kServeSliceMs; false ends the wait (connection gone, stop).
  using Serve = std::function<bool()>;
  static constexpr int kServeSliceMs = 200;

  // The input for standard input: edited when it is a terminal and libedit
  // is there, plain otherwise.
  static std::unique_ptr<LineInput> forStandardInput(const std::string& prompt);

  virtual ~LineInput() = default;
  // Waits until at least one complete line is there and puts the lines into
  // lines; meanwhile socketFd is watched and serve() called. False once the
  // input has ended or serve() said stop (lines read before still count).
  virtual bool readLines(int socketFd, const Serve& serve, std::vector<std::string>& lines) = 0;
  // Prints text and a line feed on stream.
  virtual void printLine(FILE* stream, const std::string& text) = 0;
  // A person types here: commands do not wait for their answers.
  virtual bool interactive() const = 0;
};

// Prints text and a line feed and flushes, for output outside any input.
void printPlainLine(FILE* stream, const std::string& text);

}  // namespace lobby_cli
