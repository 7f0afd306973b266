// Reading another process's memory and CPU time from /proc: the server's
// cost under load.
//
// ServerProbe reads nothing when it has no process id (every value is 0
// then), so scenarios call it unconditionally. A process that cannot be
// read (gone, or not ours to read) makes a reading false.
//
// listenOverflows() reads the kernel's count of connections dropped
// because a listen queue was full (TcpExt ListenOverflows): one count for
// the whole machine, every listener of every process.
#pragma once

#include <cstdint>
#include <string>

namespace lobby_bench {

// False (count 0) when /proc/net/netstat cannot be read or lacks the count.
bool listenOverflows(uint64_t& count);

class ServerProbe {
 public:
  explicit ServerProbe(int pid) : pid_(pid) {}

  bool watching() const { return pid_ > 0; }
  // VmRSS of /proc/PID/status in KiB.
  bool residentKib(uint64_t& kib) const;
  // utime + stime of /proc/PID/stat, in clock ticks.
  bool cpuTicks(uint64_t& ticks) const;
  // sysconf(_SC_CLK_TCK): clock ticks per second.
  static double ticksPerSecond();

 private:
  bool readProcFile(const char* name, std::string& text) const;

  int pid_;
};

}  // namespace lobby_bench
