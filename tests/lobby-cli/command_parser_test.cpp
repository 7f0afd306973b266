// The frames that lobby-cli's commands send, and the usage line that a bad
// command gets instead.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "lobby-cli/command_parser.h"
#include "lobby-cli/hex_bytes.h"

namespace {

// A frame starts with its length, two bytes with the low one first, which counts itself and the
// type byte after it. "name Bob" gives 3 header bytes, a length byte and 3 letters, so 07 00. In
// say, the spaces before the text are dropped, but inner and trailing spaces and the quotes are
// sent as typed. In create, quotes only group the title.
TEST(CommandParser, CommandsBecomeTheirFrames) {
  const struct {
    const char* line;
    const char* frame;
    // The frame type that answers the command, or 0 where none is set, as for say and raw.
    uint8_t answerType;
  } cases[] = {
      {"name Bob", "07 00 0a 03 42 6f 62", MsgSetName},
      {"say  hello  \"you\" ", "10 00 01 68 65 6c 6c 6f 20 20 22 79 6f 75 22 20", 0},
      {"list", "03 00 09", 0},
      {"create \"Race 1\" 4 7 -1 0x10 a b",
       "24 00 04 04 00 00 00 07 00 00 00 ff ff ff ff 00 00 00 00 06 52 61 63 65 20 31 00 10 00 00 00 02 01 61 01 62",
       MsgCreateGame},
      {"join 127.0.0.2 x", "0a 00 05 7f 00 00 02 01 01 78", MsgJoinGame},
      {"start", "03 00 07", MsgStartGame},
      {"leave", "03 00 08", 0},
      {"time", "03 00 0d", MsgGameTime},
      {"state slot=3 flags=0x10 data1=1 data7=0xffff",
       "33 00 03"
       " 10 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff"
       " 10 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff",
       0},
      {"raw 15 e8 03 00 00", "07 00 0f e8 03 00 00", 0},
      {"raw 2", "03 00 02", 0},
  };
  for (const auto& c : cases) {
    lobby_cli::Command command;
    std::string usage;
    ASSERT_TRUE(lobby_cli::parseCommand(c.line, command, usage)) << c.line << ": " << usage;
    EXPECT_EQ(command.kind, lobby_cli::CommandKind::Send) << c.line;
    // Comparing as hex text lets a failure show both frames in readable form.
    EXPECT_EQ(lobby_cli::hexText(command.frame), c.frame) << c.line;
    EXPECT_EQ(command.answerType, c.answerType) << c.line;
  }
}

// With flags=0x10, as in the case above, a block has 24 bytes; without it the extra fields add 10.
// The block is sent twice behind the 3-byte header, which makes 71 bytes here.
TEST(CommandParser, LongStateBlocksAreThirtyFourBytesEach) {
  lobby_cli::Command command;
  std::string usage;
  ASSERT_TRUE(lobby_cli::parseCommand("state slot=1 extra3=5", command, usage)) << usage;
  EXPECT_EQ(command.frame.size(), 3u + 2 * 34);
}

// These commands are not of kind Send. Fractions of a second are allowed in wait, so 1.5 becomes
// 1500 ms, and waitMs stays 0 for the others.
TEST(CommandParser, ActionsOfTheClientItself) {
  const struct {
    const char* line;
    lobby_cli::CommandKind kind;
    int waitMs;
  } cases[] = {
      {"", lobby_cli::CommandKind::Nothing, 0},
      {"   # a comment", lobby_cli::CommandKind::Nothing, 0},
      {"help", lobby_cli::CommandKind::Help, 0},
      {"quit", lobby_cli::CommandKind::Quit, 0},
      {"wait 1.5", lobby_cli::CommandKind::Wait, 1500},
  };
  for (const auto& c : cases) {
    lobby_cli::Command command;
    std::string usage;
    ASSERT_TRUE(lobby_cli::parseCommand(c.line, command, usage)) << c.line;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.waitMs, c.waitMs) << c.line;
  }
}

TEST(CommandParser, BadCommandsGetTheirUsageLine) {
  // One byte more than the single length byte in front of a name can express.
  const std::string longName(256, 'n');
  // Several cases sit just past a limit: 4294967296 does not fit 32 bits, slot 256 and type 256 do
  // not fit one byte, and 65536 does not fit two. In "raw 1 0" the lone digit is half a byte.
  const struct {
    std::string line;
    const char* usageStart;
  } cases[] = {
      {"frobnicate", "unknown command 'frobnicate'"},
      {"name", "usage: name NAME"},
      {"name a b", "usage: name NAME"},
      {"name " + longName, "usage: name NAME (the name is longer than 255 bytes)"},
      {"name \"open", "unbalanced quote"},
      {"say", "usage: say TEXT"},
      {"list all", "usage: list"},
      {"create Race 4 1 0", "usage: create TITLE MAX VALUE1 VALUE2 VALUE3 PLAYER..."},
      {"create Race four 1 0 0 a", "usage: create TITLE MAX VALUE1 VALUE2 VALUE3 PLAYER... (MAX and"},
      {"create Race 4 4294967296 0 0 a", "usage: create"},
      {"join 127.0.0.2", "usage: join GAME_ID PLAYER..."},
      {"join 127.0.0 a", "usage: join GAME_ID PLAYER... (GAME_ID is"},
      {"state", "usage: state slot=N [FIELD=VALUE...] (slot=N is required)"},
      {"state slot=256", "usage: state slot=N [FIELD=VALUE...] (bad field 'slot=256')"},
      {"state slot=1 data2=65536", "usage: state"},
      {"state slot=1 colour=2", "usage: state"},
      {"state slot=1 data1", "usage: state"},
      {"raw", "usage: raw TYPE [HEX...]"},
      {"raw 256", "usage: raw TYPE [HEX...] (TYPE is"},
      {"raw 1 0", "usage: raw TYPE [HEX...] (HEX is"},
      {"raw 1 zz", "usage: raw TYPE [HEX...] (HEX is"},
      {"wait -1", "usage: wait SECONDS"},
      {"wait soon", "usage: wait SECONDS"},
      {"quit now", "usage: quit"},
  };
  for (const auto& c : cases) {
    lobby_cli::Command command;
    std::string usage;
    EXPECT_FALSE(lobby_cli::parseCommand(c.line, command, usage)) << c.line;
    // rfind from position 0 can match only at the very start, so this is a prefix test. Cases may
    // therefore give just the beginning of a long message.
    EXPECT_EQ(usage.rfind(c.usageStart, 0), 0u) << c.line << " gave: " << usage;
    // A refused command must leave no partly built frame behind that a caller could send.
    EXPECT_TRUE(command.frame.empty()) << c.line;
  }
}

TEST(CommandParser, TooManyPlayersAndTooLongChatAreRefused) {
  std::string join = "join 127.0.0.2";
  // The number of players travels in one byte, so 256 is the first count that cannot be sent.
  for (int i = 0; i < 256; ++i) join += " p";
  lobby_cli::Command command;
  std::string usage;
  EXPECT_FALSE(lobby_cli::parseCommand(join, command, usage));
  EXPECT_NE(usage.find("at most 255 players"), std::string::npos) << usage;
  EXPECT_FALSE(lobby_cli::parseCommand("say " + std::string(kMaxPayloadBytes + 1, 'x'), command, usage));
  // Chat text has no length byte of its own, so it may fill the payload to the last byte; one more
  // byte is refused above.
  EXPECT_TRUE(lobby_cli::parseCommand("say " + std::string(kMaxPayloadBytes, 'x'), command, usage)) << usage;
}

}  // namespace
