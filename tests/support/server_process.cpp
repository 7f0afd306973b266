#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How long a fresh server may take to name its listener: one started
// through a wrapper (Wine) can take seconds on a machine busy with the
// rest of the suite; a healthy start ends the wait as soon as the line
// is there.
constexpr int kListenerLineWaitMs = 20000;

}  // namespace

std::string serverBinaryPath() {
#ifdef LOBBY_SERVER_BINARY
  return LOBBY_SERVER_BINARY;
#else
  return "lobby-server";
#endif
}

// The command that runs the server's binary in its place, from
// LOBBY_TEST_SERVER_COMMAND (words split at spaces: "wine
// build-windows/lobby-server.exe"); empty when it is not set.
std::vector<std::string> serverCommand() {
  std::vector<std::string> words;
  const char* command = std::getenv("LOBBY_TEST_SERVER_COMMAND");
  std::istringstream text(command != nullptr ? command : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

bool serverRunsThroughACommand() { return !serverCommand().empty(); }

// The Windows build ends its lines with CR LF, in its log and on its
// console; the tests read them as lines, as on Linux.
void dropCarriageReturns(std::string& text) {
  if (!serverRunsThroughACommand()) return;
  size_t kept = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    text[kept++] = text[at];
  }
  text.resize(kept);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (console_ >= 0) ::close(console_);
  if (input_ >= 0) ::close(input_);
}

bool ServerProcess::start(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::string& binary) {
  folder_ = folder;
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  int inputEnds[2] = {-1, -1};
  if (keepInputOpen_ && ::pipe2(inputEnds, O_CLOEXEC) != 0) return false;
  // Made before the fork: the child only execs.
  std::vector<std::string> words = binary == serverBinaryPath() ? serverCommand() : std::vector<std::string>{};
  if (words.empty()) words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    const int input = keepInputOpen_ ? inputEnds[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (keepInputOpen_) {
    ::close(inputEnds[0]);
    input_ = inputEnds[1];
  }
  console_ = pipeEnds[0];
  ::fcntl(console_, F_SETFL, O_NONBLOCK);
  pid_ = child;
  return true;
}

uint16_t ServerProcess::startLan(const std::filesystem::path& folder, int maxConnections) {
  if (!start(folder, {"LAN", std::to_string(maxConnections), "test_server", "0", "EU"})) return 0;
  return listenPort(kListenerLineWaitMs);
}

void ServerProcess::drain(int timeoutMs) {
  if (console_ < 0) return;
  pollfd waiting{console_, POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) <= 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(console_, chunk, sizeof chunk);
    if (n == 0) {  // the server closed its console: it has ended
      ::close(console_);
      console_ = -1;
      return;
    }
    if (n < 0) return;
    std::string piece(chunk, static_cast<size_t>(n));
    dropCarriageReturns(piece);
    output_ += piece;
  }
}

bool ServerProcess::waitForOutput(const std::string& text, int timeoutMs) {
  const auto start = Clock::now();
  while (output_.find(text) == std::string::npos) {
    const int64_t left = timeoutMs - msSince(start);
    // A closed console can bring no more text, so the wait ends early; text that came just before
    // the close was already searched by the loop condition.
    if (left <= 0 || console_ < 0) return false;
    drain(static_cast<int>(std::min<int64_t>(left, 50)));
  }
  return true;
}

const std::string& ServerProcess::output() {
  drain(0);
  return output_;
}

uint16_t ServerProcess::listenPort(int timeoutMs) {
  if (!waitForOutput("Listener at port ", timeoutMs) || !waitForOutput("\n", 0)) return 0;
  std::smatch match;
  const std::regex line("Listener at port ([0-9]+)");
  if (!std::regex_search(output_, match, line)) return 0;
  return static_cast<uint16_t>(std::stoi(match[1]));
}

void ServerProcess::closeConsole() {
  if (console_ >= 0) ::close(console_);
  console_ = -1;
}

std::string ServerProcess::logText() const {
  std::ifstream in(folder_ / "zorserver.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string lines = text.str();
  dropCarriageReturns(lines);
  return lines;
}

bool ServerProcess::waitForLog(const std::string& text, int timeoutMs) const {
  const auto start = Clock::now();
  while (logText().find(text) == std::string::npos) {
    if (msSince(start) >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int ServerProcess::countInLog(const std::string& text) const {
  const std::string log = logText();
  int count = 0;
  // The search resumes behind each match, so overlaps do not count: "aa" stands twice in "aaaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

bool ServerProcess::waitForLogCount(const std::string& text, int count, int timeoutMs) const {
  const auto start = Clock::now();
  while (countInLog(text) < count) {
    if (msSince(start) >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ServerProcess::signal(int number) {
  // Windows has no SIGTERM: its stop is Ctrl-C, which Wine makes of SIGINT.
  if (number == SIGTERM && serverRunsThroughACommand()) number = SIGINT;
  if (pid_ > 0) ::kill(pid_, number);
}

int ServerProcess::waitExit(int timeoutMs, bool readConsole) {
  if (pid_ <= 0) return -1;
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the pid may go to another process, so signal and the destructor must no
      // longer use it.
      pid_ = -1;
      if (readConsole) drain(0);
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // As shells do it: a server ended by SIGKILL (9) gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (msSince(start) >= timeoutMs) return -1;
    // Reading meanwhile keeps a server that fills the pipe from blocking in a write and never
    // ending.
    if (readConsole && console_ >= 0) {
      drain(20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}
