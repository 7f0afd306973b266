/*
 * Mounts a size-limited tmpfs for the object's lifetime and uses up its space with one filler
 * file, which release() deletes to free it again.
 */
#include "faults/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr char kFillerName[] = "filler";
constexpr size_t kFillChunkBytes = 4096;

}  // namespace

SmallDisk::SmallDisk(std::filesystem::path folder) : path_(std::move(folder)) {
  const std::string options = "size=" + std::to_string(kSizeBytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // Detaching works even while files there are still open; a plain unmount would fail with EBUSY.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
  const int fd = ::open((path_ / kFillerName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // With no room even to create the filler, the disk already counts as full.
  if (fd < 0) return errno == ENOSPC;
  const std::vector<char> chunk(kFillChunkBytes, 'x');
  // Ends because the disk is small; a short write is followed by ENOSPC.
  ssize_t written = 0;
  while ((written = ::write(fd, chunk.data(), chunk.size())) > 0) {
  }
  const bool full = written < 0 && errno == ENOSPC;
  ::close(fd);
  return full;
}

void SmallDisk::release() { ::unlink((path_ / kFillerName).c_str()); }
