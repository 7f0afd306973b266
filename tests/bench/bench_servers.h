// The servers of the benchmark, started for tests as child processes
// (ServerProcess) in a folder of the test's: the minimal relay and
// redis-server. Each start returns the port the server listens on on
// 127.0.0.1, or 0 when it did not come up in time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/server_process.h"

// Paths of the binaries the tests were built with.
std::string minimalRelayPath();
std::string lobbyBenchPath();
// redis-server from PATH; empty when it is not installed.
std::string redisServerPath();

// minimal-relay on a port of its choosing ("listening on PORT").
uint16_t startRelay(ServerProcess& relay, const std::filesystem::path& folder);
// redis-server without persistence on a port that was free a moment ago;
// redis-server cannot choose its own port.
uint16_t startRedis(ServerProcess& redis, const std::filesystem::path& folder);
