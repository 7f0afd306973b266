// The memory of a running process as the kernel reports it in
// /proc/<pid>/status: the resident set now (VmRSS) and its peak (VmHWM),
// and the processor time it used (/proc/<pid>/stat), to tell when it has
// gone quiet.
#pragma once

#include <sys/types.h>

struct ProcessMemory {
  long residentKb = -1;  // VmRSS; -1 when it could not be read
  long peakKb = -1;      // VmHWM
};

ProcessMemory readProcessMemory(pid_t pid);
// Processor time the process has used so far, user and system together,
// in clock ticks; -1 when it cannot be read.
long processorTicks(pid_t pid);
