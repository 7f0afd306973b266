// The Windows socket handle (SOCKET) behind the layer's int descriptors.
//
// The server keys its tables by int, as POSIX descriptors are. A SOCKET is
// a kernel handle, a small multiple of 4 in practice; one that does not fit
// an int is closed and counts as a failed call, so a descriptor never
// stands for two handles. Only the Windows files of the layer include this.
#pragma once

#include <winsock2.h>

#include <climits>

inline SOCKET toWinsock(int descriptor) {
  return descriptor < 0 ? INVALID_SOCKET : static_cast<SOCKET>(descriptor);
}

// The handle as a descriptor, or -1 (the handle closed) when there is
// none or it does not fit.
inline int fromWinsock(SOCKET handle) {
  if (handle == INVALID_SOCKET) return -1;
  if (handle > static_cast<SOCKET>(INT_MAX)) {
    ::closesocket(handle);
    ::WSASetLastError(WSAEMFILE);
    return -1;
  }
  return static_cast<int>(handle);
}

// A handle that came from this layer, and so fits an int, as a descriptor.
inline int fromWinsockUnchecked(SOCKET handle) { return static_cast<int>(handle); }
