/*
 * Moves the calling process into a new network namespace and sets its loopback interface up,
 * keeping the outcome as one text. enterPrivateNetwork() overwrites that text on each path and
 * privateNetworkProblem() hands it out, so until the first has run the second gives the initial
 * message. Empty text means success.
 */
#include "inet/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string& problem() {
  static std::string text = "the private network was never entered";
  return text;
}

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A new namespace has lo, but down; "ip link set lo up" in one ioctl.
std::string bringLoopbackUp() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string result;
  if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
    result = failure("SIOCGIFFLAGS lo");
  } else {
    // SIOCSIFFLAGS replaces the whole set of flags, so the ones just read are kept and IFF_UP is
    // added.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) result = failure("SIOCSIFFLAGS lo");
  }
  ::close(probe);
  return result;
}

}  // namespace

void enterPrivateNetwork() {
  if (::geteuid() != 0) {
    problem() = "needs root to make a private network namespace";
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    problem() = failure("unshare(CLONE_NEWNET)");
    return;
  }
  problem() = bringLoopbackUp();
}

const std::string& privateNetworkProblem() { return problem(); }
