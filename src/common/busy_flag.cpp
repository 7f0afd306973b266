/*
 * Waits for a held flag, yielding before each new try.
 */
#include "common/busy_flag.h"

#include "common/worker_thread.h"

void BusyFlag::waitAndAcquire() {
  do {
    yieldThread();
  } while (held_.exchange(1, std::memory_order_acquire) != 0);
}
