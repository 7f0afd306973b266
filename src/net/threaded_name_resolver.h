// ThreadedNameResolver: the server's NameResolver. Each look-up of a name
// runs getaddrinfo (resolveIpv4) on a thread of its own, so a name service
// that takes seconds, or never answers, stalls only that thread.
//
// The thread owns nothing of the server's: it shares with the look-up one
// small result (a mutex, a done flag and the address) and nothing else.
// The look-up fetches that result with a short timer of its loop, every
// kPollIntervalMs while the thread works. An abandoned look-up cancels its
// timer and drops its share; the thread is detached, ends on its own when
// getaddrinfo returns, and then frees the result as its last owner, so a
// stop never waits for it. A dotted address needs no name service: it is
// answered by a timer due at once, with no thread.
//
// The answer comes by timer rather than by a wake-up descriptor: a look-up
// happens a few times an hour, so a poll of a few milliseconds' delay costs
// nothing, and the loop needs no descriptor and no code per platform for it.
// Owned by whoever uses it (the ServerManager); it keeps no state between
// look-ups, and a look-up may outlive it.
#pragma once

#include <cstdint>

#include "net/name_resolver.h"

class ThreadedNameResolver final : public NameResolver {
 public:
  // How often a look-up asks whether its thread is done: short against
  // the look-up's own time-out, long against a pass.
  static constexpr int64_t kPollIntervalMs = 20;

  std::unique_ptr<NameLookup> lookUp(const std::string& host, EventLoop& loop, Answer answer) override;
};
