// The log file on Windows: the C runtime's append and text modes (CR LF
// line ends), not inherited. The standard three descriptors are the
// runtime's own and never handed out here.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "report/log_file.h"

FILE* openAppending(const char* name, bool truncate) {
  const int flags = _O_WRONLY | _O_CREAT | _O_APPEND | _O_TEXT | _O_NOINHERIT | (truncate ? _O_TRUNC : 0);
  const int fd = ::_open(name, flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* file = ::_fdopen(fd, "a");
  if (file == nullptr) ::_close(fd);
  return file;
}
