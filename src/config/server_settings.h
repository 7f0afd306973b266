// ServerSettings: the lobby server's own settings, read from lobby.ini in
// its working directory (never from zor.ini, which the game client
// shares).
//
// The file is optional: when it is missing every setting keeps its
// default and nothing is written. It is read at start and again on SIGHUP.
// Each limit is a key of section [Limits]; its value is a whole number
// from 0 (the limit is off) up to kMaxSettingValue. A value that is not
// such a number, and a key the server does not know, is a problem the
// caller logs once (one Warning line each); the setting keeps its default.
// Section [Metrics] has one key, Listen, an address the metrics endpoint
// listens at (a malformed one is a problem and leaves the endpoint off).
// Blanks around keys and values are allowed; a key given twice takes the
// last of its values.
//
//   [Limits]
//   FramesPerSecond=100
//   NameTimeout=60
//
// Reading costs one small file; the struct is a plain value the server
// thread copies where it needs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kServerSettingsFileName[] = "lobby.ini";
inline constexpr char kLimitsSection[] = "Limits";
inline constexpr char kAdminSection[] = "Admin";
inline constexpr char kLobbySection[] = "Lobby";
inline constexpr char kLogSection[] = "Log";
inline constexpr char kMetricsSection[] = "Metrics";
// The [Admin] key of OperatorSettings::adminSessionTimeoutSeconds, which
// the admin console lists among the limits.
inline constexpr char kAdminSessionTimeoutKey[] = "SessionTimeout";
// Larger values are surely typing errors, and every product of two
// settings still fits 64 bits.
inline constexpr int64_t kMaxSettingValue = 1'000'000'000;

// Limits that keep one client from taking the service from the others.
// Each is far above what a well-behaved client needs; 0 turns it off.
struct Limits {
  // Every frame of a connection: a token bucket of this rate and depth.
  int64_t framesPerSecond = 100;
  int64_t frameBurst = 200;
  // Bytes one user makes reach every member of General_chat (chat lines
  // and player states relayed there), per member.
  int64_t lobbyBytesPerSecond = 2048;
  int64_t lobbyBurstBytes = 16384;
  // Chat lines and name changes that reach General_chat: the human rate.
  int64_t lobbyChatPerSecond = 2;
  int64_t lobbyChatBurst = 10;
  // Bytes the server delivers for one user: a relayed frame times the
  // members it reaches, a "joined" notice times General_chat's members, and
  // the answers to its list and game-time requests.
  int64_t userBytesPerSecond = 262144;
  int64_t userBurstBytes = 1048576;
  // Frame bytes relayed into one game, all members together: what each
  // member receives at most. One member may take a quarter of it.
  int64_t gameBytesPerSecond = 65536;
  int64_t gameBurstBytes = 131072;
  // Frame bytes relayed into General_chat (and "joined" notices), all
  // senders together, and those of one /24 block (INET mode only).
  int64_t lobbyTotalBytesPerSecond = 65536;
  int64_t lobbyTotalBurstBytes = 131072;
  int64_t lobbyBlockBytesPerSecond = 8192;
  int64_t lobbyBlockBurstBytes = 32768;
  // The longest chat line or player state General_chat takes, in frame
  // bytes; a longer one is refused. Never more than the bursts above.
  int64_t lobbyLineBytes = 4096;
  // Seconds a connection may stay without a name, and seconds a frame may
  // take to arrive once it has started.
  int64_t nameTimeoutSeconds = 60;
  int64_t frameTimeoutSeconds = 30;
  // Seconds a named user may do nothing before a newcomer on a full server
  // may take its slot; clients admitted from one /24 block (INET only).
  int64_t idleSlotSeconds = 600;
  int64_t connectionsPer24 = 32;
  // All queued output together; and output that stays above the soft
  // limit for that many seconds removes its connection.
  int64_t outputTotalMiB = 256;
  int64_t outputSoftMiB = 1;
  int64_t outputSoftSeconds = 30;
  // The storage of all input held, read and not yet handled, together.
  int64_t inputTotalMiB = 64;
  // Log lines one address may cause of each kind per 10 s; bytes of log
  // one address may cause per 10 s, all its lines together; and bytes of
  // log all addresses together may cause per 10 s.
  int64_t logLinesPer10s = 10;
  int64_t logBytesPer10s = 65536;
  int64_t logTotalBytesPer10s = 1048576;

  bool operator==(const Limits&) const = default;
};

// The operator's side of the server: where the admin socket listens
// ([Admin] Socket), the seconds after which an admin connection that
// neither sends nor takes a byte is closed ([Admin] SessionTimeout, 0 =
// never), the message of the day ([Lobby] MotdFile) and how often the
// statistics line is logged ([Log] StatsSeconds, 0 = never). An empty
// socket path means the default: lobby-admin.sock in the runtime directory
// the service manager gives (RUNTIME_DIRECTORY), else in the working
// directory.
struct OperatorSettings {
  std::string adminSocket;
  std::string motdFile = "motd.txt";
  int64_t statsSeconds = 300;
  // Far above the pauses of an operator at a prompt; 16 idle connections
  // hold every admin slot for this long at most.
  int64_t adminSessionTimeoutSeconds = 300;

  bool operator==(const OperatorSettings&) const = default;
};

struct ServerSettings {
  Limits limits;
  OperatorSettings operation;
  // [Metrics] Listen: where the metrics endpoint listens ("ADDRESS:PORT"
  // or "PORT", see parseListenAddress()); empty, the default, is off.
  std::string metricsListen;

  bool operator==(const ServerSettings&) const = default;
};

// The settings in fileName, on top of the defaults. Every problem found
// (a malformed value, an unknown key in a known section) is appended to
// problems as one line of text, and the setting concerned keeps its
// default. A missing file gives the defaults and no problem; found tells
// whether the file was there.
ServerSettings readServerSettings(const std::string& fileName, std::vector<std::string>& problems,
                                  bool* found = nullptr);

// The field of limits that the [Limits] key name (as in the file, e.g.
// "FramesPerSecond") sets, or null for an unknown name.
int64_t* findLimit(Limits& limits, const std::string& name);
// The [Limits] keys in the order the example file lists them.
std::vector<std::string> limitNames();
// A whole number 0 .. kMaxSettingValue in decimal digits only.
bool readSettingValue(const std::string& text, int64_t& value);
