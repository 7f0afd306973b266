// The admin commands that act: kick, ban, unban, say, motd, limit, reload,
// and the dispatch of a parsed line.
#include <cerrno>
#include <cstdio>

#include "admin/admin_console.h"
#include "common/format_text.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "config/replace_file.h"
#include "games/frame_compose.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

namespace {

// Builds a success reply: the body, then the closing "OK" line. A body must end with its own line
// feed, as "renamed: x\n" does, or "OK" would stick to its last line; ok() alone gives just
// "OK\n".
std::string ok(std::string body = {}) { return body + "OK\n"; }
std::string err(const std::string& reason) { return "ERR " + reason + "\n"; }

}  // namespace

// Parses one line and runs it, giving back the text to send. An empty line gets no reply, not even
// "OK". A bad command gets an error and the session may go on, while garbage also sets closeAfter,
// which asks the caller to end the session after the reply. closeAfter is reset first, so a value
// left from an earlier line cannot leak in.
std::string AdminConsole::runLine(std::string_view line, bool& closeAfter) {
  closeAfter = false;
  AdminRequest request;
  std::string error;
  switch (parseAdminLine(line, request, error)) {
    case AdminParse::Empty:
      return {};
    case AdminParse::Garbage:
      closeAfter = true;
      return err(error);
    case AdminParse::Bad:
      return err(error);
    case AdminParse::Ok:
      break;
  }
  return run(request);
}

// The listing verbs return bare text, which is wrapped by ok() here; the acting verbs build their
// whole reply themselves, since they can fail.
std::string AdminConsole::run(const AdminRequest& request) {
  switch (request.verb) {
    case AdminVerb::Help:
      return ok(adminHelpText());
    case AdminVerb::Status:
      return ok(status(request.json));
    case AdminVerb::Users:
      return ok(listUsers(request.json));
    case AdminVerb::Games:
      return ok(listGames(request.json));
    case AdminVerb::Bans:
      return ok(listBans(request.json));
    case AdminVerb::Limits:
      return ok(listLimits(request.json));
    case AdminVerb::Kick:
      return kick(request);
    case AdminVerb::Ban:
      return ban(request);
    case AdminVerb::Unban:
      return unban(request);
    case AdminVerb::Say:
      return say(request);
    case AdminVerb::Motd:
      return motd(request);
    case AdminVerb::Limit:
      return limit(request);
    case AdminVerb::Reload:
      // What SIGHUP does, in the same order: a new log file after a
      // rotation, then the settings.
      logMessage(LogCategory::Server, LogLevel::Info, "Admin: reload");
      reopenLogFile();
      lobby_.loadServerSettings();
      return ok();
    case AdminVerb::ReopenLog:
      return reopenLog();
  }
  // Reached only by a verb value that no case handles, as every case returns.
  return err("unknown command");
}

// The request is logged before the rotation, so that line belongs to the log that gets renamed,
// and the new log starts after it.
std::string AdminConsole::reopenLog() {
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: reopen-log");
  std::string renamedTo;
  if (!rotateLogFile(renamedTo)) return err("the log file could not be renamed (the log says why)");
  return ok("renamed: " + renamedTo + "\n");
}

// Shared by kick and ban. The log line comes first because it reads the name and address from the
// user, and forgetNow() comes last because the socket is read from the same record. Callers must
// not use the reference afterwards.
void AdminConsole::dropUser(User& user, const std::string& why) {
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: %s user %s<%s>", why.c_str(),
             escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str());
  // A user can be known without a connection; then the socket field must not be used.
  if (user.connected) net_.removeConnection(user.socket);
  lobby_.forgetNow(user);
}

std::string AdminConsole::kick(const AdminRequest& request) {
  uint32_t network = 0;
  int prefix = 0;
  const bool byAddress = parseAddressRange(request.target, network, prefix) && prefix == 32;
  User* found = nullptr;
  for (auto& [id, user] : lobby_.users) {
    // The server's own entry in the user table can never be kicked.
    if (id == kServerUserId) continue;
    if (byAddress ? hostOrderAddress(id) == network : user.name == request.target) {
      found = &user;
      // Stops at the first match, so of several users with the same name one goes per command. The
      // walk over the table is also over before dropUser() changes the lobby.
      break;
    }
  }
  if (found == nullptr) return err("no such user: " + request.target);
  dropUser(*found, request.text.empty() ? std::string("kick") : "kick (" + request.text + ")");
  return ok();
}

// The ban joins the list before anyone is dropped, so that with the admission check set by open()
// a dropped user is already covered when reconnecting.
std::string AdminConsole::ban(const AdminRequest& request) {
  Ban made;
  made.network = request.network;
  made.prefix = request.prefix;
  made.madeAt = wallSeconds();
  // Zero means no end and is stored as 0. Otherwise the number is a length in seconds: made at
  // 1000 with 600 gives 1600.
  made.expiresAt = request.number == 0 ? 0 : made.madeAt + request.number;
  made.by = "ban";
  made.reason = request.text;
  bans_.add(made);
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: ban %s until %s (%s)", made.rangeText().c_str(),
             made.expiresText().c_str(), escapeControlBytes(made.reason).c_str());
  // Users from the range go now; so do connections accepted in this pass
  // that are no users yet.
  std::vector<uint32_t> covered;
  // Ids are collected first and users dropped in a second loop, so the table is not changed while
  // it is being walked.
  for (const auto& [id, user] : lobby_.users) {
    if (id != kServerUserId && made.covers(hostOrderAddress(id))) covered.push_back(id);
  }
  for (const uint32_t id : covered) {
    // Looked up again by id, since dropping one user could have taken another out of the table.
    if (User* user = lobby_.findUser(id); user != nullptr) dropUser(*user, "banned");
  }
  std::vector<int> sockets;
  for (const auto& [socket, record] : net_.connections()) {
    // The listener is among the connections and must stay, whatever range is banned; closed
    // records are skipped as already on their way out.
    if (!record.closed && socket != net_.listener() && made.covers(hostOrderAddress(ipv4Id(record.address)))) {
      sockets.push_back(socket);
    }
  }
  for (const int socket : sockets) net_.removeConnection(socket);
  // A failed save does not undo the ban. It then lives only in memory, and the reply tells the
  // admin so.
  if (!saveBans()) return err("the ban is in force but could not be saved to " + std::string(kBansFileName));
  return ok();
}

// The list in memory changes first, then the file. If the save fails the ban is still lifted, but
// a file that lists it can bring it back at the next loadBans().
std::string AdminConsole::unban(const AdminRequest& request) {
  if (!bans_.remove(request.network, request.prefix)) return err("no ban of " + request.target);
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: unban %s", request.target.c_str());
  if (!saveBans()) return err("the ban is lifted but could not be saved to " + std::string(kBansFileName));
  return ok();
}

std::string AdminConsole::say(const AdminRequest& request) {
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: say %s", escapeControlBytes(request.text).c_str());
  // Borrows the lobby's shared frame buffer, so whatever it held is gone after this command.
  ByteBuffer& frame = lobby_.currentFrame;
  startReply(frame);
  frame.append(request.text.data(), request.text.size());
  lobby_.broadcastToMembers(lobby_.findOrInsertGame(kGeneralChatId), MsgChat, frame);
  return ok();
}

std::string AdminConsole::motd(const AdminRequest& request) {
  // Shows the lines in memory, those that greet() sends, not the file as it may look now.
  if (request.text.empty()) {
    std::string body;
    for (const std::string& line : motdLines_) body += line + "\n";
    return ok(body);
  }
  const std::string path = motdPath();
  if (path.empty()) return err("no MotdFile is set in [Lobby] of lobby.ini");
  if (request.motdOff) {
    // A file that is already missing counts as removed, so switching off twice succeeds. On
    // another error the lines in memory stay as they were.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) return err("could not remove " + path);
    motdLines_.clear();
    logMessage(LogCategory::Server, LogLevel::Info, "Admin: motd off");
    return ok();
  }
  if (!replaceFile(path, request.text + "\n")) return err("could not write " + path);
  // Read back from the file instead of set directly, so the new text gets the same trimming and
  // limits as one loaded at a reload.
  loadMotd();
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: motd %s", escapeControlBytes(request.text).c_str());
  return ok();
}

std::string AdminConsole::limit(const AdminRequest& request) {
  // The pointer leads into the live settings, so the assignment below changes them in place. No
  // file is written here.
  int64_t* field = findLimit(lobby_.settings.limits, request.target);
  if (field == nullptr) return err("no such limit: " + request.target);
  *field = request.number;
  // The new value must be stored before this call, which applies the settings as a whole.
  lobby_.applySettings();
  logMessage(LogCategory::Server, LogLevel::Info, "Admin: limit %s %lld", request.target.c_str(),
             static_cast<long long>(request.number));
  return ok();
}
