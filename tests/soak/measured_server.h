// What the process tests that measure a server share: the environment
// knobs that point them at another binary or change their sizes, and the
// open-file limit that hundreds of clients need.
#pragma once

#include <cstdint>
#include <string>

// The number in the environment variable name, or fallback when unset.
int64_t envNumber(const char* name, int64_t fallback);
// The text of the environment variable name, or fallback when unset or empty.
std::string envText(const char* name, const std::string& fallback);
// Raises this process's open-file limit to its hard limit.
void raiseOpenFileLimit();
