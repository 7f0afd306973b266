#include "lobby-cli/command_parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/byte_buffer.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "common/little_endian.h"
#include "common/socket_address.h"
#include "games/game.h"
#include "games/game_blocks.h"
#include "lobby-cli/command_words.h"

namespace lobby_cli {
namespace {

// A short string carries its length in one byte.
constexpr size_t kMaxShortStringBytes = 255;
// The player count of a create or join request is one byte, and 0 players
// is a request the server ignores.
constexpr size_t kMaxLocalPlayers = 255;

using Words = std::vector<std::string>;
// Fills command from the words (words[0] is the command's name) or says in
// problem what is wrong; an empty problem means the usage line says it all.
using Parser = bool (*)(const Words& words, std::string_view line, Command& command, std::string& problem);

// One row of the command table. For a command without arguments, arguments is an empty string and
// not null, because usageOf and commandHelp read its first character.
struct CommandEntry {
  const char* name;
  const char* arguments;
  const char* help;
  Parser parse;
};

// Decimal, or hex with 0x; a sign only for signed types. False when the
// word is not a number or does not fit T.
template <typename T>
bool parseInteger(std::string_view word, T& value) {
  // from_chars takes no sign for an unsigned magnitude, so the sign is cut off here and applied at
  // the end.
  bool negative = false;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
    // Even -0 is refused for an unsigned type, while a leading plus is accepted.
    if (word[0] == '-' && !std::is_signed_v<T>) return false;
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  int base = 10;
  // A bare 0x is too short for this branch, so it is read as decimal and refused below, because
  // from_chars stops at the x.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), magnitude, base);
  // Catches a lone sign (nothing left to read), a number beyond 64 bits (error is set) and
  // trailing text such as 12abc (end stops early).
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) return false;
  const int64_t low = std::numeric_limits<T>::min();
  const uint64_t high = std::numeric_limits<T>::max();
  if (negative) {
    // The size of the lowest value is found without negating it, which would overflow for a 64-bit
    // T. For a 32-bit T, low + 1 is -2147483647, so the limit is 2147483647 + 1 = 2147483648.
    if (magnitude > static_cast<uint64_t>(-(low + 1)) + 1) return false;
    // Subtracting 1 before the cast keeps the lowest 64-bit value in range. For -5 this gives -(4)
    // - 1 = -5. For -0 the subtraction wraps to the largest uint64_t, which casts to -1, and 1 - 1
    // is 0 again.
    value = static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1);
  } else {
    if (magnitude > high) return false;
    value = static_cast<T>(magnitude);
  }
  return true;
}

// inet_pton accepts only the full dotted form with four decimal parts, so a host name or a short
// form like 127.1 is refused; id is then left unchanged.
bool parseGameId(const std::string& word, uint32_t& id) {
  sockaddr_in address{};
  if (::inet_pton(AF_INET, word.c_str(), &address.sin_addr) != 1) return false;
  id = ipv4Id(address);
  return true;
}

// Header and payload; false when the payload does not fit one frame.
bool makeFrame(MessageType type, const ByteBuffer& payload, Command& command, std::string& problem) {
  const auto bytes = payload.unread();
  // The length is narrowed to 16 bits below, so an oversized payload has to be stopped before
  // that.
  if (bytes.size() > kMaxPayloadBytes) {
    problem = "the payload is longer than a frame can carry (" + std::to_string(kMaxPayloadBytes) + " bytes)";
    return false;
  }
  command.kind = CommandKind::Send;
  command.frame.resize(kFrameHeaderBytes);
  // The length field counts the header as well as the payload, which is how FrameStream::next
  // reads it on the way back. It fills bytes 0 and 1, low byte first, and the type goes into byte
  // 2.
  encodeLittleEndian(static_cast<uint16_t>(bytes.size() + kFrameHeaderBytes), command.frame.data());
  command.frame[2] = type;
  command.frame.insert(command.frame.end(), bytes.begin(), bytes.end());
  return true;
}

// The limit is in bytes, not characters, and 255 itself passes. Text in UTF-8 can therefore reach
// it with fewer than 255 characters.
bool checkShortString(const std::string& text, const char* what, std::string& problem) {
  if (text.size() <= kMaxShortStringBytes) return true;
  problem = std::string(what) + " is longer than " + std::to_string(kMaxShortStringBytes) + " bytes";
  return false;
}

// The player count and names that end a create or join request.
bool appendPlayers(const Words& words, size_t first, ByteBuffer& payload, std::string& problem) {
  // first must not be greater than words.size(), or the subtraction wraps. Both callers check
  // their word count beforehand: create needs 7 words and passes 6, join needs 3 and passes 2.
  const size_t count = words.size() - first;
  if (count == 0 || count > kMaxLocalPlayers) {
    if (count > kMaxLocalPlayers) problem = "at most " + std::to_string(kMaxLocalPlayers) + " players";
    return false;
  }
  appendLittleEndian(payload, static_cast<uint8_t>(count));
  for (size_t i = first; i < words.size(); ++i) {
    // A failure here leaves the count and perhaps some names in payload; the callers then return
    // false and drop the buffer.
    if (!checkShortString(words[i], "a player name", problem)) return false;
    payload.appendString(words[i]);
  }
  return true;
}

// A wrong word count ends the test before the length check, so problem stays empty and the user
// sees only the usage line. A name with blanks has to be quoted to arrive as one word.
bool parseName(const Words& words, std::string_view, Command& command, std::string& problem) {
  if (words.size() != 2 || !checkShortString(words[1], "the name", problem)) return false;
  ByteBuffer payload;
  payload.appendString(words[1]);
  command.answerType = MsgSetName;
  return makeFrame(MsgSetName, payload, command, problem);
}

// The words only prove that there is some text. The payload is taken from the raw line, so quotes
// and repeated blanks are sent as typed, without a length or count in front.
bool parseSay(const Words& words, std::string_view line, Command& command, std::string& problem) {
  if (words.size() < 2) return false;
  const std::string_view text = textAfterFirstWord(line);
  ByteBuffer payload;
  payload.append(text.data(), text.size());
  return makeFrame(MsgChat, payload, command, problem);
}

// The least is seven words: the command, TITLE, MAX, three values and one PLAYER. In create "Race
// 1" 4 1 0 0 me, words[2] is 4, words[3] to words[5] are 1 0 0, and the players start at words[6].
bool parseCreate(const Words& words, std::string_view, Command& command, std::string& problem) {
  if (words.size() < 7) return false;
  GameParams params;
  params.title = words[1];
  if (!checkShortString(params.title, "the title", problem)) return false;
  if (!parseInteger(words[2], params.maxPlayers) || !parseInteger(words[3], params.param1) ||
      !parseInteger(words[4], params.param2) || !parseInteger(words[5], params.param3)) {
    problem = "MAX and the three values are 32-bit integers";
    return false;
  }
  ByteBuffer payload;
  writeGameParams(payload, params);
  if (!appendPlayers(words, 6, payload, problem)) return false;
  command.answerType = MsgCreateGame;
  return makeFrame(MsgCreateGame, payload, command, problem);
}

bool parseJoin(const Words& words, std::string_view, Command& command, std::string& problem) {
  if (words.size() < 3) return false;
  uint32_t id = 0;
  if (!parseGameId(words[1], id)) {
    problem = "GAME_ID is the creator's address, e.g. 127.0.0.2";
    return false;
  }
  // The order in the payload is fixed: the id first, then the player count, then the names.
  ByteBuffer payload;
  appendLittleEndian(payload, id);
  if (!appendPlayers(words, 2, payload, problem)) return false;
  command.answerType = MsgJoinGame;
  return makeFrame(MsgJoinGame, payload, command, problem);
}

// Commands without arguments: the request is the bare frame.
template <MessageType kType, uint8_t kAnswer>
bool parseBare(const Words& words, std::string_view, Command& command, std::string& problem) {
  // Request and answer type are template arguments so that each instance is a plain function that
  // fits Parser. An answer type of 0 marks a request without a reply of its own.
  if (words.size() != 1) return false;
  command.answerType = kAnswer;
  return makeFrame(kType, ByteBuffer(), command, problem);
}

// Sets one field of a player state from a key=value word.
bool setStateField(std::string_view key, std::string_view value, PlayerState& state, bool& slotGiven) {
  if (key == "flags") {
    // Reading into a byte first limits flags to 0 to 255 whatever the type of state.flags, and
    // keeps a bad value out of the state.
    uint8_t flags = 0;
    if (!parseInteger(value, flags)) return false;
    state.flags = flags;
    return true;
  }
  if (key == "slot") {
    // Slot 0 can be asked for, so a separate flag and not the value records that a slot was given.
    slotGiven = parseInteger(value, state.slot);
    return slotGiven;
  }
  // The type of each field sets its range and whether a minus sign is allowed.
  if (key == "data1") return parseInteger(value, state.data1);
  if (key == "data2") return parseInteger(value, state.data2);
  if (key == "data3") return parseInteger(value, state.data3);
  if (key == "data4") return parseInteger(value, state.data4);
  if (key == "data5") return parseInteger(value, state.data5);
  if (key == "data6") return parseInteger(value, state.data6);
  if (key == "data7") return parseInteger(value, state.data7);
  if (key == "extra1") return parseInteger(value, state.extra1);
  if (key == "extra2") return parseInteger(value, state.extra2);
  if (key == "extra3") return parseInteger(value, state.extra3);
  return false;
}

// Fields may come in any order, and a repeated field keeps its last value. For example, slot=2
// data1=0x10 sets slot to 2 and data1 to 16.
bool parseState(const Words& words, std::string_view, Command& command, std::string& problem) {
  PlayerState state;
  bool slotGiven = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const size_t equals = word.find('=');
    // The search result is tested first because npos + 1 wraps to 0, which would make the whole
    // word the value.
    if (equals == std::string_view::npos ||
        !setStateField(word.substr(0, equals), word.substr(equals + 1), state, slotGiven)) {
      problem = "bad field '" + words[i] + "'";
      return false;
    }
  }
  if (!slotGiven) {
    problem = "slot=N is required";
    return false;
  }
  // The first block names the slot, the second is what the server stores.
  ByteBuffer payload;
  writePlayerState(payload, state);
  writePlayerState(payload, state);
  return makeFrame(MsgPlayerState, payload, command, problem);
}

bool parseRaw(const Words& words, std::string_view, Command& command, std::string& problem) {
  if (words.size() < 2) return false;
  uint8_t type = 0;
  if (!parseInteger(words[1], type)) {
    problem = "TYPE is a number from 0 to 255";
    return false;
  }
  std::string hex;
  // The digits are joined before they are decoded, so 01 02 and 0102 give the same payload.
  for (size_t i = 2; i < words.size(); ++i) hex += words[i];
  Bytes bytes;
  if (!parseHexBytes(hex, bytes)) {
    problem = "HEX is pairs of hex digits, e.g. 01 ff";
    return false;
  }
  ByteBuffer payload;
  payload.append(bytes);
  // answerType stays 0 even when TYPE is one that another command awaits an answer for.
  return makeFrame(static_cast<MessageType>(type), payload, command, problem);
}

bool parseWait(const Words& words, std::string_view, Command& command, std::string& problem) {
  if (words.size() != 2) return false;
  char* end = nullptr;
  const double seconds = std::strtod(words[1].c_str(), &end);
  // If end has not moved there was no number, and anything left at end is trailing text. The test
  // is written as !(seconds >= 0) because strtod also reads nan, which fails every comparison;
  // infinity fails the upper bound.
  if (end == words[1].c_str() || *end != '\0' || !(seconds >= 0) || seconds > kMaxWaitSeconds) {
    problem = "SECONDS is a number from 0 to " + std::to_string(kMaxWaitSeconds);
    return false;
  }
  command.kind = CommandKind::Wait;
  // The bound above keeps this at 3600000 or less, which fits an int. Fractions count: 1.5 becomes
  // 1500, and 0.0004 rounds to 0.
  command.waitMs = static_cast<int>(std::lround(seconds * 1000));
  return true;
}

// Only the word count can be wrong here, so problem is not used and the usage line is the whole
// message.
template <CommandKind kKind>
bool parseAction(const Words& words, std::string_view, Command& command, std::string&) {
  if (words.size() != 1) return false;
  command.kind = kKind;
  return true;
}

// Names are matched exactly and the first match ends the search, so each name must be unique. The
// order here is the order of the help text.
constexpr CommandEntry kCommands[] = {
    {"name", "NAME", "name yourself; the answer says accepted or refused (taken)", parseName},
    {"say", "TEXT", "chat: TEXT (the rest of the line) goes to the others in your game", parseSay},
    {"list", "", "list the open games: one line each, nothing when there is none", parseBare<MsgListGames, 0>},
    {"create", "TITLE MAX VALUE1 VALUE2 VALUE3 PLAYER...",
     "create a game for MAX players with your local PLAYERs (1 to 255); VALUE1 must not be 0",
     parseCreate},
    {"join", "GAME_ID PLAYER...", "join a game with your local PLAYERs; GAME_ID is the creator's address",
     parseJoin},
    {"start", "", "start the game you created", parseBare<MsgStartGame, MsgStartGame>},
    {"leave", "", "leave your game, or finish it when you created it", parseBare<MsgLeaveGame, 0>},
    {"time", "", "ask for the running time of your game", parseBare<MsgGameTime, MsgGameTime>},
    {"state", "slot=N [FIELD=VALUE...]",
     "send a player state; FIELDs: flags data1..data7 extra1..extra3, 0 when left out;\n"
     "      the block goes twice, as the slot to update and as the state to store;\n"
     "      extra1..extra3 travel unless flags has 0x10 without 0x80",
     parseState},
    {"raw", "TYPE [HEX...]", "send one frame of TYPE with the payload bytes HEX, e.g. raw 13 01 02", parseRaw},
    {"wait", "SECONDS", "keep printing what arrives for SECONDS", parseWait},
    {"help", "", "this list", parseAction<CommandKind::Help>},
    {"quit", "", "say goodbye to the server and end", parseAction<CommandKind::Quit>},
};

std::string usageOf(const CommandEntry& entry) {
  std::string usage = std::string("usage: ") + entry.name;
  if (*entry.arguments != '\0') usage += std::string(" ") + entry.arguments;
  return usage;
}

}  // namespace

bool parseCommand(std::string_view line, Command& command, std::string& usage) {
  // Starting from a fresh Command keeps a frame or answer type from an earlier line out of this
  // one.
  command = Command();
  Words words;
  if (!splitWords(line, words)) {
    usage = "unbalanced quote or trailing backslash in: " + std::string(line);
    return false;
  }
  // A blank line or a comment succeeds with kind Nothing. The first word can be empty when the
  // line starts with "", so its length is tested before its first character; such a line ends as
  // an unknown command.
  if (words.empty() || (!words[0].empty() && words[0][0] == '#')) return true;
  for (const CommandEntry& entry : kCommands) {
    if (words[0] != entry.name) continue;
    std::string problem;
    if (entry.parse(words, line, command, problem)) return true;
    // A parser may have set answerType before makeFrame refused the payload, so whatever it left
    // is thrown away.
    command = Command();
    usage = usageOf(entry);
    // For wait x the result is: usage: wait SECONDS (SECONDS is a number from 0 to 3600).
    if (!problem.empty()) usage += " (" + problem + ")";
    return false;
  }
  usage = "unknown command '" + words[0] + "'; help lists the commands";
  return false;
}

std::string commandHelp() {
  std::string text = "Commands:\n";
  for (const CommandEntry& entry : kCommands) {
    std::string head = std::string("  ") + entry.name;
    if (*entry.arguments != '\0') head += std::string(" ") + entry.arguments;
    // The help goes on its own line behind six blanks; a help text of several lines, like that of
    // state, has to carry the same indent after its own newlines.
    text += head + "\n      " + entry.help + "\n";
  }
  text +=
      "A word with blanks goes in double quotes (create \"Race 1\" 4 1 0 0 me); a backslash takes the\n"
      "next character as it is. Numbers are decimal or 0x hex. Lines starting with # are ignored.\n";
  return text;
}

}  // namespace lobby_cli
