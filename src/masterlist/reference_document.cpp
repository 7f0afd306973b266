#include "masterlist/reference_document.h"

#include <string_view>

#include "masterlist/take_line.h"
#include "net/http_answer.h"
#include "report/report_manager.h"

namespace {

// The longest host name the name system knows.
constexpr size_t kHostNameMaxChars = 255;

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A host name or dotted address: labels of letters, digits and hyphens
// parted by dots, none of them empty (a closing dot may end the name).
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > kHostNameMaxChars) return false;
  char before = '.';
  for (const char c : host) {
    if (c == '.' ? before == '.' : !(isLetterOrDigit(c) || c == '-')) return false;
    before = c;
  }
  return true;
}

// A path the request line can carry: printable characters, no space.
bool isScriptPath(std::string_view path) {
  for (const char c : path) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

bool readReferenceLines(const std::string& url, std::string document, std::string& host, std::string& path) {
  // Line 1 is the script host, line 2 its path; both come from an outside
  // host and go into a request, so each is checked first.
  const std::string hostLine = takeLine(document, "\n");
  const std::string pathLine = takeLine(document, "\n");
  if (!isHostName(hostLine)) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Reference document %s names no valid script host: %s",
               url.c_str(), shownLine(hostLine).c_str());
    return false;
  }
  if (!isScriptPath(pathLine)) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Reference document %s names no valid script path: %s",
               url.c_str(), shownLine(pathLine).c_str());
    return false;
  }
  host = hostLine;
  path = pathLine;
  return true;
}
