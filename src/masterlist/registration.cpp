#include "masterlist/registration.h"

#include "config/ini_file.h"
#include "masterlist/reference_document.h"
#include "masterlist/take_line.h"
#include "net/http_fetch.h"
#include "net/server_version.h"
#include "report/report_manager.h"

namespace {

constexpr char kSection[] = "NetSetup";
constexpr char kHostKey[] = "ScrHost";
constexpr char kUrlKey[] = "ScrFile";

void storeScript(IniFile& ini, const std::string& host, const std::string& url) {
  ini.setValue(kSection, kHostKey, host, true);
  ini.setValue(kSection, kUrlKey, url, true);
  if (!ini.save()) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not save the script address in %s",
               ini.getFileName().c_str());
  }
}

// Shows the operator why the script said no: it gives its reason in the
// first line of its answer (also of one whose status refused it). An empty
// answer has been explained by the fetch.
void logRefusal(const std::string& answer) {
  if (answer.empty()) return;
  logMessage(LogCategory::Net, LogLevel::Warning, "Master list answered: %s", answerReason(answer).c_str());
}

// The answer of the script as the fetch left it: whether the fetch took it
// (a status other than 2xx, or an overlong header block, fails it), the
// status line (empty without one) and the document.
struct ScriptAnswer {
  bool fetched = false;
  std::string statusLine;
  std::string text;

  bool ok() const { return fetched && isOkAnswer(text, !statusLine.empty()); }
  // For the operator's status: the first line of what the script said,
  // else the status line that refused it.
  std::string reason() const {
    if (!text.empty()) return answerReason(text);
    return fetched ? std::string() : shownLine(statusLine);
  }
};

// Sends url on the open outgoing connection and takes its answer.
ScriptAnswer fetchAnswer(HttpFetch& web, std::string url) {
  ScriptAnswer answer;
  answer.fetched = web.fetchDocument(std::move(url));
  answer.text = web.takeDocument();
  answer.statusLine = web.statusLine();
  return answer;
}

// Judges the answer fetched from scriptUrl; a failed one empties the cache.
bool answeredOk(const ScriptAnswer& answer, MasterList& list, IniFile& ini, const std::string& scriptUrl,
                const std::string& name, const std::string& port) {
  if (answer.ok()) {
    list.lastAnswer = "Ok";
    logMessage(LogCategory::Net, LogLevel::Info, "Registred server: %s, port %s", name.c_str(), port.c_str());
    return true;
  }
  logMessage(LogCategory::Net, LogLevel::Error, "%s could not register server", scriptUrl.c_str());
  list.lastAnswer = answer.reason();
  logRefusal(answer.text);
  storeScript(ini, "", "");
  return false;
}

// Registers at the address the reference document names, caching it first.
bool registerThroughReference(HttpFetch& web, MasterList& list, IniFile& ini, const std::string& query,
                              const std::string& name, const std::string& port) {
  if (!loadReference(web, list)) return false;
  const std::string scriptUrl = "http://" + web.remoteHost() + "/" + list.scriptFile;
  const ScriptAnswer answer = fetchAnswer(web, scriptUrl + query);
  storeScript(ini, web.remoteHost(), scriptUrl);
  return answeredOk(answer, list, ini, scriptUrl, name, port);
}

}  // namespace

bool registerServer(HttpFetch& web, std::string name, std::string port, std::string continent,
                    MasterList& list) {
  IniFile ini;
  ini.setFileName(list.iniFileName);
  ini.load(0);
  const std::string query = registrationQuery(serverVersion, name, port, continent);
  list.registeredPort = port;
  list.lastAnswer.clear();

  const std::string cachedHost = ini.getValue(kSection, kHostKey);
  if (!cachedHost.empty()) {
    web.setRemoteHost(cachedHost);
    const std::string scriptUrl = ini.getValue(kSection, kUrlKey);
    logMessage(LogCategory::Net, LogLevel::Info, "Using cashed script %s", scriptUrl.c_str());
    // An unreachable cached host falls through to the reference document
    // and keeps the cache until a fresh address replaces it.
    if (web.connectToHost() && answeredOk(fetchAnswer(web, scriptUrl + query), list, ini, scriptUrl, name, port)) {
      return true;
    }
  }
  return registerThroughReference(web, list, ini, query, name, port);
}

bool unregisterServer(HttpFetch& web, MasterList& list) {
  IniFile ini;
  ini.setFileName(list.iniFileName);
  ini.load(0);
  const std::string cachedHost = ini.getValue(kSection, kHostKey);
  if (cachedHost.empty()) {
    logMessage(LogCategory::Net, LogLevel::Error, "Does not look like registration was successful");
    return false;
  }
  web.setRemoteHost(cachedHost);
  if (!web.connectToHost()) return false;
  const std::string url = ini.getValue(kSection, kUrlKey) + unregistrationQuery(list.registeredPort);
  const ScriptAnswer answer = fetchAnswer(web, url);
  if (answer.ok()) {
    logMessage(LogCategory::Net, LogLevel::Info, "Unregistred");
    return true;
  }
  logMessage(LogCategory::Net, LogLevel::Error, "%s could not unregister server", url.c_str());
  logRefusal(answer.text);
  return false;
}
