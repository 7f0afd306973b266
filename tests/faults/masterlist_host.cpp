/*
 * Runs the master-list host through serve.sh: the constructor starts it in the background, the
 * destructor stops it, and the runtime folder passed to both calls identifies the instance.
 */
#include "faults/masterlist_host.h"

#include <string>

#include "faults/isolation.h"

namespace {

std::string serveScript() {
#ifdef LOBBY_MASTERLIST_DIR
  return std::string(LOBBY_MASTERLIST_DIR) + "/serve.sh";
#else
  return "serve.sh";
#endif
}

}  // namespace

MasterListHost::MasterListHost(std::filesystem::path runtime) : runtime_(std::move(runtime)) {
  serving_ = runCommand("'" + serveScript() + "' --background --host " + kAddress + " " + kAddress + " 80 '" +
                        runtime_.string() + "' 2>&1",
                        startOutput_);
}

MasterListHost::~MasterListHost() {
  // After a failed start no stop is attempted.
  if (serving_) runCommand("'" + serveScript() + "' stop '" + runtime_.string() + "' >/dev/null 2>&1");
}
