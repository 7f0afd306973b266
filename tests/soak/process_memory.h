// The memory of a running process as the kernel reports it in
// /proc/<pid>/status: the resident set now (VmRSS) and its peak (VmHWM).
#pragma once

#include <sys/types.h>

struct ProcessMemory {
  long residentKb = -1;  // VmRSS; -1 when it could not be read
  long peakKb = -1;      // VmHWM
};

ProcessMemory readProcessMemory(pid_t pid);
