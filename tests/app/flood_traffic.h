// The two ends of a flood for process tests: a sender that pushes an
// endless repetition of one frame as fast as its socket takes it, and a
// reader that takes everything that has arrived, counting it. Neither
// blocks, so one test thread can drive many of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/test_client.h"

// Sends as much of an endless repetition of frame as the socket takes now;
// offset is where the next send goes on inside frame. Returns bytes sent.
uint64_t sendWhatFits(int fd, const Bytes& frame, size_t& offset);

// Reads and throws away what fd holds now. Returns the bytes read, or -1
// once the peer has closed the connection (or it failed).
int64_t readAvailable(int fd);
