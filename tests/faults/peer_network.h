// PeerNetwork: a second network namespace for test clients, joined to the
// test's own namespace (where the server runs) by a veth pair, so that a
// client can lose its network while the server stays up.
//
//   test namespace: fz0, kServerAddress ---- veth ---- fz1, 10.77.0.2 and
//   10.77.0.3: the peer namespace, held by a child process of the fixture
//
// A client's socket is made inside the peer namespace (the calling thread
// switches over for the socket's creation and connect only) and then used
// from the test as any other. cutFlow() drops every packet of one
// connection in both directions with nftables on the client's side: the
// client neither closes nor resets nor answers, as when its network is
// gone; new connections from the same address still pass. Needs the
// private namespaces of isolation.h; the destructor removes the link and
// the child, and with it the rules.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class TestClient;

class PeerNetwork {
 public:
  static constexpr char kServerAddress[] = "10.77.0.1";
  // Addresses a client of the peer namespace may bind.
  static constexpr const char* kPeerAddresses[] = {"10.77.0.2", "10.77.0.3"};

  PeerNetwork();
  ~PeerNetwork();
  PeerNetwork(const PeerNetwork&) = delete;
  PeerNetwork& operator=(const PeerNetwork&) = delete;

  // False when any step of the set-up failed.
  bool ready() const { return ready_; }
  // Connects client (bound to one of kPeerAddresses) from inside the peer
  // namespace to the server's port at kServerAddress.
  bool connect(TestClient& client, uint16_t port);
  // Drops client's connection silently from now on.
  bool cutFlow(const TestClient& client);

 private:
  bool startHolder();
  bool enter(int namespaceFd);

  pid_t holder_ = -1;
  // Prefix that runs a command in the peer namespace.
  std::string peerCommand_;
  int ownNamespace_ = -1;
  int peerNamespace_ = -1;
  bool ready_ = false;
};
