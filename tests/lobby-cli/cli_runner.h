// CliRun: the real lobby-cli binary as a child process, with its standard
// output and error captured apart and standard input fed from a string.
// Every wait is bounded; a child still running at the deadline is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The path of the lobby-cli binary that the tests were built with.
std::string cliBinaryPath();

struct CliResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it did not end in time
  std::string out;
  std::string err;
};

class CliRun {
 public:
  CliRun() = default;
  ~CliRun();
  CliRun(const CliRun&) = delete;
  CliRun& operator=(const CliRun&) = delete;

  // Starts lobby-cli with args (argv[1..]); input is written to its
  // standard input, which is then closed.
  bool start(const std::vector<std::string>& args, const std::string& input = "");
  // Collects the output until the child ends, at most timeoutMs.
  CliResult finish(int timeoutMs = 15000);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Starts and finishes in one go.
CliResult runCli(const std::vector<std::string>& args, const std::string& input = "", int timeoutMs = 15000);
