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

}  // namespace

std::string serverBinaryPath() {
#ifdef LOBBY_SERVER_BINARY
  return LOBBY_SERVER_BINARY;
#else
  return "lobby-server";
#endif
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
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    const int input = keepInputOpen_ ? inputEnds[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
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
  return listenPort();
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
    output_.append(chunk, static_cast<size_t>(n));
  }
}

bool ServerProcess::waitForOutput(const std::string& text, int timeoutMs) {
  const auto start = Clock::now();
  while (output_.find(text) == std::string::npos) {
    const int64_t left = timeoutMs - msSince(start);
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
  return text.str();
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
  if (pid_ > 0) ::kill(pid_, number);
}

int ServerProcess::waitExit(int timeoutMs, bool readConsole) {
  if (pid_ <= 0) return -1;
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (readConsole) drain(0);
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (msSince(start) >= timeoutMs) return -1;
    if (readConsole && console_ >= 0) {
      drain(20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}
