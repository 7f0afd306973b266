// The decoding of every frame the server sends: the line a valid payload
// gives, and that no cut or malformed payload is read past its end (the
// sanitizers watch) or taken for a valid one.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "lobby-cli/frame_decoder.h"
#include "lobby-cli/frame_stream.h"
#include "lobby-cli/hex_bytes.h"

namespace {

// A typing mistake in a test's hex text fails the test here and names the text, instead of showing
// up later as a puzzling decoder result.
lobby_cli::Bytes hex(const std::string& text) {
  lobby_cli::Bytes bytes;
  EXPECT_TRUE(lobby_cli::parseHexBytes(text, bytes)) << text;
  return bytes;
}

struct ValidCase {
  uint8_t type;
  std::string payload;
  std::string line;
  // Whether a proper prefix of the payload is refused as malformed; chat,
  // start and time take any length from some point on.
  bool prefixesMalformed;
};

// Numbers have their low byte first: 88 13 00 00 is 0x1388, or 5000. A game record holds the
// maximum, two values, the id, title and creator, each with a length byte, and then the third
// value, which the line prints beside the other two. A player record is slot, name with its length
// byte, and a flag that is 1 for one's own player.
const ValidCase kValidCases[] = {
    {MsgSetName, "01", "name: accepted", true},
    {MsgChat, "42 6f 62 20 6a 6f 69 6e 65 64", "chat: Bob joined", false},
    {MsgChat, "61 0a 1b", "chat: a\\x0a\\x1b", false},
    {MsgCreateGame, "01 7f 00 00 02", "create: accepted, game 127.0.0.2", true},
    {MsgListGames, "04 00 00 00 07 00 00 00 00 00 00 00 7f 00 00 02 06 52 61 63 65 20 31 03 42 6f 62 09 00 00 00",
     "game: \"Race 1\" by \"Bob\", id 127.0.0.2, up to 4 players, values 7 0 9", true},
    {MsgJoinGame,
     "01 04 00 00 00 07 00 00 00 00 00 00 00 7f 00 00 02 06 52 61 63 65 20 31 03 42 6f 62 09 00 00 00",
     "join: accepted, game \"Race 1\" by \"Bob\", id 127.0.0.2, up to 4 players, values 7 0 9", true},
    {MsgPlayerInfo, "01 05 42 6f 62 3a 61 01", "player: slot 1 \"Bob:a\", yours", true},
    {MsgPlayerInfo, "00 00 00", "player: slot 0 \"\", another user's", true},
    {MsgPlayerLeft, "03 00 00 00", "player left: slot 3", true},
    {MsgGameTime, "88 13 00 00", "time: 5000 ms", true},
    {MsgStartGame, "", "start: the game has started", false},
    {MsgLeaveGame, "", "leave: the game is over, back in General_chat", false},
    // One short block (flags 0x10): 24 bytes, no extras.
    {MsgPlayerState, "10 02 01 00 00 00 02 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 07 00",
     "player state: slot=2 flags=0x10 data1=1 data2=2 data3=3 data4=4 data5=5 data6=6 data7=7", true},
};

TEST(FrameDecoder, ValidPayloadsGiveTheirLineAndPrefixesNeverPassForValid) {
  for (const ValidCase& c : kValidCases) {
    const lobby_cli::Bytes payload = hex(c.payload);
    const lobby_cli::FrameReport report = lobby_cli::decodeFrame(c.type, payload);
    EXPECT_EQ(report.text, c.line);
    EXPECT_TRUE(report.wellFormed) << c.line;
    EXPECT_TRUE(report.refused.empty()) << c.line;
    // Runs over each proper prefix, from no bytes to one byte short. For the types whose payload
    // is empty the loop does nothing.
    for (size_t size = 0; size < payload.size(); ++size) {
      // The cut is copied into a vector of its own, so a read past the cut also leaves that
      // allocation, where a sanitizer can see it. A view into the full payload would hide such a
      // read.
      const lobby_cli::Bytes prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
      const lobby_cli::FrameReport cut = lobby_cli::decodeFrame(c.type, prefix);
      EXPECT_NE(cut.text, c.line) << "prefix of " << size << " bytes";
      // A cut chat such as "Bob joine" is still a valid chat, so for these types only the
      // differing line is checked.
      if (c.prefixesMalformed) {
        EXPECT_FALSE(cut.wellFormed) << c.line << ", prefix of " << size << ": " << cut.text;
      }
    }
  }
}

TEST(FrameDecoder, TwoLongPlayerStateBlocksAndEveryCutOfThem) {
  // Flags 0x00 make this the long form: the 24 bytes of a short block, then extra1 in two bytes
  // and extra2 and extra3 in four each. 24 + 10 gives the 34 checked below.
  lobby_cli::Bytes block = hex("00 05 01 00 00 00 02 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 07 00 08 00 09 00 00 00 0a 00 00 00");
  ASSERT_EQ(block.size(), 34u);
  lobby_cli::Bytes payload = block;
  payload.insert(payload.end(), block.begin(), block.end());
  const std::string one =
      "slot=5 flags=0x00 data1=1 data2=2 data3=3 data4=4 data5=5 data6=6 data7=7 extra1=8 extra2=9 extra3=10";
  EXPECT_EQ(lobby_cli::decodeFrame(MsgPlayerState, payload).text, "player state: " + one + " | " + one);
  // Covers the cuts from 0 to 67 bytes, so both an incomplete first block and a whole block
  // followed by an incomplete second one have to be refused.
  for (size_t size = 0; size < payload.size(); ++size) {
    if (size == block.size()) continue;  // one whole block is a valid frame too
    const lobby_cli::Bytes prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(lobby_cli::decodeFrame(MsgPlayerState, prefix).wellFormed) << size;
  }
}

TEST(FrameDecoder, RefusalsNameTheirRequest) {
  // The single byte 02 means refused for each of these types. MsgPlayerLeft is told apart by its
  // size: four bytes are the slot of a player who left, one byte is the answer to a leave request.
  // That is why two types name the same request.
  const std::pair<uint8_t, const char*> cases[] = {
      {MsgSetName, "name"}, {MsgCreateGame, "create"}, {MsgJoinGame, "join"},
      {MsgStartGame, "start"}, {MsgLeaveGame, "leave"}, {MsgPlayerLeft, "leave"},
  };
  for (const auto& [type, request] : cases) {
    const lobby_cli::FrameReport report = lobby_cli::decodeFrame(type, hex("02"));
    EXPECT_EQ(report.refused, request);
    EXPECT_EQ(report.text, std::string(request) + ": refused");
  }
}

TEST(FrameDecoder, MalformedPayloadsAreShownAsBytes) {
  const std::pair<uint8_t, const char*> cases[] = {
      {MsgSetName, "03"},                 // neither result
      {MsgCreateGame, "01 7f 00 00 02 00"},  // one byte too many
      {MsgPlayerInfo, "00 09 41 01"},     // the name runs past the payload
      {MsgPlayerInfo, "00 01 41 01 01"},  // a byte after the own flag
      {MsgLeaveGame, "01"},
      {MsgPlayerLeft, "03 00 00"},
      {MsgJoinGame, "03 00"},
      {MsgListGames, "04 00 00 00 07 00 00 00 00 00 00 00 7f 00 00 02 ff 41"},  // title longer than the payload
      {2, "01 02"},                       // a type the server never sends
  };
  for (const auto& [type, bytes] : cases) {
    const lobby_cli::FrameReport report = lobby_cli::decodeFrame(type, hex(bytes));
    EXPECT_FALSE(report.wellFormed) << report.text;
    // The whole payload has to appear in the text, so that nothing the server sent is lost to the
    // reader when it cannot be decoded.
    EXPECT_NE(report.text.find(lobby_cli::hexText(hex(bytes))), std::string::npos) << report.text;
  }
}

TEST(FrameStream, FramesCutInAnyPiecesComeOutWhole) {
  // Three frames of 4, 13 and 3 bytes, 20 in all. Pieces of 1 byte cut inside each header and
  // payload, and a piece of 20 brings all three frames at once.
  const lobby_cli::Bytes stream = hex("04 00 0a 01 0d 00 01 42 6f 62 20 6a 6f 69 6e 65 64 03 00 08");
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    lobby_cli::FrameStream frames;
    std::vector<uint8_t> types;
    for (size_t at = 0; at < stream.size(); at += piece) {
      // min() shortens the last piece, since subspan must not reach past the end: with pieces of 3
      // the last starts at 18 and has 2 bytes.
      frames.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      lobby_cli::ReceivedFrame frame;
      while (frames.next(frame) == lobby_cli::CutResult::Cut) types.push_back(frame.type);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{MsgSetName, MsgChat, MsgLeaveGame})) << "pieces of " << piece;
    // Nothing may be left over once the last frame has been taken out.
    EXPECT_EQ(frames.pendingBytes(), 0u);
  }
}

// The length counts its own two bytes and the type, so 3 is the smallest possible value. Lengths
// 0, 1 and 2 must be reported as corrupt and not as a frame that needs more bytes, because waiting
// for more could not mend them.
TEST(FrameStream, LengthBelowTheHeaderIsCorrupt) {
  for (const char* bytes : {"00 00 01", "01 00 01", "02 00 01 00"}) {
    lobby_cli::FrameStream frames;
    frames.feed(hex(bytes));
    lobby_cli::ReceivedFrame frame;
    EXPECT_EQ(frames.next(frame), lobby_cli::CutResult::Corrupt) << bytes;
  }
}

}  // namespace
