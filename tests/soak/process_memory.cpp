#include "soak/process_memory.h"

#include <fstream>
#include <iterator>
#include <sstream>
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

long processorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name may hold blanks; the fields after it are plain. After the
  // name, state is field 3, user time 14 and system time 15.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  for (int number = 3; number < 14 && fields >> field; ++number) {
  }
  long user = -1;
  long system = -1;
  fields >> user >> system;
  return user < 0 || system < 0 ? -1 : user + system;
}
