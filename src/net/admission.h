// Admission: the rules an accepted client must pass before it becomes a
// connection, in this order:
//   1. the owner's check (the operator's bans), setCheck();
//   2. the share of its /24 block (INET mode), setConnectionsPer24();
//   3. the connection limit, or else the slot of a client that SlotReclaim
//      names (a long-unconfirmed or long-idle one), which is closed;
//   4. one connection per address (closed records not yet purged count:
//      their loss has not been reported yet).
// Each refusal is one line under the client log's limit and one count.
//
// The network manager owns it, asks it once per accepted client and adds
// or closes that client as it says. Admission reads the manager's table
// through its public look-ups (records per address and per block, the
// connection count and limit) and removes only the client it displaces.
// O(1) per accept, plus the reclaim's look at its queues on a full server.
// Single thread.
#pragma once

#include <cstdint>
#include <functional>

#include "common/socket_address.h"

class NetManager;
class SlotReclaim;
struct NetCounters;

class Admission {
 public:
  Admission(NetManager& net, SlotReclaim& reclaim, NetCounters& counters)
      : net_(net), reclaim_(reclaim), counters_(counters) {}

  // A rule the owner's clients must pass first, called with the peer's id
  // (ipv4Id); empty: every client passes. O(the rule) per accept.
  void setCheck(std::function<bool(uint32_t peerId)> check) { check_ = std::move(check); }
  // Clients admitted at most from one /24 block; 0: no limit.
  void setConnectionsPer24(int64_t limit) { connectionsPer24_ = limit; }
  int64_t connectionsPer24() const { return connectionsPer24_; }

  // Whether peer may be added now; a refusal is logged and counted, and
  // the caller closes the socket. May close the connection whose slot it
  // gives to peer.
  bool admits(const sockaddr_in& peer);

 private:
  bool refusedForItsBlock(const sockaddr_in& peer);
  // Closes the client SlotReclaim names for peer; false when there is none.
  bool takeSlotFor(const sockaddr_in& peer);

  NetManager& net_;
  SlotReclaim& reclaim_;
  NetCounters& counters_;
  std::function<bool(uint32_t)> check_;
  int64_t connectionsPer24_ = 0;
};
