/*
 * Finds the benchmark's binaries and brings up the relay or redis-server as a child process. Both
 * starters return a port only after the server's own output says it is ready, and 0 on failure.
 * They learn the port in opposite ways: the relay picks one and prints it, while redis-server is
 * told one that was found free beforehand.
 */
#include "bench/bench_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

// A port of 127.0.0.1 that nothing listens on now: bound to port 0 and
// given back. Another process may take it before the caller does; the
// tests accept that small race.
uint16_t freePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  // Binding to port 0 makes the kernel pick a port, and getsockname then tells which; if either
  // call fails, port stays 0.
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(probe);
  return port;
}

}  // namespace

std::string minimalRelayPath() { return MINIMAL_RELAY_BINARY; }

std::string lobbyBenchPath() { return LOBBY_BENCH_BINARY; }

std::string redisServerPath() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/usr/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/redis-server";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

uint16_t startRelay(ServerProcess& relay, const std::filesystem::path& folder) {
  if (!relay.start(folder, {"0"}, minimalRelayPath())) return 0;
  // The words can arrive before all the digits do, so a line end is awaited too; reading "40" of
  // "4077" would give a wrong port.
  if (!relay.waitForOutput("listening on ") || !relay.waitForOutput("\n", 1000)) return 0;
  std::smatch match;
  const std::regex line("listening on ([0-9]+)");
  if (!std::regex_search(relay.output(), match, line)) return 0;
  return static_cast<uint16_t>(std::stoi(match[1]));
}

uint16_t startRedis(ServerProcess& redis, const std::filesystem::path& folder) {
  const uint16_t port = freePort();
  if (port == 0) return 0;
  // It must stay in the foreground, or the process that the caller watches and stops would not be
  // the one that serves.
  const std::vector<std::string> args = {"--bind", "127.0.0.1", "--port", std::to_string(port),
                                         "--save", "", "--appendonly", "no", "--daemonize", "no",
                                         "--protected-mode", "no"};
  if (!redis.start(folder, args, redisServerPath())) return 0;
  return redis.waitForOutput("Ready to accept connections") ? port : 0;
}
