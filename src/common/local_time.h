// The calendar time of a moment, local or UTC, and back, through the
// platform's thread-safe calls (localtime_r, gmtime_r and timegm on POSIX;
// localtime_s, gmtime_s and _mkgmtime on Windows): both threads of the
// server may convert at once.
#pragma once

#include <ctime>

inline std::tm localTimeOf(std::time_t moment) {
  std::tm parts{};
#ifdef _WIN32
  ::localtime_s(&parts, &moment);
#else
  ::localtime_r(&moment, &parts);
#endif
  return parts;
}

inline std::tm utcTimeOf(std::time_t moment) {
  std::tm parts{};
#ifdef _WIN32
  ::gmtime_s(&parts, &moment);
#else
  ::gmtime_r(&moment, &parts);
#endif
  return parts;
}

// The moment of a UTC calendar time (the inverse of utcTimeOf()).
inline std::time_t utcMomentOf(std::tm parts) {
#ifdef _WIN32
  return ::_mkgmtime(&parts);
#else
  return ::timegm(&parts);
#endif
}
