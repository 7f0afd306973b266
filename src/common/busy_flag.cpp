/*
 * Yields before each exchange, because acquire() has just failed one.
 */
#include "common/busy_flag.h"

#include <boost/thread/thread.hpp>

void BusyFlag::waitAndAcquire() {
  do {
    boost::this_thread::yield();
  } while (held_.exchange(1, std::memory_order_acquire) != 0);
}
