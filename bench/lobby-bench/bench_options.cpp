#include "lobby-bench/bench_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <thread>

#include "common/frame.h"
#include "lobby-bench/client_addresses.h"

namespace lobby_bench {
namespace {

// A chat payload carries its send time (8 bytes) and its sender and
// sequence number (4 + 4 bytes).
constexpr uint32_t kMinPayloadBytes = 16;
// More client threads than this only add contention on a loopback run.
constexpr uint32_t kDefaultMaxThreads = 8;
// Bounds a typed --threads; the default is held to the smaller kDefaultMaxThreads.
constexpr uint32_t kMaxThreads = 256;
// The tool's sockets must fit a file-descriptor table; the hard limit is
// checked at start, this bounds a typing error.
constexpr uint64_t kMaxClients = 1'000'000;
// One day, 86400 seconds, the upper bound for --duration and --warmup alike.
constexpr double kMaxSeconds = 24 * 3600;
// The lobby's games hold at most 256 players.
constexpr uint64_t kMaxGameSize = 256;
// Shown when the scenario is absent or unknown. Kept by hand, so a new scenario goes here, in
// readScenario, in scenarioName and in usageText.
constexpr const char* kScenarioList = "fanout, connect, burst, idle, gamefill or massleave";
// Goes through parseFirstAddress just like a typed address, so it must keep the same rules.
constexpr const char* kDefaultFirstAddress = "127.1.0.1";

// A cursor over argv. It starts at 2, behind the program name and the scenario, and rests on the
// last word used: the loop in parseBenchOptions steps to the next option. problem refers to the
// caller's string, so a message written here reaches the caller directly.
struct Reader {
  int argc;
  char** argv;
  int at = 2;
  std::string& problem;

  // The value of the option at argv[at]: the text after '=' or the next word.
  bool value(std::string_view option, std::string_view& text) {
    // "--port=7000" gives "7000" and leaves at where it is. "--port=" gives an empty text, which
    // the number readers refuse.
    const std::string_view word = argv[at];
    const size_t equals = word.find('=');
    if (equals != std::string_view::npos) {
      text = word.substr(equals + 1);
      return true;
    }
    // The next word is taken whatever it looks like: in "--port --quiet" the value is "--quiet",
    // and the number check then refuses it.
    if (at + 1 >= argc) {
      problem = std::string(option) + " needs a value";
      return false;
    }
    // Moves onto the value, so that the loop's own step passes it and does not read it as an
    // option.
    text = argv[++at];
    return true;
  }
};

// Parses into 64 bits and narrows only after the range check: 70000 for a port is refused, where
// an early cast to 16 bits would have made it 4464. The final cast is unchecked, so low to high
// must lie inside T. out keeps its old value on failure.
template <typename T>
bool readInteger(std::string_view option, std::string_view text, uint64_t low, uint64_t high, T& out,
                 std::string& problem) {
  uint64_t value = 0;
  // from_chars accepts no leading space or sign here and reports a number too big for 64 bits. It
  // stops at the first foreign character, so end must reach the end of the text: "64k" stops at
  // the k and is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    problem = std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not \"" + std::string(text) + "\"";
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

bool readSeconds(std::string_view option, std::string_view text, double low, double& out, std::string& problem) {
  double value = 0;
  // from_chars also accepts "inf" and "nan". A NaN would slip past both range comparisons, since
  // each is false for it, hence the isfinite test.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < low ||
      value > kMaxSeconds) {
    problem = std::string(option) + " takes seconds (" + (low > 0 ? "above 0" : "0 or more") + "), not \"" +
              std::string(text) + "\"";
    return false;
  }
  out = value;
  return true;
}

// Matches whole words in lower case and leaves scenario alone when nothing matches; the caller
// writes the message.
bool readScenario(std::string_view word, Scenario& scenario) {
  if (word == "fanout") scenario = Scenario::Fanout;
  else if (word == "connect") scenario = Scenario::Connect;
  else if (word == "burst") scenario = Scenario::Burst;
  else if (word == "idle") scenario = Scenario::Idle;
  else if (word == "gamefill") scenario = Scenario::GameFill;
  else if (word == "massleave") scenario = Scenario::MassLeave;
  else return false;
  return true;
}

bool readTarget(std::string_view word, Target& target) {
  if (word == "lobby") target = Target::Lobby;
  else if (word == "redis") target = Target::Redis;
  else if (word == "relay") target = Target::Relay;
  else return false;
  return true;
}

bool readOption(Reader& reader, BenchOptions& options, bool& sawPort, std::string& firstAddress) {
  std::string_view word = reader.argv[reader.at];
  const std::string_view name = word.substr(0, word.find('='));
  std::string& problem = reader.problem;
  std::string_view text;
  if (name == "--quiet" || name == "--general-chat") {
    (name == "--quiet" ? options.quiet : options.generalChat) = true;
    return true;
  }
  if (!reader.value(name, text)) return false;
  if (name == "--target") {
    if (readTarget(text, options.target)) return true;
    problem = "--target is lobby, redis or relay, not \"" + std::string(text) + "\"";
    return false;
  }
  if (name == "--port") return sawPort = readInteger(name, text, 1, 65535, options.port, problem);
  if (name == "--server-pid") return readInteger(name, text, 1, INT32_MAX, options.serverPid, problem);
  if (name == "--clients") return readInteger(name, text, 1, kMaxClients, options.clients, problem);
  if (name == "--senders") return readInteger(name, text, 1, kMaxClients, options.senders, problem);
  if (name == "--size") return readInteger(name, text, kMinPayloadBytes, kMaxPayloadBytes, options.size, problem);
  if (name == "--rate") return readInteger(name, text, 1, UINT32_MAX, options.rate, problem);
  if (name == "--window") return readInteger(name, text, 1, 1'000'000, options.window, problem);
  if (name == "--idle-clients") return readInteger(name, text, 0, kMaxClients, options.idleClients, problem);
  if (name == "--duration") return readSeconds(name, text, 0.001, options.duration, problem);
  if (name == "--warmup") return readSeconds(name, text, 0, options.warmup, problem);
  if (name == "--game-size") return readInteger(name, text, 2, kMaxGameSize, options.gameSize, problem);
  if (name == "--frames") return readInteger(name, text, 1, 10'000'000, options.frames, problem);
  if (name == "--handshakes") return readInteger(name, text, 0, kMaxClients, options.handshakes, problem);
  if (name == "--threads") return readInteger(name, text, 1, kMaxThreads, options.threads, problem);
  if (name == "--first-address") {
    firstAddress = text;
    return true;
  }
  problem = "unknown option " + std::string(name);
  return false;
}

// Checks the rules that span options and reports the first one broken. REQUIRES:
// options.firstAddress already parsed, since the address range is counted from it.
bool checkTogether(const BenchOptions& options, std::string& problem) {
  // Redis is exempt because its senders are connections of their own beside the receivers: one
  // receiver is enough there, and senders may outnumber clients.
  if (options.scenario == Scenario::Fanout && options.target != Target::Redis) {
    if (options.clients < 2) {
      problem = "fanout needs --clients 2 or more: a sender and a receiver";
      return false;
    }
    if (options.senders > options.clients) {
      problem = "--senders is at most --clients: the senders are members of the room";
      return false;
    }
  }
  if (lobbyOnly(options.scenario) && options.target != Target::Lobby) {
    problem = std::string(scenarioName(options.scenario)) + " speaks only the lobby protocol: --target lobby";
    return false;
  }
  if (options.scenario == Scenario::GameFill && options.clients < 2) {
    problem = "gamefill needs --clients 2 or more: a creator and a joiner";
    return false;
  }
  if (options.generalChat && options.idleClients > 0) {
    problem = "--general-chat takes no --idle-clients: every client is in General_chat";
    return false;
  }
  // The count is tested in 64 bits first, so the cast to 32 bits cannot drop anything. Both the
  // start address and the count decide whether the run fits.
  const uint64_t used = clientsUsed(options);
  if (used > UINT32_MAX || !addressesFit(options.firstAddress, static_cast<uint32_t>(used))) {
    problem = "the clients' addresses run past 127.255.255.254; lower --first-address or the counts";
    return false;
  }
  return true;
}

}  // namespace

ParseResult parseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& problem) {
  // Help is looked for before anything is judged, so it wins even on a line with errors in it or
  // where a scenario is absent.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") return ParseResult::Help;
  }
  if (argc < 2) {
    problem = "a scenario is needed: " + std::string(kScenarioList);
    return ParseResult::Bad;
  }
  if (!readScenario(argv[1], options.scenario)) {
    problem = "unknown scenario \"" + std::string(argv[1]) + "\": " + kScenarioList;
    return ParseResult::Bad;
  }
  Reader reader{argc, argv, 2, problem};
  bool sawPort = false;
  std::string firstAddress = kDefaultFirstAddress;
  // The step moves past the last word of the option just read, which is its value when that stood
  // as a separate word.
  for (; reader.at < argc; ++reader.at) {
    if (!readOption(reader, options, sawPort, firstAddress)) return ParseResult::Bad;
  }
  if (!sawPort) {
    problem = "--port is needed: the server's TCP port on 127.0.0.1";
    return ParseResult::Bad;
  }
  if (!parseFirstAddress(firstAddress, options.firstAddress, problem)) return ParseResult::Bad;
  // hardware_concurrency() may return 0 when it cannot tell, and the clamp turns that into 1; 16
  // hardware threads give 8.
  if (options.threads == 0) {
    options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultMaxThreads);
  }
  if (!checkTogether(options, problem)) return ParseResult::Bad;
  return ParseResult::Run;
}

// The first operand is widened, so the sums cannot wrap at 32 bits. A Redis fanout with 100
// clients, 1 sender and 5 idle clients uses 106; on the other targets it is 105, as the senders
// are among the clients.
uint64_t clientsUsed(const BenchOptions& options) {
  switch (options.scenario) {
    case Scenario::Fanout:
      return uint64_t{options.clients} + options.idleClients +
             (options.target == Target::Redis ? options.senders : 0);
    case Scenario::Burst:
      // The larger case: runBurst opens a second client only when the answers arrive at another
      // client than the writer.
      return 2;
    case Scenario::MassLeave:
      return uint64_t{options.clients} + 1;  // and the watcher
    // Listed rather than left to a default, so that a compiler can warn when a new scenario is not
    // handled.
    case Scenario::Connect:
    case Scenario::Idle:
    case Scenario::GameFill:
      break;
  }
  return options.clients;
}

bool lobbyOnly(Scenario scenario) { return scenario == Scenario::GameFill || scenario == Scenario::MassLeave; }

// The text is fixed, so the defaults and limits in it must be changed together with BenchOptions
// and the ranges in readOption.
std::string usageText() {
  return R"(usage: lobby-bench SCENARIO [options]
  Drives many clients against a server on 127.0.0.1 and measures it.

SCENARIO
  fanout    a room of --clients members; --senders of them send chat frames,
            every other member receives them; deliveries/s and delay
  connect   --clients clients connect and are answered; connects/s
  burst     one client writes --frames requests at once; time to all answers
  idle      --clients clients connect, then idle; the server's memory and CPU
  gamefill  lobby: one client creates a game, --clients - 1 others join it at
            once with one player each; time until the last join is answered
  massleave lobby: --clients users in games of --game-size, the games are
            finished, then all say goodbye at once; time until a watcher in
            General_chat has every "is gone" notice, and its longest wait

options
  --target lobby|redis|relay  what the server speaks (default lobby)
  --port P                    the server's TCP port (required)
  --server-pid PID            read the server's VmRSS and CPU time from /proc
  --clients N                 fanout: room members; others: clients (default 100)
  --senders M                 fanout: members that send (default 1)
  --size S                    fanout: bytes of each chat payload, 16 or more (default 64)
  --rate R                    fanout: frames per second over all senders, paced;
                              delay counts from each frame's scheduled time
  --window W                  fanout without --rate: frames in flight per sender (default 16)
  --idle-clients I            fanout: more clients connected beside the room
  --general-chat              fanout, lobby: the room is General_chat, not a game
  --game-size G               massleave: players per game, 2 to 256 (default 255)
  --duration SEC              fanout: measured seconds; idle: seconds watched (default 5)
  --warmup SEC                fanout: seconds before measuring (default 1)
  --frames K                  burst: requests written at once (default 1000)
  --handshakes H              connects not yet answered, at most, over all client
                              threads (default 256); 0: no cap, every client
                              connects at once
  --first-address A.B.C.D     first client source address (default 127.1.0.1)
  --threads T                 client threads (default min(8, hardware threads))
  --quiet                     no progress lines on stderr
  --help                      this text

The last line on stdout is "RESULT scenario=... target=... key=value ...".
Exit status: 0 the scenario ran to the end, 1 it could not (an unreachable
server, a refusal, an answer missing after 30 s), 2 a bad command line.
)";
}

// The reverse of readScenario; the same words appear in the result line, so a rename changes what
// readers of that line see. The final return is reached only by a value outside the enum.
const char* scenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::Fanout: return "fanout";
    case Scenario::Connect: return "connect";
    case Scenario::Burst: return "burst";
    case Scenario::Idle: return "idle";
    case Scenario::GameFill: return "gamefill";
    case Scenario::MassLeave: return "massleave";
  }
  return "?";
}

// The reverse of readTarget, with the same fallback for a value outside the enum.
const char* targetName(Target target) {
  switch (target) {
    case Target::Lobby: return "lobby";
    case Target::Redis: return "redis";
    case Target::Relay: return "relay";
  }
  return "?";
}

}  // namespace lobby_bench
