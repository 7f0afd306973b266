/*
 * Picks two sizes out of a process's status text; a value that is not found keeps its default.
 */
#include "soak/process_memory.h"

#include <fstream>
#include <string>

ProcessMemory readProcessMemory(pid_t pid) {
  ProcessMemory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> memory.residentKb;
    } else if (key == "VmHWM:") {
      status >> memory.peakKb;
    }
    // Drops the rest of the line, so that the next word read is a key.
    status.ignore(1 << 16, '\n');
  }
  return memory;
}
