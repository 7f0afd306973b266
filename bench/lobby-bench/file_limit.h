// The tool's own limit on open files. Ten thousand clients are ten thousand
// sockets, past the usual soft limit of 1024, so the soft limit is raised to
// the hard one at start.
#pragma once

#include <cstdint>

namespace lobby_bench {

// Raises RLIMIT_NOFILE's soft limit to its hard limit; returns the limit now
// in force (0 when it cannot be read).
uint64_t raiseOpenFileLimit();

}  // namespace lobby_bench
