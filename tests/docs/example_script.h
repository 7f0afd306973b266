// The examples of docs/protocol.md as scripts a test can run.
//
// An example is a fenced block whose info string is "example NAME". Each
// line is one step for a client Cn (client n binds 127.0.0.(n+1)); text
// after " #" is a comment:
//
//   Cn connect        open the connection
//   Cn> 07 00 0a ...  send these bytes
//   Cn< 04 00 0a 01   the next frame client n receives is exactly this;
//                     ?? stands for any byte
//   Cn nothing        client n receives nothing more for now
//   Cn close          close the connection without a goodbye
//   Cn closed         the server closes the connection, after the frames
//                     expected before
#pragma once

#include <string>
#include <vector>

struct ExampleStep {
  enum Kind { Connect, Send, Expect, Nothing, Close, Closed };
  Kind kind = Connect;
  int client = 0;
  std::vector<int> bytes;  // Send and Expect; -1 is the ?? wildcard
  int line = 0;            // line number in the document
  std::string text;        // the line as written
};

struct Example {
  std::string name;
  int line = 0;
  std::vector<ExampleStep> steps;
  std::string error;  // the first line that could not be read, and why
};

// Every example block of the markdown text, in order.
std::vector<Example> parseExamples(const std::string& markdown);

// The address that client n binds: 127.0.0.(n+1).
std::string exampleClientAddress(int client);
