#include "common/busy_flag.h"

#include <boost/thread/thread.hpp>

void BusyFlag::acquire() {
  while (held_.exchange(1, std::memory_order_acquire) != 0) {
    boost::this_thread::yield();
  }
}

void BusyFlag::release() { held_.store(0, std::memory_order_release); }
