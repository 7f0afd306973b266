#include "masterlist/reference_document.h"

#include <string_view>

#include "config/ini_file.h"
#include "masterlist/take_line.h"
#include "net/http_fetch.h"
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

bool loadReference(HttpFetch& web, MasterList& list) {
  web.setRemotePort(list.webPort);
  IniFile ini;
  ini.setFileName(list.iniFileName);
  // A missing file reads as empty values: the connect below then fails.
  ini.load(0);
  if (ini.sectionCount() == 0) logMessage(LogCategory::Net, LogLevel::Error, "Loaded ini is empty");
  logMessage(LogCategory::Net, LogLevel::Info, "Loaded ini %s:Keys %d", ini.getFileName().c_str(),
             static_cast<int>(ini.sectionCount()));

  web.setRemoteHost(ini.getValue("NetSetup", "RefHost"));
  if (!web.connectToHost()) return false;
  const std::string url = ini.getValue("NetSetup", "RefFile");
  const bool fetched = web.fetchDocument(url);
  std::string document = web.takeDocument();
  if (!fetched) return false;
  // Line 1 is the script host, line 2 its path; both come from an outside
  // host and go into a request, so each is checked first.
  const std::string host = takeLine(document, "\n");
  const std::string path = takeLine(document, "\n");
  if (!isHostName(host)) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Reference document %s names no valid script host: %s",
               url.c_str(), shownLine(host).c_str());
    return false;
  }
  if (!isScriptPath(path)) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Reference document %s names no valid script path: %s",
               url.c_str(), shownLine(path).c_str());
    return false;
  }
  web.setRemoteHost(host);
  if (!web.connectToHost()) return false;
  list.scriptFile = path;
  return true;
}
