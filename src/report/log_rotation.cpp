#include "report/log_rotation.h"

#include "common/local_time.h"

namespace {

// Rotations in one second beyond this many reuse the last name tried:
// the rename then fails and the log stays where it is.
constexpr int kMaxNamesPerSecond = 100;

}  // namespace

std::string rotatedLogName(const std::string& name, std::time_t now, bool (*exists)(const std::string& path)) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  const std::tm parts = localTimeOf(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &parts);
  std::string candidate = stem + stamp + extension;
  for (int count = 2; count <= kMaxNamesPerSecond && exists(candidate); ++count) {
    candidate = stem + stamp + "-" + std::to_string(count) + extension;
  }
  return candidate;
}
