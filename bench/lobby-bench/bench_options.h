// The command line of lobby-bench: which scenario runs against which kind
// of server, and its sizes.
//
//   lobby-bench SCENARIO [options]
//   SCENARIO: fanout | connect | burst | idle | gamefill | massleave
//
// parseBenchOptions() checks every value it reads; usageText() is what
// --help prints. The options are plain values owned by the caller.
#pragma once

#include <cstdint>
#include <string>

namespace lobby_bench {

// Handshakes in flight over all client threads unless --handshakes says
// otherwise: well under a listen backlog, so that thousands of clients
// connect quickly without the kernel dropping any.
constexpr uint32_t kDefaultHandshakesInFlight = 256;

enum class Scenario { Fanout, Connect, Burst, Idle, GameFill, MassLeave };
enum class Target { Lobby, Redis, Relay };

struct BenchOptions {
  Scenario scenario = Scenario::Fanout;
  Target target = Target::Lobby;
  uint16_t port = 0;
  int serverPid = 0;  // 0: no server process to read
  uint32_t clients = 100;
  uint32_t senders = 1;
  uint32_t size = 64;  // bytes of each chat payload
  uint64_t rate = 0;   // frames per second over all senders; 0: window mode
  uint32_t window = 16;
  uint32_t idleClients = 0;
  uint32_t gameSize = 255;    // massleave: players per game
  bool generalChat = false;  // fanout, lobby: the room is General_chat
  double duration = 5.0;
  double warmup = 1.0;
  uint32_t frames = 1000;
  uint32_t handshakes = kDefaultHandshakesInFlight;  // 0: no cap, every client at once
  uint32_t firstAddress = 0;  // host byte order
  uint32_t threads = 0;       // 0 until parsed: min(8, hardware threads)
  bool quiet = false;
};

enum class ParseResult { Run, Help, Bad };

// Fills options from argv; on Bad, problem is one line saying what is wrong.
ParseResult parseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& problem);

std::string usageText();

// Whether scenario speaks only the lobby protocol (games, goodbyes).
bool lobbyOnly(Scenario scenario);

// How many clients (each one socket and one source address) a run uses.
uint64_t clientsUsed(const BenchOptions& options);

const char* scenarioName(Scenario scenario);
const char* targetName(Target target);

}  // namespace lobby_bench
