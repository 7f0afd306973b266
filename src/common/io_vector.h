// iovec, the (base, length) pair of a gathered send: POSIX's own where the
// system has <sys/uio.h>; elsewhere the same two fields, which the Windows
// socket calls turn into WSABUFs.
#pragma once

#ifdef _WIN32
#include <cstddef>

struct iovec {
  void* iov_base;
  size_t iov_len;
};
#else
#include <sys/uio.h>
#endif
