// Drives a network manager's passes (wait, read, write) until a condition
// holds, as the server does while it waits for a master-list exchange.
// Header-only.
#pragma once

#include <functional>

#include "net/net_manager.h"

// Runs passes until done() holds, calling eachPass (when given) after each;
// false when it did not within maxPasses (each waits at most 100 ms).
inline bool passUntil(NetManager& net, const std::function<bool()>& done, int maxPasses = 400,
                      const std::function<void()>& eachPass = {}) {
  for (int pass = 0; pass < maxPasses; ++pass) {
    if (done()) return true;
    net.selectPass(1000);
    net.readPass();
    net.writePass();
    if (eachPass) eachPass();
  }
  return done();
}
