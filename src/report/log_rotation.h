// The name a rotated log file is given by the reopen-log admin command:
// the log's name with the local time of the rotation before its
// extension, zorserver.log -> zorserver-20270102-223000.log, and -2, -3 ...
// after the time when that name is taken already (two rotations in one
// second). Both platforms rename the same way, so one test covers both.
#pragma once

#include <ctime>
#include <string>

// The first of those names for which exists() is false; costs one call of
// exists() per name tried.
std::string rotatedLogName(const std::string& name, std::time_t now, bool (*exists)(const std::string& path));
