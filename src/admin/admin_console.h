// AdminConsole: the operator's side of the lobby server. It listens on the
// admin socket (a Unix domain stream socket, see UnixListener), runs the
// line commands of its connections (admin_request.h) against the lobby,
// keeps the bans (BanList, saved to kBansFileName on every change), sends
// the message of the day to a user that has just named itself, and logs
// the statistics line.
//
// The admin listener and its connections are handlers on the network
// manager's event loop (watched there directly; the console owns and
// closes the descriptors, and unwatches each first): they are never
// connections of the lobby, never users, not counted in the
// connection limit and never seen by clients. Each is bounded: a line
// over kMaxLineBytes or a line of garbage gets an error and the connection
// is closed as abusive; nothing more is read while a complete line waits
// (AdminLineReader holds at most its capacity), nor while a reply waits to
// be sent; a reply that cannot leave (over kMaxOutputBytes) closes the
// connection; and a connection that neither sends nor takes a byte for
// [Admin] SessionTimeout seconds is closed, so idle ones do not hold every
// slot. A readiness of one connection costs the loop at most
// kLinesPerTurn commands and kReceiveBytesPerTurn bytes received.
//
// The console builds on the lobby it drives; the lobby knows it only as
// its OperatorConsole. The process entry makes it and gives it to the
// ServerManager, which owns it. Single thread: the server thread's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "admin/admin_line_reader.h"
#include "admin/admin_request.h"
#include "admin/ban_list.h"
#include "lobby/operator_console.h"
#include "net/event_loop.h"
#include "net/timer_queue.h"
#include "net/unix_listener.h"

class NetManager;
class ServerManager;
struct User;

class AdminConsole final : public OperatorConsole {
 public:
  static constexpr size_t kMaxLineBytes = AdminLineReader::kMaxLineBytes;
  // A reply this large that the peer does not take closes its connection.
  static constexpr size_t kMaxOutputBytes = 16u << 20;
  // Admin connections at once; more are told so and closed.
  static constexpr size_t kMaxSessions = 16;
  static constexpr char kDefaultSocketName[] = "lobby-admin.sock";

  AdminConsole(ServerManager& lobby, NetManager& net);
  ~AdminConsole() override;
  AdminConsole(const AdminConsole&) = delete;
  AdminConsole& operator=(const AdminConsole&) = delete;

  // Opens the admin socket at the settings' path (or the default) and
  // watches it. A socket that cannot be opened is an Error line; the lobby
  // runs without it.
  void open() override;
  // Closes every admin connection and the socket, removing its file.
  void close() override;
  // The pass's part: idle admin connections closed (O(admin
  // connections)) and the statistics line when due. Expired bans are a
  // timer's (dropExpiredBans()).
  void pass(int64_t now) override;
  // Reads the bans file and the message of the day again (at start and
  // on reload); problems are Warning lines.
  void reloadFiles() override;
  // Whether a client from this user id (the socket layer's address) is
  // banned now. O(bans).
  bool banned(uint32_t userId) const;
  // The message of the day, each line a server notice to user alone.
  void greet(const User& user) override;

  // The reply to one line, ending in "OK" or "ERR reason" (each line ends
  // in a line feed); empty for a blank line. Sets closeAfter for garbage.
  std::string runLine(std::string_view line, bool& closeAfter);

 private:
  struct Session {
    AdminLineReader input;
    std::string output;
    size_t outputSent = 0;  // the bytes of output already sent
    bool closing = false;   // close once output is sent
    int64_t lastActiveMs = 0;  // a byte received or sent last then
  };
  enum class Received { Bytes, Nothing, Closed };

  // --- Connections (admin_sessions.cpp). --------------------------------
  void acceptSessions();
  void serveSession(int fd, bool readable, bool writable, bool trouble);
  // Runs line into the session's output; a line of garbage makes the
  // session close as abusive.
  void runLine(Session& session, std::string_view line);
  // One receive into the session's input.
  Received receive(int fd, Session& session);
  // Sends what it can; false when the connection failed.
  bool flush(int fd, Session& session);
  // "ERR reason" as the last reply, then the end of the session; one
  // Warning line.
  void closeAbusive(Session& session, const std::string& reason);
  // lineMayWait: the turn ended with lines left to run.
  void watchSession(int fd, const Session& session, bool lineMayWait);
  // Watches fd for reading on the network manager's loop with handler;
  // false, logged, when the system refuses.
  bool watchOnLoop(int fd, EventLoop::ReadyHandler handler);
  void endSession(int fd);
  // Closes the sessions idle for the [Admin] time-out; O(sessions).
  void closeIdleSessions(int64_t now);

  // --- Commands (admin_commands.cpp, admin_reports.cpp). ----------------
  std::string run(const AdminRequest& request);
  std::string status(bool json) const;
  std::string listUsers(bool json) const;
  std::string listGames(bool json) const;
  std::string listBans(bool json) const;
  std::string listLimits(bool json) const;
  std::string kick(const AdminRequest& request);
  std::string ban(const AdminRequest& request);
  std::string unban(const AdminRequest& request);
  std::string say(const AdminRequest& request);
  std::string motd(const AdminRequest& request);
  std::string limit(const AdminRequest& request);
  // Rotates zorserver.log (rotateLogFile()); the reply names the old file.
  std::string reopenLog();
  // Closes the connection of user and forgets it now, with the "is gone"
  // notice; logs the admin action with why.
  void dropUser(User& user, const std::string& why);

  // --- Files (admin_console.cpp). ----------------------------------------
  bool saveBans();
  void loadBans();
  void loadMotd();
  std::string motdPath() const;
  void logStatistics(int64_t now);

  ServerManager& lobby_;
  NetManager& net_;
  UnixListener listener_;
  bool checkingAdmission_ = false;
  std::map<int, Session> sessions_;
  BanList bans_;
  std::vector<std::string> motdLines_;
  // Every kExpiryCheckMs on the network manager's loop while open: drops
  // the bans that expired, with a line each, and saves the file. O(bans).
  void dropExpiredBans();
  TimerId expiryTimer_ = 0;
  int64_t lastStatsMs_ = 0;
  // The totals at the last statistics line.
  uint64_t statsFramesIn_ = 0;
  uint64_t statsFramesOut_ = 0;
  uint64_t statsBytesIn_ = 0;
  uint64_t statsBytesOut_ = 0;
  uint64_t statsSlow_ = 0;
  uint64_t statsFloods_ = 0;
};
