/*
 * Runs a lobby over real loopback sockets inside the test's own thread, without a server loop.
 * Network work happens only when a helper calls pass, so connecting, sending a request and reading
 * replies each drive the passes they need. request leaves a client's frame in lobby_.currentFrame,
 * where the lobby handler called next expects it. received then pushes out the queued output and
 * returns what the client got. createGame and joinGame do all of this and discard the resulting
 * frames, so that a test starts from silence.
 */
#include "lobby_fixture.h"

#include <stdlib.h>

#include <fstream>

#include "common/frame.h"
#include "common/ipv4.h"
#include "report/report_manager.h"
#include "support/log_lines.h"

namespace {

// One pass waits at most this long (in 100 us units).
constexpr int kPassWait = 10;
// Upper bound of passes for anything the network should do at once.
constexpr int kMaxPasses = 2000;
// A client has received everything once nothing more came for this long;
// the server has sent it all before the client starts to wait.
constexpr int kQuietMs = 50;

}  // namespace

// The colon and the hex text appear only with a payload, so an empty payload and a zero byte give
// different texts.
std::string frameText(uint8_t type, std::span<const uint8_t> payload) {
  std::string text = "type " + std::to_string(type);
  if (!payload.empty()) text += ": " + hexText(payload);
  return text;
}

std::vector<std::string> frameTexts(const std::vector<ReceivedFrame>& frames) {
  std::vector<std::string> texts;
  for (const ReceivedFrame& frame : frames) texts.push_back(frameText(frame.type, frame.payload));
  return texts;
}

// Reads two digits and skips one separator, so "01 00" gives the bytes 1 and 0. The bound is
// written as i + 2 <= size because size - 2 would wrap around for an empty text.
Bytes hex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 2 <= text.size(); i += 3) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void LobbyFixture::SetUp() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/games_tests.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  folder_ = folder;
  openLogFile((folder_ / "zorserver.log").c_str());
  ASSERT_TRUE(net_.initialize());
  // Port 0 lets the kernel choose a free port, so test processes running side by side do not
  // collide; clients ask listenPort for the number.
  net_.setListenPort(0);
  ASSERT_TRUE(net_.openListener());
  net_.setAccepting(true);

  // The server has a user record of its own, so users holds one more record than there are
  // clients.
  User server;
  server.id = kServerUserId;
  server.connected = true;
  server.address = net_.listenerRecord()->address;
  server.name = kServerUserName;
  lobby_.users.store(server);
  lobby_.makeGeneralChat();
}

void LobbyFixture::TearDown() {
  clients_.clear();
  std::filesystem::remove_all(folder_);
}

bool LobbyFixture::pass() {
  // A stage that fails keeps the later ones from running. The failure is recorded without ending
  // the test, so callers may ignore the result.
  const bool ok = net_.selectPass(kPassWait) && net_.readPass() && net_.writePass();
  EXPECT_TRUE(ok);
  return ok;
}

// Returns at once when nothing is queued. Closed records are left out, as waiting on output that
// can no longer be sent would use up all the passes. Afterwards the bytes have left the server's
// buffers, but the client still has to read them.
void LobbyFixture::flush() {
  for (int i = 0; i < kMaxPasses; ++i) {
    bool pending = false;
    for (const auto& [socket, record] : net_.connections()) pending |= !record.closed && record.output.unreadSize() != 0;
    if (!pending) return;
    pass();
  }
  ADD_FAILURE() << "output still queued after " << kMaxPasses << " passes";
}

User& LobbyFixture::connect(int octet, const std::string& name) {
  return connectFrom("127.0.0." + std::to_string(octet), name);
}

User& LobbyFixture::connectFrom(const std::string& address, const std::string& name) {
  auto client = std::make_unique<TestClient>(address);
  EXPECT_TRUE(client->connect(net_.listenPort())) << address;
  const uint32_t id = client->id();
  int socket = -1;
  for (int i = 0; i < kMaxPasses && socket < 0; ++i) {
    pass();
    // The new socket is matched by the client's address, so another connection accepted in the
    // same pass is not mistaken for it.
    for (const int added : net_.takeAddedSockets()) {
      const Connection* record = net_.findConnection(added);
      if (record != nullptr && !record->closed && ipv4Id(record->address) == id) socket = added;
    }
  }
  // An EXPECT, because the function returns a reference and ASSERT works only in void functions.
  // The code therefore goes on with socket -1, and the address lookup below checks for that.
  EXPECT_GE(socket, 0) << address << " was not accepted";

  User user;
  user.socket = socket;
  user.id = id;
  user.connected = true;
  if (socket >= 0) user.address = net_.findConnection(socket)->address;
  User& stored = lobby_.users.store(user);
  Game& chat = lobby_.games.at(kGeneralChatId);
  // A returning user may still have players in the room; they are removed first so that it ends up
  // with exactly one. For a new user this does nothing.
  chat.removeUser(id);
  chat.addPlayer(id, stored.name);
  lobby_.users.setName(stored, name);
  // For a known id this replaces the older client object and destroys it.
  clients_[id] = std::move(client);
  return stored;
}

User& LobbyFixture::reconnect(User& user) {
  const int octet = static_cast<int>(user.id >> 24);
  const std::string name = user.name;
  const int oldSocket = user.socket;
  // As the server takes a returning record over: the game it was in keeps
  // its players for it.
  const uint32_t away = lobby_.gameKeptFor(user);
  // Destroying the client ends its side; the passes then run until the server has noticed, so that
  // the old connection is gone before the new one is made.
  clients_.erase(user.id);
  for (int i = 0; i < kMaxPasses; ++i) {
    const Connection* record = net_.findConnection(oldSocket);
    if (record == nullptr || record->closed) break;
    pass();
  }
  user.connected = false;
  net_.purgeClosed();
  User& back = connect(octet, name);
  // Set last, on the record that connect returned, because connect stores a fresh User that knows
  // nothing of the kept game.
  back.awayGame = away;
  return back;
}

// Sends the frame through the real connection but does not serve it; the test calls the handler
// itself. The user's input must be empty beforehand, as leftover bytes would be counted and copied
// as the start of this frame.
void LobbyFixture::request(const User& user, uint8_t type, std::span<const uint8_t> payload) {
  const Bytes frame = frameBytes(type, payload);
  ASSERT_TRUE(client(user).send(frame));
  Connection* record = net_.findConnection(user.socket);
  ASSERT_NE(record, nullptr);
  for (int i = 0; i < kMaxPasses && record->input.unreadSize() < frame.size(); ++i) pass();
  ASSERT_GE(record->input.unreadSize(), frame.size());
  BusyGuard guard(record->input.busy());
  lobby_.currentFrame.clear();
  // The bytes are copied before they are skipped; the other way round, unread would already begin
  // behind the frame.
  lobby_.currentFrame.append(record->input.unread().data(), frame.size());
  record->input.skip(frame.size());
}

// Reading consumes the frames, so each call reports only what came since the last one. An expected
// silence costs the full quiet time.
std::vector<std::string> LobbyFixture::received(const User& user) {
  flush();
  return frameTexts(client(user).receiveAll(kQuietMs));
}

Bytes LobbyFixture::createPayload(int32_t maxPlayers, int32_t param1, const std::string& title,
                                  const std::vector<std::string>& players, int32_t param2, int32_t param3) {
  Payload payload;
  // The creator id and the name "someone" are fixed and belong to no test user, so a test can tell
  // whether the server uses what the client claims. Note the order: param3 comes after the name,
  // apart from the other two.
  payload.i32(maxPlayers).i32(param1).i32(param2).u32(0x01020304).str(title).str("someone").i32(param3);
  payload.u8(static_cast<uint8_t>(players.size()));
  for (const std::string& player : players) payload.str(player);
  return payload.bytes();
}

Bytes LobbyFixture::joinPayload(uint32_t gameId, const std::vector<std::string>& players) {
  Payload payload;
  // The count is a single byte, so a list of 256 names would be announced as 0.
  payload.u32(gameId).u8(static_cast<uint8_t>(players.size()));
  for (const std::string& player : players) payload.str(player);
  return payload.bytes();
}

Game& LobbyFixture::createGame(User& user, const std::string& title, const std::vector<std::string>& players,
                               int32_t maxPlayers) {
  request(user, MsgCreateGame, createPayload(maxPlayers, 1, title, players));
  EXPECT_TRUE(lobby_.createGame(user));
  flush();
  // Every client is drained, not just the creator, since others may have been told of the change
  // as well.
  for (auto& [id, other] : clients_) other->receiveAll(kQuietMs);
  // A game is stored under its creator's id; at throws when the create was refused.
  return lobby_.games.at(user.id);
}

void LobbyFixture::joinGame(User& user, uint32_t gameId, const std::vector<std::string>& players) {
  request(user, MsgJoinGame, joinPayload(gameId, players));
  EXPECT_TRUE(lobby_.joinGame(user, false));
  flush();
  for (auto& [id, other] : clients_) other->receiveAll(kQuietMs);
}

std::vector<std::string> LobbyFixture::logLines() const {
  // Flushed first, so that lines logged just before the call are in the file when it is read.
  flushLogFile();
  return loggedLines(folder_ / "zorserver.log");
}

int LobbyFixture::countLines(const std::string& line) const {
  return countLogged(logLines(), line);
}
