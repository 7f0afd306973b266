// The sanitizer options of measured servers.
#include "soak/server_sanitizer.h"

#include <cstdlib>
#include <string>

// Must run before the servers are started, because a child takes its environment at launch. An
// inherited "a=1" becomes "a=1:quarantine_size_mb=32", the colon separating the options.
void limitServerQuarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  if (options.find("quarantine_size_mb") != std::string::npos) return;
  if (!options.empty()) options += ":";
  options += "quarantine_size_mb=" + std::to_string(kServerQuarantineMiB);
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}
