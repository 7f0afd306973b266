// NameResolver: finds the first IPv4 address of a host name without making
// the server thread wait for the name service.
//
// A look-up is started with lookUp() and answered later, on the server
// thread, from a timer or handler of the loop it was given: never from
// within lookUp() itself. The caller owns the NameLookup it gets back; the
// answer runs at most once, and never after the caller destroyed it, so
// abandoning a look-up (a time-out, a stop) is destroying it. The resolver
// bounds nothing itself: the caller's own timer says how long it waits.
//
// ThreadedNameResolver (threaded_name_resolver.h) is the server's; tests
// hand the master-list exchange one of their own that answers when they
// say. Single thread, apart from what an implementation keeps to itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/socket_address.h"

class EventLoop;

// One look-up in progress; destroying it abandons it.
class NameLookup {
 public:
  virtual ~NameLookup() = default;
};

class NameResolver {
 public:
  // found: host has an IPv4 address, and address is its first one.
  using Answer = std::function<void(bool found, in_addr address)>;

  virtual ~NameResolver() = default;

  // Starts looking host (a name or dotted decimal text) up; answer runs on
  // loop's thread once it is known. Never null.
  virtual std::unique_ptr<NameLookup> lookUp(const std::string& host, EventLoop& loop, Answer answer) = 0;
};
