#include "faults/peer_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "faults/isolation.h"
#include "support/test_client.h"

namespace {

// The holder child gets this long to make its namespace.
constexpr int kHolderStartMs = 5000;
constexpr char kTable[] = "ip lobby_faults";

}  // namespace

PeerNetwork::PeerNetwork() {
  ownNamespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (ownNamespace_ < 0 || !startHolder()) return;
  const std::string holder = std::to_string(holder_);
  std::string peerSetUp = "nsenter --net=/proc/" + holder + "/ns/net sh -c 'ip link set lo up";
  for (const char* address : kPeerAddresses) peerSetUp += std::string(" && ip addr add ") + address + "/24 dev fz1";
  peerSetUp += " && ip link set fz1 up'";
  peerCommand_ = "nsenter --net=/proc/" + holder + "/ns/net ";
  const std::string nft = peerCommand_ + "nft add ";
  const std::string table = kTable;
  ready_ = runCommand("ip link add fz0 type veth peer name fz1 netns " + holder) &&
           runCommand(std::string("ip addr add ") + kServerAddress + "/24 dev fz0") &&
           runCommand("ip link set fz0 up") && runCommand(peerSetUp) && runCommand(nft + "table " + table) &&
           runCommand(nft + "chain " + table + " input '{ type filter hook input priority 0; }'") &&
           runCommand(nft + "chain " + table + " output '{ type filter hook output priority 0; }'");
}

PeerNetwork::~PeerNetwork() {
  // The rules go with the peer namespace.
  runCommand("ip link del fz0 2>/dev/null");
  if (holder_ > 0) {
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }
  if (peerNamespace_ >= 0) ::close(peerNamespace_);
  if (ownNamespace_ >= 0) ::close(ownNamespace_);
}

bool PeerNetwork::startHolder() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  holder_ = ::fork();
  if (holder_ == 0) {
    // Only system calls from here on: the child of a test process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char made = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    (void)!::write(ends[1], &made, 1);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  char made = 0;
  pollfd waiting{ends[0], POLLIN, 0};
  const bool told = holder_ > 0 && ::poll(&waiting, 1, kHolderStartMs) > 0 && ::read(ends[0], &made, 1) == 1;
  ::close(ends[0]);
  if (!told || made != 1) return false;
  peerNamespace_ = ::open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  return peerNamespace_ >= 0;
}

bool PeerNetwork::enter(int namespaceFd) { return ::setns(namespaceFd, CLONE_NEWNET) == 0; }

bool PeerNetwork::connect(TestClient& client, uint16_t port) {
  if (!ready_ || !enter(peerNamespace_)) return false;
  const bool connected = client.connect(port, kServerAddress);
  // Back, or every later socket of this thread would be made over there.
  return enter(ownNamespace_) && connected;
}

bool PeerNetwork::cutFlow(const TestClient& client) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (client.fd() < 0 || ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return false;
  }
  // On the client's side: what the server sends leaves its host and is
  // lost on the way, as on a dead network, so the server's kernel goes on
  // retransmitting and probing; the client's kernel neither sees nor
  // answers any of it.
  const std::string rule = peerCommand_ + "nft add rule " + kTable;
  const std::string port = std::to_string(ntohs(local.sin_port));
  const std::string server = kServerAddress;
  return runCommand(rule + " input ip saddr " + server + " tcp dport " + port + " drop") &&
         runCommand(rule + " output ip daddr " + server + " tcp sport " + port + " drop");
}
