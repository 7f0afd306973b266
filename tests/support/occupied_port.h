// OccupiedPort: a TCP port that another socket already listens on (any
// address, a port of the kernel's choice), so that a server told to listen
// there cannot bind it, SO_REUSEADDR or not. Closed with the object.
#pragma once

#include <cstdint>

class OccupiedPort {
 public:
  OccupiedPort();
  ~OccupiedPort();
  OccupiedPort(const OccupiedPort&) = delete;
  OccupiedPort& operator=(const OccupiedPort&) = delete;

  // 0 when no listener could be opened.
  uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};
