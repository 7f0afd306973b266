/*
 * Runs the client binary as a child joined to the test by three pipes. start() forks, feeds the
 * input and keeps the read ends of the two output pipes; finish() empties both together until they
 * end, then reaps the child within the same deadline. The process id stays set until the child is
 * reaped, and that is how the destructor knows whether there is still something to kill.
 */
#include "lobby-cli/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads what is there; false once the pipe has reached its end.
bool drain(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<size_t>(n));
      continue;
    }
    return n < 0;  // 0: end; -1 (EAGAIN): nothing more for now
  }
}

}  // namespace

std::string cliBinaryPath() {
#ifdef LOBBY_CLI_BINARY
  return LOBBY_CLI_BINARY;
#else
  return "lobby-cli";
#endif
}

CliRun::~CliRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool CliRun::start(const std::vector<std::string>& args, const std::string& input) {
  // Close-on-exec leaves the child just the three copies that dup2 makes, which lack the flag. If
  // it kept the write end of its own input pipe, it would not see the end of its input.
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
    return false;
  }
  const std::string binary = cliBinaryPath();
  const pid_t child = ::fork();
  if (child < 0) return false;
  // If execv fails, the child leaves by _exit with 127, so a missing binary shows up as status
  // 127.
  if (child == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  // The input is small (a few commands), so it fits the pipe at once.
  if (!input.empty()) (void)!::write(inPipe[1], input.data(), input.size());
  ::close(inPipe[1]);
  // The parent has closed its write ends by now; otherwise these pipes would not reach their end
  // when the child exits.
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
  pid_ = child;
  return true;
}

CliResult CliRun::finish(int timeoutMs) {
  CliResult result;
  const auto start = Clock::now();
  bool outOpen = out_ >= 0, errOpen = err_ >= 0;
  while ((outOpen || errOpen) && msSince(start) < timeoutMs) {
    // poll skips negative descriptors, so a pipe that has ended no longer wakes the loop.
    pollfd waiting[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
    ::poll(waiting, 2, 50);
    if (outOpen) outOpen = drain(out_, result.out);
    if (errOpen) errOpen = drain(err_, result.err);
  }
  if (pid_ > 0) {
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by SIGTERM, signal 15, gives 143.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        break;
      }
      // At the deadline the status stays -1 and pid_ stays set, which leaves the kill to the
      // destructor.
      if (msSince(start) >= timeoutMs) break;
      ::usleep(10000);
    }
  }
  return result;
}

CliResult runCli(const std::vector<std::string>& args, const std::string& input, int timeoutMs) {
  CliRun run;
  if (!run.start(args, input)) return {};
  return run.finish(timeoutMs);
}
