// MasterList: what the master-list client keeps between calls and where it
// finds its web hosts and its cache.
//
// The server uses the one masterList(); tests make their own, pointing at a
// configuration file in a temporary folder and at a port of theirs. The
// object belongs to the server thread and takes no lock.
#pragma once

#include <cstdint>
#include <string>

#include "config/default_ini_file.h"
#include "net/http_fetch.h"

class MasterList {
 public:
  // The configuration file holding RefHost, RefFile and the cache (ScrHost,
  // ScrFile) in [NetSetup].
  std::string iniFileName = kIniFileName;
  // The port the reference document and the script are fetched on.
  uint16_t webPort = HttpFetch::kDefaultRemotePort;
  // The script's path from the reference document's second line; set by
  // every loadReference() that reached the script host, empty before.
  std::string scriptFile;
  // The port (decimal text) of the last registration, sent with the
  // unregistration so that it takes off this server only, not the others
  // of the same address; empty before the first registration.
  std::string registeredPort;
  // The script's last answer to a registration, for the operator's status:
  // "Ok", or the reason of a refusal as its log line shows it; empty when
  // nothing was fetched.
  std::string lastAnswer;
};

// The server's master-list state.
MasterList& masterList();
