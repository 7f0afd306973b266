// MasterListHost: the master list of contrib/masterlist (nginx, fcgiwrap and
// the registration script zor.pl) serving 127.0.0.1:80 for one test, with a
// reference document that names "localhost" as the script's host.
//
// It runs serve.sh in the foreground as a child of the test, in a folder of
// its own. The child is set to get SIGTERM when the test process ends in any
// way, and serve.sh then stops nginx and fcgiwrap, so even a crashed test
// leaves nothing running; stop() and the destructor end it in order.
//
// Also: the bare one-line request earlier lobby servers send, and the script's
// listing, for tests to look at the list as a client of the master list.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

// True when nginx, fcgiwrap and Perl's DBD::SQLite are installed, so that
// serve.sh can run.
bool masterListProgramsInstalled();

class MasterListHost {
 public:
  MasterListHost();
  ~MasterListHost();
  MasterListHost(const MasterListHost&) = delete;
  MasterListHost& operator=(const MasterListHost&) = delete;

  // Starts serve.sh and waits until the reference document is served. False
  // when the host did not come up in time; problem() then says why.
  bool start();
  // Ends serve.sh (and with it nginx and fcgiwrap), waiting a bounded time.
  void stop();
  const std::string& problem() const { return problem_; }

  // The folder nginx serves static files from, e.g. zor.txt.
  std::filesystem::path documentFolder() const;
  // nginx's access log so far: one line a request, with its request line
  // and status.
  std::string accessLog() const { return folder_.read("runtime/logs/access.log"); }

 private:
  bool exited();

  TempFolder folder_;
  pid_t pid_ = -1;
  std::string problem_;
};

// Sends "GET " + url + "\n" to 127.0.0.1:80, as lobby servers of the
// earlier form do, and
// returns every byte until the host closes; nothing when it cannot connect
// or the host does not close in time.
std::optional<std::string> fetchBare(const std::string& url);

// One line of the registration script's listing.
struct ListedServer {
  std::string address;
  int port = 0;
  std::string name;
  std::string continent;
  std::string version;
};

// The servers the registration script lists now (asked in a form the host's
// list cache does not keep); nothing when the listing could not be fetched
// or a line is not six tab-separated fields.
std::optional<std::vector<ListedServer>> listedServers();

// True when headless Chromium is installed (Debian package chromium).
bool chromiumInstalled();

// The DOM of the page at url as headless Chromium renders it (--dump-dom),
// with a profile in profileFolder; nothing when Chromium fails or takes
// longer than a bounded time.
std::optional<std::string> renderedPage(const std::string& url, const std::filesystem::path& profileFolder);
