/*
 * Runs the master list's web host as a child process and talks to it over loopback port 80 the way
 * its clients do. start() forks and execs serve.sh, then polls through fetchBare() until the
 * reference document comes back exactly. pid_ is the state that start(), exited() and stop()
 * share: it is above zero just while a child is still to be reaped. fetchBare() and
 * listedServers() hold no host object, so they need a started host to get an answer. A failed
 * request shows as an empty optional, while a failed start leaves its reason in problem_.
 */
#include "inet/master_list_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// nginx and fcgiwrap come up in well under a second; serve.sh gives each
// five seconds of its own.
constexpr auto kStartLimit = std::chrono::seconds(15);
// serve.sh waits five seconds for each of its two programs, then kills it.
constexpr auto kStopLimit = std::chrono::seconds(15);
// The script answers at once; this bounds a host that hangs.
constexpr int kRequestLimitMs = 10000;
constexpr uint16_t kWebPort = 80;
// start() compares the whole answer with this text, byte for byte, so any other content on the
// port does not count as being up.
constexpr char kReferenceDocument[] = "localhost\ncgi-bin/zor.pl\n";
constexpr char kScriptUrl[] = "http://localhost/cgi-bin/zor.pl";
// Chromium renders a small page in about a second.
constexpr int kChromiumLimitSeconds = 60;

std::string masterListDir() { return LOBBY_MASTERLIST_DIR; }

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The sbin folders are added because an ordinary user's PATH often lacks them, and nginx is
// commonly installed there. Empty parts are skipped, so an unset PATH, which gives
// ":/usr/sbin:/sbin", searches just those two.
bool installed(const std::string& program) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && executable(dir + "/" + program)) return true;
  }
  return false;
}

// Zero or negative once the deadline has passed; a remainder under one millisecond also counts as
// 0.
int64_t msLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

int connectToWebPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kWebPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send() may take only part of the bytes, so the loop goes on from the first unsent one.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test.
bool sendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Every byte until the peer closes, or nothing when it does not in time.
std::optional<std::string> readToClose(int fd) {
  // One deadline covers the whole answer, so a peer that trickles bytes cannot extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestLimitMs);
  std::string answer;
  char chunk[4096];
  for (;;) {
    const int64_t left = msLeft(deadline);
    pollfd waiting{fd, POLLIN, 0};
    // The check for time left comes first because poll() takes a negative timeout as "wait
    // forever".
    if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) return std::nullopt;
    // A peer that closes without sending gives an empty string, which differs from the empty
    // optional of a failure.
    if (n == 0) return answer;
    answer.append(chunk, static_cast<size_t>(n));
  }
}

// Empty fields are kept: "a\t\tb" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
    fields.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  fields.push_back(line.substr(from));
  return fields;
}

}  // namespace

// Perl runs only when both programs were found; it exits with an error if either module fails to
// load.
bool masterListProgramsInstalled() {
  return installed("nginx") && installed("fcgiwrap") &&
         std::system("perl -MDBI -MDBD::SQLite -e 1 >/dev/null 2>&1") == 0;
}

bool chromiumInstalled() { return installed("chromium"); }

std::optional<std::string> renderedPage(const std::string& url, const std::filesystem::path& profileFolder) {
  // Run as root, Chromium needs --no-sandbox; the profile stays in the test's folder.
  const std::string command = "timeout " + std::to_string(kChromiumLimitSeconds) +
                              " chromium --headless --no-sandbox --disable-gpu --user-data-dir='" +
                              profileFolder.string() + "' --dump-dom '" + url + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string dom;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) dom.append(chunk, n);
  // timeout exits with a nonzero status when it has to end Chromium, so a partial DOM is dropped
  // here too.
  if (::pclose(pipe) != 0) return std::nullopt;
  return dom;
}

MasterListHost::MasterListHost() {
  // serve.sh hands the runtime folder below to the web user, who must be
  // able to pass through this one.
  ::chmod(folder_.path().c_str(), 0755);
}

MasterListHost::~MasterListHost() { stop(); }

std::filesystem::path MasterListHost::documentFolder() const { return folder_.path() / "runtime" / "www"; }

bool MasterListHost::start() {
  // The paths are built before the fork, so the child only passes on finished strings.
  const std::string script = masterListDir() + "/serve.sh";
  const std::string runtime = (folder_.path() / "runtime").string();
  const std::string log = (folder_.path() / "serve.log").string();
  // Taken before the fork, so the child can tell whether it has already been handed to another
  // parent.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    problem_ = "fork failed";
    return false;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // the test ended before the signal was set
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl(script.c_str(), script.c_str(), "--host", "localhost", "127.0.0.1", "80", runtime.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = child;

  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    // Checked on each round so that a script that fails early is reported at once instead of after
    // the full limit. The child is reaped by then, so no stop() is needed.
    if (exited()) {
      problem_ = "serve.sh ended: " + folder_.read("serve.log");
      return false;
    }
    // A refused connection gives an empty optional, which never equals the text, so it just leads
    // to another try.
    if (fetchBare("http://localhost/zor.txt") == kReferenceDocument) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "the master list did not come up in time: " + folder_.read("serve.log");
  stop();
  return false;
}

// Reaps the child as well as asking about it. waitpid() reports an ended child only once, so pid_
// is reset then; later calls return true, and stop() cannot signal a process that has since got
// the same number.
bool MasterListHost::exited() {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

void MasterListHost::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + kStopLimit;
  while (!exited() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If the loop saw the child end, pid_ is -1 and this returns at once; after a timeout it is one
  // last look before the kill.
  if (exited()) return;
  // serve.sh hangs: kill it, and let its stop command end what it started.
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // SIGKILL gives the script no chance to clean up, so a second run is pointed at the same runtime
  // folder.
  const std::string command = "'" + masterListDir() + "/serve.sh' stop '" +
                              (folder_.path() / "runtime").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) problem_ = "serve.sh stop failed";
}

std::optional<std::string> fetchBare(const std::string& url) {
  const int fd = connectToWebPort();
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  if (sendAll(fd, "GET " + url + "\n")) answer = readToClose(fd);
  ::close(fd);
  return answer;
}

std::optional<std::vector<ListedServer>> listedServers() {
  // An extra parameter takes the query out of the form the cache keeps.
  static int listings = 0;
  // The counter makes each query in this process different: "?fresh=1", then "?fresh=2".
  const std::optional<std::string> listing = fetchBare(std::string(kScriptUrl) + "?fresh=" + std::to_string(++listings));
  if (!listing) return std::nullopt;
  std::vector<ListedServer> servers;
  std::stringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = splitTabs(line);
    // One malformed line rejects the whole listing, while an empty listing gives an empty vector.
    if (fields.size() != 6) return std::nullopt;
    // The sixth field is required but not kept, and a port that is not a number becomes 0.
    servers.push_back({fields[0], std::atoi(fields[1].c_str()), fields[2], fields[3], fields[4]});
  }
  return servers;
}
