// SmallDisk: a small tmpfs mounted on a folder of the test's, which the
// test can fill to the last byte and free again, for faults of a full file
// system. Needs the private mount namespace of isolation.h. The destructor
// unmounts it, with everything on it.
#pragma once

#include <cstddef>
#include <filesystem>

class SmallDisk {
 public:
  // Big enough for zor.ini and the first lines of a log, small enough to
  // fill in a moment.
  static constexpr size_t kSizeBytes = 256 * 1024;

  // Mounts on folder, which must exist and be empty.
  explicit SmallDisk(std::filesystem::path folder);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  // Writes a filler file until the file system refuses more (ENOSPC); true
  // when it did. Pages that files already hold may still take a few bytes
  // each: tmpfs counts whole pages.
  bool fill();
  // Removes the filler file again.
  void release();

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};
