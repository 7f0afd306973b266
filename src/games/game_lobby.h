// GameLobby: the part of the lobby server that games act on, and the game
// operations themselves.
//
// It owns the user table, the game table, the lobby timer and
// `currentFrame` (the frame being dispatched, reused to compose replies
// once the request has been read from it). Frames leave through the
// NetManager, which it uses but does not own. The server (ServerManager)
// builds on it with the run loop, the dispatch and the user sessions.
//
// Everything here runs on the server thread; nothing takes a lock except
// the buffers' own busy flags.
//
// Handlers read their request from `currentFrame`, whose read position is
// at the frame's first byte, and skip the 3 header bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/byte_buffer.h"
#include "common/printf_format.h"
#include "common/timer.h"
#include "games/game.h"
#include "games/user.h"
#include "games/user_table.h"
#include "report/client_log.h"

class NetManager;

class GameLobby {
 public:
  explicit GameLobby(NetManager& net);
  virtual ~GameLobby() = default;
  GameLobby(const GameLobby&) = delete;
  GameLobby& operator=(const GameLobby&) = delete;

  // --- Table lookups: find (nullptr when absent) or find-or-insert. -------
  User* findUser(uint32_t id) { return users.lookup(id); }
  User& findOrInsertUser(uint32_t id);
  Game* findGame(uint32_t id);
  Game& findOrInsertGame(uint32_t id);

  // Stores General_chat under id 0 with the server's own player in slot 0.
  void makeGeneralChat();

  // --- Delivery. A user that is absent or not connected, or whose
  // connection is missing or closed, is skipped silently. ------------------
  // One frame of the given type and payload to one user.
  void sendToUser(const User& user, uint8_t type, const void* payload, size_t length);
  // One frame with buffer's unread bytes as payload to every connected
  // member, in members order, the sender included. The frame is composed
  // once: O(payload + members).
  void broadcastToMembers(const Game& game, uint8_t type, const ByteBuffer& buffer);
  // buffer's unread bytes (complete frames) unchanged to every member of
  // game but the sender, gathered: frames that one sender relays to one
  // game one after another wait here and reach each other member in one
  // append when flushRelays() runs (or a relay for another game or sender
  // comes), in their order. A fan-out then costs its walk over the members once per
  // run of frames, not once per frame. Whatever else delivers to members
  // must call flushRelays() first, so each member's output holds exactly
  // the bytes, in the order, of a frame-by-frame relay. Cost: a copy of
  // the frame. Nothing is gathered for a game without members.
  void relayLater(const Game& game, uint32_t senderId, const ByteBuffer& buffer);
  // As relayLater() of each, for `count` complete frames in a row: one
  // copy of them all.
  void relayLater(const Game& game, uint32_t senderId, std::span<const uint8_t> frames, uint32_t count);
  // Delivers what relayLater() gathered, if anything. O(members + bytes).
  void flushRelays();
  // broadcastToMembers(), gathered with the notices to the same game that
  // follow it until endNotices() (a run of the network manager, see
  // NetManager::openRun()): a crowd's names then cost one walk over the
  // members per run, not per name, and one copy of each notice. A frame
  // that reaches a member meanwhile any other way finds the notices before
  // it queued first. The caller ends the notices before anything changes
  // the game's members or delivers to members otherwise (the other
  // deliveries here end them too). A run is also ended once it holds
  // kMaxNoticeRunBytes. O(payload) a notice, O(members) a run.
  void gatherNotice(const Game& game, uint8_t type, const ByteBuffer& buffer);
  void endNotices();
  // The bytes a run of notices holds at most: what a member that is also
  // sent something of its own meanwhile (a newcomer's answer) copies at
  // most, against a walk over the members for every run.
  static constexpr size_t kMaxNoticeRunBytes = 16 * 1024;
  // Frames that relayLater() gathered and flushRelays() has not delivered.
  uint32_t relaysWaiting() const { return relayFrames_; }

  // --- Handlers of the game messages. -------------------------------------
  size_t listGames(User& user);                  // MsgListGames; the bytes it sent
  bool createGame(User& user);                   // MsgCreateGame
  bool joinGame(User& user, bool afterCreate);   // MsgJoinGame, and the tail of a create
  // One MsgPlayerInfo per player of owner, ascending slots, to recipient.
  // O(owner's players x log players).
  void announcePlayers(const Game& game, uint32_t ownerId, uint32_t recipientId);
  // The joiner's players, ascending slots, to every other member in members
  // order, each notice composed once. O(joiner's players x members).
  void announceToOthers(const Game& game, uint32_t joinerId);
  bool setGameParams(User& user);                // MsgSetGameParams
  void startGame(User& user);                    // MsgStartGame

  // --- Leaving and finishing. Neither touches currentFrame, so a handler
  // may leave a game before it has read all of its request. ---------------
  // Dissolves the game: every player's owner gets a General_chat player and
  // an empty MsgLeaveGame, and the record is erased.
  bool finishGame(uint32_t gameId);
  // Takes a user and all its players out of a game; finishes it when empty.
  bool leaveGame(uint32_t gameId, uint32_t userId);
  bool removeFromGame(Game& game, uint32_t userId);

  // --- One room at a time (game_room.cpp). A user has players in one room,
  // General_chat or a created game, except a user who came back after a
  // loss: it is in General_chat while its away game (User::awayGame) keeps
  // its players for it. lobby/lobby_invariants.h states the rule in full. --
  // The created game the user is in: its current game when it has players
  // there or created it, else its away game; 0 when it is in none. This is
  // the game a leave request would leave or finish. O(log games).
  uint32_t roomOf(const User& user) const;
  // Before user enters the game of id gameId (a join, or a create under its
  // own id): takes it out of the game it is in, if that is another, exactly
  // as its leave request would: its own game is finished, another's left.
  // Cost: that leave or finish.
  void leaveRoomBefore(User& user, uint32_t gameId);
  // The away game for the record of a user that comes back after a loss:
  // the game that still holds its players, or 0. O(log games).
  uint32_t gameKeptFor(const User& user) const;

  // --- Lines a client causes. --------------------------------------------
  // A line that the client at address (a user id) can repeat as often as
  // it sends a request: under its kind's window and its address's bytes in
  // clientLines.
  void logForClient(uint32_t address, LogCategory category, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(5, 6);
  // A line of the client's ordinary life (new user, name, games made,
  // joined, left, finished, lost, forgotten): under its address's bytes.
  void logClientEvent(uint32_t address, LogCategory category, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(5, 6);

  UserTable users;
  std::map<uint32_t, Game> games;
  Timer timer;
  ByteBuffer currentFrame;
  // The NetManager's client log, shared so that the lines of a connection
  // and of its user count against one address. The server sweeps it once
  // per pass and hands it the LogLinesPer10s and LogBytesPer10s settings.
  ClientLog& clientLines;

 protected:
  NetManager& net_;

 private:
  // Frames composed once for many recipients; reused to keep its capacity.
  std::vector<uint8_t> broadcastFrame_;
  // The payload of a leave's MsgPlayerLeft notices, apart from currentFrame.
  ByteBuffer leftNotice_;
  // What relayLater() gathered: relayFrames_ frames from relaySender_ for
  // the game of id relayGame_ (looked up again when delivered).
  std::vector<uint8_t> relayRun_;
  uint32_t relayGame_ = 0;
  uint32_t relaySender_ = 0;
  uint32_t relayFrames_ = 0;
  // The game the open run of notices goes to.
  uint32_t noticeGame_ = 0;
};
