// replaceFile on Windows: a temporary sibling written in the C runtime's
// text mode (CR LF line ends), committed to disk, then moved over the old
// file with MoveFileEx, which replaces it in one step.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "config/replace_file.h"

namespace {

// Temporary names carry the process id and a counter, so they clash only
// with leftovers of an earlier process that had the same id and was killed.
constexpr unsigned kTemporaryNameAttempts = 100;

int openTemporary(const std::string& path, std::string& temporaryPath) {
  static std::atomic<unsigned> counter{0};
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporaryPath = path + ".tmp." + std::to_string(::_getpid()) + "." + std::to_string(counter++);
    const int fd = ::_open(temporaryPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto count = static_cast<unsigned>(content.size() < INT_MAX ? content.size() : INT_MAX);
    const int written = ::_write(fd, content.data(), count);
    if (written <= 0) return false;
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view content) {
  std::string temporaryPath;
  const int fd = openTemporary(path, temporaryPath);
  if (fd < 0) return false;
  bool written = writeAll(fd, content) && ::_commit(fd) == 0;
  written = ::_close(fd) == 0 && written;
  if (written && ::MoveFileExA(temporaryPath.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  ::_unlink(temporaryPath.c_str());
  return false;
}
