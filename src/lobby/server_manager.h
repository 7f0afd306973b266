// ServerManager: the lobby server of the process.
//
// It holds the settings from the command line and the stop and running
// flags, and adds to the game tables of GameLobby the server thread's work:
// run() brings the lobby up, runLoop() drives the network passes, gives
// each connection a turn of a few frames per pass, cut and dispatched in
// their order (a frame over its sender's flood budget waits in the input,
// see FloodGate), forgets users whose connection has been gone too long,
// and renews the master-list
// registration, retrying while the master list fails; then run() brings
// the lobby down.
//
// The NetManager is used, not owned. The master-list exchange is owned,
// with the name resolver it uses by default: registration, renewals and
// unregistration all run on the network manager's event loop, one at a
// time. A renewal runs while the passes go on serving the clients; the
// first registration and the unregistration at the stop drive the network
// passes alone until they end. Everything runs on the server thread, except
// stopRequested, which a signal handler may set at any time, and
// reloadRequested, which the main thread sets on SIGHUP (lock-free atomic
// bytes, so the stores are async-signal-safe).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "config/server_settings.h"
#include "games/game_lobby.h"
#include "lobby/flood_gate.h"
#include "net/socket_set.h"
#include "lobby/lobby_counters.h"
#include "lobby/server_hooks.h"
#include "lobby/server_stats.h"
#include "masterlist/master_list_exchange.h"
#include "net/net_manager.h"
#include "net/threaded_name_resolver.h"

class OperatorConsole;

enum ServerType : int32_t {
  LAN = 0,
  INET = 1,
};

class ServerManager : public GameLobby {
 public:
  // A user whose connection was lost is kept this long for a reconnect.
  static constexpr int64_t kReconnectGraceMs = 30000;
  // The master-list registration is renewed this long after the last success.
  static constexpr int64_t kRegistrationIntervalMs = 1500000;
  static constexpr int64_t kMinuteMs = 60000;
  // A failed renewal is tried again after 1 minute, and each further failure
  // doubles the delay up to the renewal interval: a short outage costs a
  // few minutes off the list, a long one costs the master list no more
  // requests than a listed server makes.
  static constexpr int64_t kFirstRetryDelayMs = kMinuteMs;
  static constexpr int64_t kMaxRetryDelayMs = kRegistrationIntervalMs;
  // The unregistration at the stop is given up after this long: the
  // master list drops a server it has not heard from anyway, and a stop
  // must not wait for a host that does not answer.
  static constexpr int64_t kUnregistrationBoundMs = 3000;
  // The network wait of one pass, in 100 µs units (100 ms): an idle server
  // makes about ten passes a second, which is how fast it sees a stop.
  static constexpr int kPassWait = 1000;
  // A connection's turn in a pass serves its complete frames in order until
  // it has served this many frames, or at least this many bytes (a frame
  // begun under the bound is served whole), then the next connection's
  // turn comes. A pass per frame would spend a whole pass, with its
  // network wait and walk, on every frame; an unbounded turn would let one
  // client that writes a burst take the pass for itself. The byte bound is
  // the one that usually ends a busy turn (about 245 chat lines of 64 bytes, a
  // few tens of microseconds of the server's time): a room whose members
  // all chat at full speed then gets about what each member wrote since
  // the last pass, and each member's output leaves in one send of the
  // whole room's frames, as a relay that reads everything would send it.
  // A send costs far more than its bytes (the receiver's wake-up above
  // all): turns of 4 KiB spent a send per member on every 61 frames of a
  // sender and delivered 0.6 of the frames a second that 16 KiB do.
  static constexpr int kMaxFramesPerTurn = 256;
  static constexpr size_t kMaxTurnBytes = 16384;

  // Held senders wake at 7/8 of the total, so that a total that is just
  // reached does not wake and hold every sender again pass after pass.
  static constexpr size_t kOutputResumeEighths = 7;
  // Held senders wait at most this long for the output to drain; then the
  // largest outputs go (see output_hold.cpp). A client that reads at all
  // takes its share of a full total in far less; a pause of a second is
  // what a held player notices least.
  static constexpr int64_t kOutputHoldGraceMs = 1000;
  // While work is already waiting after a pass (a connection holds another
  // complete frame, or clients wait to be accepted), the output of at most
  // this many passes in a row is held back and then sent at once: a burst
  // then reaches each member in a few sends, not one per frame, since a
  // send costs far more than the bytes in it. Held passes send nothing, so
  // they are short. A hold that waiting clients began ends with the first
  // pass whose wait finds no input ready, so that output waits for more
  // work, never for a count of passes. Frames merely arriving steadily
  // begin no hold: each pass sends what it served, since its sends to a
  // room are what makes it long, and a held pass would only put a second
  // round of sends into the pass after it (a busy server's passes gather
  // more frames each by themselves).
  static constexpr int kMaxHeldPasses = 16;
  // A hold also ends once the passes it held have served this many frames,
  // since what it gathers for each member grows with the frames served
  // and a pass serves a turn of frames per connection: as many as 16
  // held passes gathered from a room of 16 senders at one frame each.
  static constexpr int kMaxHeldFrames = 256;
  // Turns of a walk between two looks at the listen queue while clients
  // wait in it (NetManager::acceptMore()): a turn that names a newcomer
  // tells everyone in General_chat, so a few of them can take a
  // millisecond in a crowd of thousands, in which the queue must not fill;
  // one look when nothing waits costs a system call.
  static constexpr int kTurnsBetweenAccepts = 8;
  // A crowd that connects at once keeps arriving over several passes
  // (each takes in what waits as it looks); their notices
  // to everyone in General_chat are held for up to this many passes (a few
  // milliseconds), or each member would get one send per pass of arrivals.
  static constexpr int kMaxHeldAcceptPasses = 128;
  // Frames such a hold serves at most: the newcomers are answered while it
  // lasts (NetManager::confirmConnection), so more of them keep coming, and
  // the "joined" notices reach each member in sends of up to this many.
  // The notices are stored once per run and referenced by every member
  // (GameLobby::gatherNotice), so what waits for a crowd of ten thousand
  // is about 9 KiB of notices and a few pieces per member; longer holds
  // gained little and left the heap more scattered.
  static constexpr int kMaxHeldAcceptFrames = 384;
  // A pass that finds nothing ready after busy ones releases the storage
  // of emptied outputs, and hands freed memory back to the system at most
  // this often (the hand-back walks the heap).
  static constexpr int64_t kMemoryReturnIntervalMs = 1000;
  // A server with steady traffic is never quiet, so memory is also handed
  // back once the queued output has fallen this far below its highest
  // since the last hand-back (slow consumers removed, a burst sent): a
  // drop this large is worth the walk over the heap.
  static constexpr size_t kMemoryReturnDropBytes = 16 << 20;

  explicit ServerManager(NetManager& net);
  ~ServerManager() override;

  // Gives the lobby its operator's console, owned from now on; before
  // run(). Without one the lobby runs with no admin socket and no bans.
  void attachConsole(std::unique_ptr<OperatorConsole> console);

  void setServerName(std::string name) { serverName = std::move(name); }
  void setContinent(std::string text) { continent = std::move(text); }

  // The server thread's whole work: openLobby(), runLoop(), closeLobby().
  void run();
  // True when it ended on a stop request, false on a network failure.
  bool runLoop();

  // Starts the network, opens the listener, registers in INET mode and
  // makes the server's own user and General_chat. A listener that cannot
  // be opened is Fatal ("Can not listen at port %d"): the process ends
  // with status 1 before any registration. False, with nothing made, when
  // the first registration failed ("Could not register server").
  bool openLobby();
  // One main-loop pass: the wait and the read pass, lobbyPass(), then the
  // write pass, which sends what the walk queued unless output is held
  // (see holdOutput()). The wait is 0 instead of kPassWait when
  // framesPending is set on entry; on return it says whether another frame
  // is already complete. False when a network pass failed.
  bool runPass(bool& framesPending);
  // The lobby's part of a pass, after the network passes: new users, a
  // turn per connection, purge, forget, renewal. Sets framesPending when a
  // connection still holds a complete frame, so the next pass should not
  // wait. A failed renewal is logged and retried later; it ends nothing.
  void lobbyPass(bool& framesPending);
  // Unregisters in INET mode after a stop (stopped set), within
  // kUnregistrationBoundMs of the loop's clock, and shuts the network down.
  // A renewal still running is abandoned first.
  void closeLobby(bool stopped);

  // The master-list look-ups go to resolver (owned by the caller, living
  // as long as the lobby) instead of the lobby's own threaded one; before
  // openLobby(). For tests.
  void useNameResolver(NameResolver& resolver) { exchange_.web().useResolver(resolver); }
  // The master-list exchange, to see where it stands.
  const MasterListExchange& exchange() const { return exchange_; }

  // In INET mode, the registration is renewed in the first pass that comes
  // more than kRegistrationIntervalMs after the last successful one; after
  // a failed renewal, in the first pass more than retryDelayMs after it. A
  // timer of the network manager's loop marks the renewal due (it runs in
  // the pass's wait); the pass's renewal step, after the forget step,
  // starts the exchange, whose callback (renewalEnded()) takes the result
  // in a later pass while the passes go on.
  void scheduleRenewal(int64_t afterMs);
  void cancelRenewal();
  TimerId renewalTimer_ = 0;
  bool renewalDue = false;
  // The delay after one more failed renewal, given the delay before it (0
  // after a success): 1, 2, 4, 8, 16 minutes, then kMaxRetryDelayMs.
  static int64_t nextRetryDelayMs(int64_t previousMs) {
    return previousMs == 0 ? kFirstRetryDelayMs : std::min(2 * previousMs, kMaxRetryDelayMs);
  }

  // Appends buffer's unread bytes (complete frames) to the output of the
  // socket's open connection; nothing when there is none.
  void sendBufferTo(int socket, const ByteBuffer& buffer);

  // --- User sessions. -----------------------------------------------------
  // Makes, or takes over, the user of the connection just added on socket.
  void addNewUser(int socket);
  bool setUserName(User& user);
  void disconnectUser(User& user, int socket);
  void markConnectionLost(User& user);
  void leaveOrFinishGame(User& user);
  // Forgets every user that is not connected and said goodbye (lostAt 0)
  // or was lost more than kReconnectGraceMs before now. Such a user leaves
  // its current game and then every other game it still has players in.
  // Only users that markConnectionLost() or disconnectUser() took off are
  // looked at, in id order: cost O(absent users), not O(users). The pass
  // runs it only when the forget timer has come due or a user said
  // goodbye; it arms that timer for the next loss to run out.
  void forgetUsers(int64_t now);
  // Forgets user now, whose connection (if any) is removed already: it
  // leaves its games, General_chat gets "is gone", the record goes. For
  // the operator's kick and ban, with no wait for a comeback.
  void forgetNow(User& user);

  // --- The server's own settings. ----------------------------------------
  // Reads settingsFileName into settings, logging each problem as a
  // Warning ("Settings read from %s" when the file is there), then hands
  // the limits to the parts that enforce them. Runs at start and in the
  // first pass after reloadRequested was set (SIGHUP).
  void loadServerSettings();
  // Hands settings.limits to the parts that enforce them.
  void applySettings();

  // --- What the server has done. ----------------------------------------
  // A copy of the server's figures now (see ServerStats), for the admin
  // status and the metrics. Cost O(users + games) for the counts of
  // connected users and members.
  ServerStats stats() const;
  const LobbyCounters& counters() const { return counters_; }
  const FloodGate& floodGate() const { return floodGate_; }

  // --- In-game traffic. ---------------------------------------------------
  void relayChat(User& user);
  // Relays count whole chat lines of user to its game, charged already.
  void relayChat(const User& user, std::span<const uint8_t> lines, uint32_t count);
  void storePlayerState(User& user);
  void echoGameTime(User& user);
  void logTimeReport(User& user);

  std::string serverName;
  int32_t maxConnections = NetManager::kDefaultMaxConnections;
  std::string continent;
  int32_t serverType = INET;
  uint16_t port = 0;
  int64_t lastRegistration = 0;
  // While renewals fail: the delay before the next attempt, and when the
  // last one failed. retryDelayMs is 0 while the registration stands.
  int64_t retryDelayMs = 0;
  int64_t lastFailedRegistration = 0;
  ServerSettings settings;
  std::string settingsFileName = kServerSettingsFileName;
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> running{0};
  // Set from another thread (the one that takes SIGHUP); the loop reads
  // the settings again in its next pass.
  std::atomic<uint8_t> reloadRequested{0};
  // Set before run(); see ServerHooks.
  ServerHooks hooks;

  static_assert(std::atomic<uint8_t>::is_always_lock_free, "the stop flag is set from a signal handler");

 private:
  // The checker reads the timers and what they stand for.
  friend bool checkLobbyTimers(const ServerManager& server, const NetManager& net, std::string& report);
  void makeServerUser();
  // The forget step for one user that is taken off already.
  void forget(User& user);
  // The operator's console (admin socket, bans, message of the day); one
  // that does nothing until attachConsole().
  std::unique_ptr<OperatorConsole> admin_;
  // Starts a registration (counted), calling ended with its result after
  // counting and logging a failure ("Could not register server").
  void startRegistration(std::function<void(bool ok)> ended);
  // Runs the network passes, without the lobby's part, while the exchange
  // runs and, when boundMs is not negative, for at most boundMs of the
  // loop's clock; hooks.waiting after each. True when the exchange ended.
  bool driveExchange(int64_t boundMs);
  ThreadedNameResolver ownResolver_;
  MasterListExchange exchange_;
  LobbyCounters counters_;
  // Starts the renewal that the timer marked due.
  void renewRegistration();
  // The renewal's result: the next renewal, or the retry after a failure.
  void renewalEnded(bool ok);
  // Takes a user that is being forgotten, and has left its current game,
  // out of the rooms it may still have players in: General_chat (a create
  // that brought no players leaves its creator there) and its away game
  // (see User::awayGame). Without this, those players would stay with no
  // user to remove them, and their game could never end. O(log games).
  void leaveOtherGames(User& user);
  // Makes the users of the connections added since the last call.
  void addNewUsers();
  // Walks the connection table: marks lost users and gives every other
  // connection its turn. True when a connection still holds a frame.
  bool serveConnections();
  // One connection's turn: cuts and dispatches its frames in order, each
  // admitted by the flood gate first, until the turn is used up, a frame
  // is held or incomplete, or the connection is closed (a goodbye, or a
  // corrupt frame, which removes it). True when it still holds a complete
  // frame that waits for its next turn. Cost: O(bytes of the frames
  // served) plus their handlers. The relays it gathered (relayLater) are
  // delivered before it returns.
  bool serveTurn(User& user, int socket, Connection& connection, int64_t now);
  bool serveFrames(User& user, int socket, Connection& connection, int64_t now);
  // Hands the frame in currentFrame to its handler. Chat and player states
  // are gathered for their relay; any other frame first delivers what was
  // gathered, as its handler may send to the same members.
  void dispatch(User& user, int socket, uint16_t length);
  // What goes before handling frames of type, counted as handled: the
  // relays gathered, unless they are relayed frames themselves, and the
  // notices of names, unless they are names.
  void startHandling(uint8_t type, uint64_t frames);
  // Serves the admitted chat line at the front of input and the equal
  // lines behind it that paidRun_ paid for, as dispatch() would one by
  // one, without cutting them: they are relayed from the input in one
  // copy. Returns how many it served (the caller counts them as served);
  // 0, and nothing done, unless such a run is there.
  int serveChatRun(User& user, ByteBuffer& input);
  void logUnknownPacket(const User& user, uint16_t length);

  // --- Flood limits (flood_limits.cpp). -----------------------------------
  // True when the next frame of socket's input may be cut now: there is no
  // complete frame yet, or the user's budget pays for it. Otherwise the
  // connection is held (see FloodGate) and the user warned once a minute.
  // A relayed frame that passes has the equal frames behind it, as many as
  // the turn serves (framesLeft frames, bytesLeft bytes, this one
  // included) and the budgets pay at once, charged with it (paidRun_).
  bool admitNextFrame(User& user, int socket, const ByteBuffer& input, int64_t now, int framesLeft,
                      size_t bytesLeft);
  // Gives back what paidRun_ charged for frames the turn did not serve.
  void dropPaidRun(User& user, int socket);
  // The frames of the current turn that FloodGate::admitRun() charged for
  // ahead: the next `count` frames of the input, each of type and size.
  struct PaidRun {
    int64_t count = 0;
    size_t size = 0;
    uint8_t type = 0;
    FrameCost cost;
  };
  PaidRun paidRun_;
  // The game that the relayed frames of the current turn go to, looked up
  // once a turn: a turn's chat and player states change no game, and any
  // other frame forgets it (dispatch()). Null: not looked up yet.
  Game* turnGame_ = nullptr;
  uint32_t turnGameId_ = 0;
  // The sender's current game (nullptr when gone), through turnGame_.
  Game* relayGameOf(const User& user);
  // Where user's next frame, of type, goes: its room and whom it reaches.
  // Looks up one game for relayed frames and name changes only.
  FrameRoute routeOf(const User& user, uint8_t type);
  // True, with one line under the client's line limit, when the relayed
  // frame in currentFrame is longer than General_chat takes and the user
  // is there: the frame is refused. `what` names it in the line.
  bool refusedFromGeneralChat(const User& user, const char* what);
  // The same for a relayed frame of size bytes.
  bool refusedFromGeneralChat(const User& user, const char* what, int64_t size);
  // listGames(), its answer charged to the user's byte budget.
  void listGamesCharged(User& user);
  // The network wait of the next pass: 0 while frames are pending, else
  // kPassWait (the loop waits no longer than until its next timer, the
  // end of the earliest hold among them).
  int passWait(bool framesPending) const;
  FloodGate floodGate_;
  // Drops the shared budgets that are full, every kSweepIntervalMs.
  TimerId budgetSweepTimer_ = 0;

  // --- The output total (output_hold.cpp). -------------------------------
  // True when socket's next frame of frameBytes must wait because all
  // queued output together has reached OutputTotalMiB: the socket is held
  // (counted once a hold) until wakeOutputHeld() lets it go.
  bool holdForOutputTotal(int socket, size_t frameBytes);
  // Lists the held sockets for this pass's walk once the queued output has
  // drained below kOutputResumeEighths of the total (or the total is off).
  // O(1) while none is held; O(held) when they wake.
  void wakeOutputHeld();
  // Starts (again) the grace of the senders held for the output total: a
  // timer of kOutputHoldGraceMs that marks the grace over.
  void startOutputHoldGrace();
  SocketSet outputHeld_;
  TimerId outputGraceTimer_ = 0;
  bool outputGraceOver_ = false;

  // Whether the coming pass holds its output back: work is waiting, fewer
  // than kMaxHeldPasses passes in a row were held, and they served fewer
  // than kMaxHeldFrames frames. Unless a complete frame waits, the network
  // manager ends the hold when the pass's wait finds no input ready.
  bool holdOutput(bool framesPending);
  int heldPasses_ = 0;
  // Frames dispatched since output was last let go.
  int heldFrames_ = 0;
  // Hands freed memory back once the server has gone quiet after work, or
  // once its queued output fell kMemoryReturnDropBytes below its highest.
  void returnMemoryWhenQuiet();
  bool busySinceMemoryReturn_ = false;
  size_t outputHighWater_ = 0;
  // A timer of the network manager's loop, set for kMemoryReturnIntervalMs
  // after each hand-back; none is made while it runs. 0 when none is.
  void restFromMemoryReturn();
  TimerId memoryRestTimer_ = 0;
  PlayerState scratchState_;
  ByteBuffer workBuffer_;
  // The sockets of the current walk, kept to spare an allocation per pass.
  std::vector<int> walk_;
  // Users that are not connected, ascending: those the forget step looks at.
  // A user is listed when its connection is lost or it says goodbye.
  std::set<uint32_t> absentUsers_;
  // Arms the forget timer for the lobby time atMs, unless it runs already
  // (it is armed for the earliest loss, and losses come in time order).
  void armForget(int64_t atMs);
  // The forget step is due: a loss ran out (the timer) or a goodbye.
  TimerId forgetTimer_ = 0;
  bool forgetDue_ = false;
  // The loop's time of a lobby time (the loop and the lobby's timer read
  // the same clock, the timer from its start).
  int64_t loopTimeOf(int64_t lobbyMs) const;
  // Cancels every timer of the lobby's on the loop.
  void cancelTimers();
};
