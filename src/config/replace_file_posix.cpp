// replaceFile on POSIX: a temporary sibling, fsync and rename(2).
#include "config/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Temporary names carry the process id and a counter, so they clash only
// with leftovers of an earlier process that had the same id and was killed.
constexpr unsigned kTemporaryNameAttempts = 100;

// Creates path's temporary sibling with the permission bits a new file
// would get (0666 less the umask); -1 when no name could be created.
int openTemporary(const std::string& path, std::string& temporaryPath) {
  static std::atomic<unsigned> counter{0};
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporaryPath = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The file that path names: the target of a symbolic link, so that a link
// (a zor.ini shared with the game client's folder, say) stays a link and
// the file it points to is the one replaced.
std::string fileBehind(const std::string& path) {
  struct stat entry;
  char resolved[PATH_MAX];
  if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) && realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

}  // namespace

bool replaceFile(const std::string& name, std::string_view content) {
  const std::string path = fileBehind(name);
  std::string temporaryPath;
  const int fd = openTemporary(path, temporaryPath);
  if (fd < 0) {
    return false;
  }
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
  }
  bool written = writeAll(fd, content) && fsync(fd) == 0;
  // A failed close may mean the data never reached the disk.
  written = close(fd) == 0 && written;
  if (written && std::rename(temporaryPath.c_str(), path.c_str()) == 0) {
    return true;
  }
  unlink(temporaryPath.c_str());
  return false;
}
