// BenchClient: one simulated client of the server, owned by the client
// thread (ClientDriver) that runs it and touched by that thread only.
//
//   Waiting -> Connecting -> Greeting -> Ready -> Leaving -> Closed
//
// Connecting: connect() issued, not completed. Greeting: connected, the
// adapter's greeting sent, its replies not all in. Ready: answered; from
// now on its messages go to the scenario's ClientLogic. Leaving: goodbye
// sent, waiting for the server to close. Any state may end in Closed.
#pragma once

#include <cstdint>

#include "common/byte_buffer.h"
#include "lobby-bench/wire_adapter.h"

namespace lobby_bench {

enum class ClientState : uint8_t { Waiting, Connecting, Greeting, Ready, Leaving, Closed };

struct BenchClient {
  uint32_t index = 0;    // the client's number in the run
  uint32_t address = 0;  // its source address, host byte order
  ClientRole role = ClientRole::Plain;
  ClientState state = ClientState::Waiting;
  int fd = -1;
  int awaitedReplies = 0;  // greeting replies still to come
  bool watchingWrite = false;
  ByteBuffer pending;  // the start of a message whose rest has not arrived
  ByteBuffer output;   // bytes the socket has not taken yet
};

}  // namespace lobby_bench
