// The rotated log's name: the time goes before the extension (and not into
// a folder's name), and a name already taken gets the next free suffix.
#include "report/log_rotation.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

namespace {

std::set<std::string> taken;

bool isTaken(const std::string& path) { return taken.count(path) != 0; }

}  // namespace

TEST(RotatedLogName, TimeGoesBeforeTheExtensionAndTakenNamesAreSkipped) {
  std::tm parts{};
  parts.tm_year = 127;
  parts.tm_mon = 0;
  parts.tm_mday = 2;
  parts.tm_hour = 22;
  parts.tm_min = 30;
  parts.tm_sec = 5;
  parts.tm_isdst = -1;
  const std::time_t moment = std::mktime(&parts);
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string expected;
  };
  const Case cases[] = {
      {"zorserver.log", {}, "zorserver-20270102-223005.log"},
      {"zorserver.log", {"zorserver-20270102-223005.log"}, "zorserver-20270102-223005-2.log"},
      {"zorserver.log",
       {"zorserver-20270102-223005.log", "zorserver-20270102-223005-2.log"},
       "zorserver-20270102-223005-3.log"},
      {"logs/zorserver", {}, "logs/zorserver-20270102-223005"},
      {"my.logs/zorserver", {}, "my.logs/zorserver-20270102-223005"},
      {"C:\\games\\v1.2\\zorserver.log", {}, "C:\\games\\v1.2\\zorserver-20270102-223005.log"},
      {".log", {}, ".log-20270102-223005"},
  };
  for (const Case& c : cases) {
    taken = c.taken;
    EXPECT_EQ(rotatedLogName(c.name, moment, isTaken), c.expected) << c.name;
  }
}
