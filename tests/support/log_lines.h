// Reading a test's zorserver.log back: its lines without the time stamp,
// e.g. "net w Only one connection per ip", so tests compare whole lines.
// Header-only, so test targets that do not link the end-to-end support
// library can use it too. The caller flushes the log first.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> loggedLines(const std::filesystem::path& log) {
  std::ifstream file(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    // "hh:mm:ss " comes first on every line; the banner lines lack it.
    if (line.size() > 9 && line[2] == ':' && line[5] == ':') lines.push_back(line.substr(9));
  }
  return lines;
}

inline int countLogged(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines) count += line == text ? 1 : 0;
  return count;
}
