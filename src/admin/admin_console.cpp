// The admin console's set-up and files: the socket, the bans file, the
// message of the day and the statistics line.
#include "admin/admin_console.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/format_text.h"
#include "common/frame.h"
#include "config/replace_file.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// The message of the day is a few lines for people, not a document.
constexpr size_t kMaxMotdLines = 50;
// Longer lines are cut, not dropped: one of 1200 bytes keeps its first 1000.
constexpr size_t kMaxMotdLineBytes = 1000;
// Bans that expire are looked for this often.
constexpr int64_t kExpiryCheckMs = 1000;

// The whole file, or false when it cannot be read (missing: errno ENOENT).
bool readWholeFile(const std::string& path, std::string& text) {
  // Binary mode leaves line ends as they are in the file; loadMotd() strips carriage returns
  // itself.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  // An empty file sets the fail bit of this stream, but that is not checked: the text is then
  // empty and the file still counts as read.
  content << file.rdbuf();
  text = content.str();
  return true;
}

}  // namespace

AdminConsole::AdminConsole(ServerManager& lobby, NetManager& net) : lobby_(lobby), net_(net) {}

AdminConsole::~AdminConsole() { close(); }

// Sets the admission check and the expiry timer first and the socket last. If the socket fails,
// the method returns early and leaves both running, so bans go on working without a console.
void AdminConsole::open() {
  // Bans hold whether or not the socket opens.
  net_.admission().setCheck([this](uint32_t userId) { return !banned(userId); });
  // Tells close() that there is a check and a timer to take back.
  checkingAdmission_ = true;
  expiryTimer_ = net_.loop().runEvery(kExpiryCheckMs, [this] { dropExpiredBans(); });
  // Statistics count from here, so the first line comes one full interval after opening.
  lastStatsMs_ = lobby_.timer.elapsed();
  std::string path = lobby_.settings.operation.adminSocket;
  if (path.empty()) path = UnixListener::defaultPath(kDefaultSocketName, net_.listenPort());
  std::string reason;
  if (!listener_.open(path, reason)) {
    logMessage(LogCategory::Server, LogLevel::Error, "Admin socket %s could not be opened: %s", path.c_str(),
               reason.c_str());
    return;
  }
  // A listener that the loop does not watch would never accept anyone, so it is closed again.
  if (!watchOnLoop(listener_.descriptor(), [this](const PollEvent&) { acceptSessions(); })) {
    listener_.close();
    return;
  }
  logMessage(LogCategory::Server, LogLevel::Info, "Admin socket at %s%s", path.c_str(), listener_.note().c_str());
}

// Logs the failure itself, so callers only clean up. errno is read straight after the failed
// watch, before another call can change it.
bool AdminConsole::watchOnLoop(int fd, EventLoop::ReadyHandler handler) {
  if (net_.loop().watch(fd, true, false, std::move(handler))) return true;
  logMessage(LogCategory::Net, LogLevel::Error, "Could not watch descriptor %d, error %d", fd, errno);
  return false;
}

// Can run more than once, as the destructor calls it too. The session loop relies on endSession()
// taking its entry out of the map, or it would not end.
void AdminConsole::close() {
  while (!sessions_.empty()) endSession(sessions_.begin()->first);
  if (listener_.descriptor() >= 0) {
    // Unwatched while the descriptor is still open; once closed, its number may be given to
    // another file.
    net_.loop().unwatch(listener_.descriptor());
    listener_.close();
  }
  // Touches the network manager only when open() did: a console that was
  // never opened may outlive it.
  if (checkingAdmission_) {
    // The check and the timer both call back into this object, so they must be gone before it is.
    net_.admission().setCheck(nullptr);
    net_.loop().cancel(expiryTimer_);
  }
  checkingAdmission_ = false;
  expiryTimer_ = 0;
}

// Times are in milliseconds on the lobby's clock, the one lastStatsMs_ was taken from.
void AdminConsole::pass(int64_t now) {
  closeIdleSessions(now);
  // The setting is in seconds, so 60 becomes 60000; zero or less turns the statistics off.
  const int64_t everyMs = lobby_.settings.operation.statsSeconds * 1000;
  if (everyMs > 0 && now - lastStatsMs_ >= everyMs) logStatistics(now);
}

void AdminConsole::dropExpiredBans() {
  // One reading of the clock serves the log lines and the removal, so both judge by the same
  // moment.
  const int64_t wall = wallSeconds();
  bool dropped = false;
  for (const Ban& ban : bans_.bans()) {
    if (!ban.expired(wall)) continue;
    logMessage(LogCategory::Server, LogLevel::Info, "Ban of %s expired", ban.rangeText().c_str());
    dropped = true;
  }
  // The file is rewritten only when a ban has really expired, not at each tick of the timer.
  if (dropped) {
    bans_.dropExpired(wall);
    saveBans();
  }
}

void AdminConsole::reloadFiles() {
  loadBans();
  loadMotd();
}

void AdminConsole::loadBans() {
  std::string text;
  if (!readWholeFile(kBansFileName, text)) {
    bans_ = BanList{};
    return;
  }
  std::vector<std::string> problems;
  bans_.readText(text, wallSeconds(), problems);
  // Problems in the text are logged one by one and do not stop the load.
  for (const std::string& problem : problems) {
    logMessage(LogCategory::Server, LogLevel::Warning, "%s: %s", kBansFileName, problem.c_str());
  }
  logMessage(LogCategory::Server, LogLevel::Info, "Bans read from %s: %zu in force", kBansFileName,
             bans_.bans().size());
}

// Logs a failure and also returns it: ban and unban pass it on to the admin, while the expiry
// timer has nobody to tell.
bool AdminConsole::saveBans() {
  if (replaceFile(kBansFileName, bans_.fileText())) return true;
  logMessage(LogCategory::Server, LogLevel::Error, "Could not save the bans to %s", kBansFileName);
  return false;
}

bool AdminConsole::banned(uint32_t userId) const {
  return bans_.find(hostOrderAddress(userId), wallSeconds()) != nullptr;
}

std::string AdminConsole::motdPath() const { return lobby_.settings.operation.motdFile; }

// Starts by clearing, so a path no longer set or a file that is gone leaves no old greeting.
void AdminConsole::loadMotd() {
  motdLines_.clear();
  const std::string path = motdPath();
  std::string text;
  if (path.empty() || !readWholeFile(path, text)) return;
  std::istringstream lines(text);
  std::string line;
  // The count is tested before a line is read, and blank lines, including those with only a
  // carriage return, do not use it up.
  while (motdLines_.size() < kMaxMotdLines && std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() > kMaxMotdLineBytes) line.resize(kMaxMotdLineBytes);
    motdLines_.push_back(line);
  }
}

// Each line goes out as a chat message of its own; with no lines loaded nothing is sent.
void AdminConsole::greet(const User& user) {
  for (const std::string& line : motdLines_) lobby_.sendToUser(user, MsgChat, line.data(), line.size());
}

// Users, games and connections are printed as they stand now. The other figures are running
// totals, printed as the growth since the last line: 1500 frames now and 1200 then gives 300.
void AdminConsole::logStatistics(int64_t now) {
  lastStatsMs_ = now;
  const ServerStats stats = lobby_.stats();
  const uint64_t framesIn = stats.lobby.framesReceived();
  logMessage(LogCategory::Server, LogLevel::Info,
             "Statistics: %zu users, %zu games, %d connections; since the last line %llu frames in, %llu out, "
             "%llu bytes in, %llu out, %llu slow consumers removed, %llu floods held back",
             stats.usersConnected, stats.games, stats.connections,
             static_cast<unsigned long long>(framesIn - statsFramesIn_),
             static_cast<unsigned long long>(stats.net.deliveries - statsFramesOut_),
             static_cast<unsigned long long>(stats.net.bytesReceived - statsBytesIn_),
             static_cast<unsigned long long>(stats.net.bytesSent - statsBytesOut_),
             static_cast<unsigned long long>(stats.net.slowConsumersRemoved - statsSlow_),
             static_cast<unsigned long long>(stats.lobby.floodHolds - statsFloods_));
  // Saved from the same snapshot that was printed, so traffic after it is counted in the next
  // line, neither lost nor counted twice.
  statsFramesIn_ = framesIn;
  statsFramesOut_ = stats.net.deliveries;
  statsBytesIn_ = stats.net.bytesReceived;
  statsBytesOut_ = stats.net.bytesSent;
  statsSlow_ = stats.net.slowConsumersRemoved;
  statsFloods_ = stats.lobby.floodHolds;
}
