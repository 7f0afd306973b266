// iovec, the (base, length) pair of a gathered send: POSIX's own where the
// system has <sys/uio.h>; elsewhere the same two fields, which the Windows
// socket calls turn into WSABUFs; and how many of them one send takes.
#pragma once

#include <cstddef>

#ifdef _WIN32

struct iovec {
  void* iov_base;
  size_t iov_len;
};
#else
#include <sys/uio.h>

#include <climits>
#endif

// The most pieces one gathered send takes. A pass of a full game (256
// players, each sender's turn one shared run, an own run of notices
// between two of them at most) queues up to this many for a member, so
// that it leaves in one send and wakes the member once; 8 KiB of vectors.
constexpr size_t kMaxGatheredPieces = 512;
#ifdef IOV_MAX
static_assert(kMaxGatheredPieces <= IOV_MAX, "one sendmsg() takes every piece");
#endif
