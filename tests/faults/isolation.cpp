#include "faults/isolation.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool isolatedProcess = false;

}  // namespace

bool isolateProcess() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  // A new network namespace starts with its loopback link down; the tests
  // that need no isolation talk over it too.
  const bool loopback = runCommand("ip link set lo up");
  // Mounts made here must not show up in the machine's namespace.
  isolatedProcess = loopback && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return isolatedProcess;
}

bool isolated() { return isolatedProcess; }

bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

bool runCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  return ::pclose(pipe) == 0;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  return runCommand(command, output) ? output : std::string();
}
