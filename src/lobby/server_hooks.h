// ServerHooks: what the server thread tells an observer of its life (the
// process's service monitor: metrics, systemd): the lobby is open, a pass
// has ended, the loop has ended, a master-list exchange outside the loop
// is still being waited for. Each is called on the server thread, when
// set, and must be quick: passed() runs after every pass.
#pragma once

#include <cstdint>
#include <functional>

struct ServerHooks {
  // After openLobby() succeeded: the listener is open and, in INET mode,
  // the first registration done.
  std::function<void()> opened;
  // After each completed pass, with its duration (network wait included).
  std::function<void(int64_t passMicros)> passed;
  // When the loop has ended, before the lobby is brought down.
  std::function<void()> stopping;
  // After each network pass that the first registration or the
  // unregistration at the stop drives outside the loop (a few a second).
  std::function<void()> waiting;
};
