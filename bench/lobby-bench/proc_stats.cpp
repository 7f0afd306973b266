/*
 * Takes its readings out of the text of /proc files. Each call opens its file anew and nothing is
 * kept between calls, so growth or a rate is the difference of two readings taken by the caller. A
 * reading sets its output to 0 before anything can fail, which leaves 0 behind on failure and when
 * no process is watched.
 */
#include "lobby-bench/proc_stats.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace lobby_bench {
namespace {

// utime and stime are the 14th and 15th fields of /proc/PID/stat; the
// fields after the command name (which may hold blanks and parentheses)
// start with the 3rd, the state.
constexpr int kUtimeFieldAfterName = 14 - 3;

bool readFile(const std::string& path, std::string& text) {
  std::ifstream file(path);
  if (!file) return false;
  std::ostringstream content;
  // Copies to the end of the stream and asks for no size first, as /proc files report a size of 0.
  content << file.rdbuf();
  text = content.str();
  return true;
}

// /proc/net/netstat holds pairs of lines: "TcpExt: Name1 Name2 ..." and
// then "TcpExt: value1 value2 ...".
constexpr const char* kNetstatPath = "/proc/net/netstat";
constexpr const char* kTcpExtPrefix = "TcpExt:";
constexpr const char* kListenOverflows = "ListenOverflows";

}  // namespace

bool listenOverflows(uint64_t& count) {
  count = 0;
  std::ifstream file(kNetstatPath);
  std::string names;
  std::string values;
  // Lines are taken two at a time, so names stay matched with their values even when a pair is
  // skipped.
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.rfind(kTcpExtPrefix, 0) != 0) continue;
    std::istringstream nameWords(names);
    std::istringstream valueWords(values);
    std::string name;
    std::string value;
    while (nameWords >> name && valueWords >> value) {
      if (name == kListenOverflows) {
        count = std::strtoull(value.c_str(), nullptr, 10);
        return true;
      }
    }
  }
  return false;
}

bool ServerProbe::readProcFile(const char* name, std::string& text) const {
  return readFile("/proc/" + std::to_string(pid_) + "/" + name, text);
}

bool ServerProbe::residentKib(uint64_t& kib) const {
  kib = 0;
  std::string status;
  if (!watching()) return true;
  if (!readProcFile("status", status)) return false;
  // The leading newline ties the match to the start of a line; strtoull then skips the blanks and
  // stops at the unit.
  const size_t at = status.find("\nVmRSS:");
  if (at == std::string::npos) return false;
  kib = std::strtoull(status.c_str() + at + std::strlen("\nVmRSS:"), nullptr, 10);
  return true;
}

bool ServerProbe::cpuTicks(uint64_t& ticks) const {
  ticks = 0;
  std::string stat;
  if (!watching()) return true;
  if (!readProcFile("stat", stat)) return false;
  // The last ')' ends the command name even if the name holds one: "7 (a) b) S 1" leaves " S 1".
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  // Eleven reads pass fields 3 to 13, so the next two are utime and stime.
  for (int i = 0; i < kUtimeFieldAfterName; ++i) fields >> field;
  uint64_t user = 0;
  uint64_t system = 0;
  if (!(fields >> user >> system)) return false;
  ticks = user + system;
  return true;
}

double ServerProbe::ticksPerSecond() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

}  // namespace lobby_bench
