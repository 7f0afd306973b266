// The log file on POSIX: O_APPEND, close-on-exec, and a descriptor above
// the standard three.
#include <fcntl.h>
#include <unistd.h>

#include "report/log_file.h"

// The descriptor is kept above the standard three: a process started with
// its standard output closed would otherwise log into its console's slot.
FILE* openAppending(const char* name, bool truncate) {
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = ::open(name, flags, 0666);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = high;
  }
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}
