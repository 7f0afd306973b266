// What the network manager tells the handler of a descriptor watched
// through NetManager::watchDescriptor(): a descriptor that is not a client
// connection (a pipe, a socket of its own) but is waited on by the same
// event loop; the handler runs from the loop, in selectPass(). Owners that
// can, watch theirs on the loop directly (EventLoop::watch()).
//
// Neither the manager nor the loop owns such a descriptor, or ever reads,
// writes or closes it; the handler does what its owner needs.
#pragma once

#include <functional>

struct DescriptorEvents {
  bool readable = false;  // watched for reading and ready (or in trouble)
  bool writable = false;  // watched for writing and ready (or in trouble)
  bool trouble = false;   // hang-up or error: the next read or write tells which
};

// Called on the server thread with the descriptor and what it is ready for.
// A handler may watch, change or unwatch any descriptor, its own included,
// may queue output to connections and may run passes of its own.
using DescriptorHandler = std::function<void(int descriptor, DescriptorEvents events)>;
