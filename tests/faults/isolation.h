// The private namespaces the fault tests run in, so that they may bind
// port 80, add links and firewall rules and mount small file systems
// without touching the machine's own.
//
// main() calls isolateProcess() first, while the process still has one
// thread: as root it moves the process, and every process it starts later
// (the server binary, nginx), into a new network namespace with only the
// loopback link, up, and a new mount namespace whose mounts stay private.
// Each CTest test runs in a process of its own, so each gets fresh ones.
// Tests that need them skip unless isolated().
#pragma once

#include <string>

// False when not root or when the kernel refuses the namespaces.
bool isolateProcess();
bool isolated();
inline constexpr char kNeedsIsolation[] = "needs root for private network and mount namespaces";

// Runs command through the shell; true when it exits with status 0.
bool runCommand(const std::string& command);
// Runs command through the shell with its standard output and error
// collected in output; true when it exits with status 0.
bool runCommand(const std::string& command, std::string& output);
// The standard output of command, or empty text when it fails.
std::string commandOutput(const std::string& command);
