#include "net/unix_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// True when a socket file at path answers nobody: a crashed server's.
bool staleSocketFile(const sockaddr_un& address) {
  struct stat info{};
  if (::lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  ::close(probe);
  return !answered && error == ECONNREFUSED;
}

}  // namespace

struct UnixListener::Platform {};

UnixListener::UnixListener() = default;

UnixListener::~UnixListener() { close(); }

std::string UnixListener::defaultPath(const std::string& socketName, uint16_t /*port*/) {
  const char* runtime = std::getenv("RUNTIME_DIRECTORY");
  std::string folder = runtime != nullptr ? std::string(runtime) : std::string();
  // Several runtime directories come separated by colons; the first is ours.
  folder = folder.substr(0, folder.find(':'));
  return folder.empty() ? socketName : folder + "/" + socketName;
}

std::string UnixListener::note() const { return {}; }

bool UnixListener::open(const std::string& path, std::string& reason) {
  close();
  sockaddr_un address;
  if (!fillAddress(path, address)) {
    reason = "the path is empty or longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes";
    return false;
  }
  if (staleSocketFile(address)) ::unlink(address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // The file is made with no permission for group and others, so no
  // other user can connect between bind and chmod.
  const mode_t oldMask = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int bindError = errno;
  ::umask(oldMask);
  if (!bound) {
    reason = bindError == EADDRINUSE ? "the path is in use (another server, or not a socket)" : std::strerror(bindError);
    ::close(fd);
    return false;
  }
  if (::chmod(address.sun_path, 0600) != 0 || ::listen(fd, 16) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    ::unlink(address.sun_path);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

int UnixListener::accept(int& errorNumber) {
  errorNumber = 0;
  if (fd_ < 0) return -1;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) errorNumber = errno;
  return client;
}

void UnixListener::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}
