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
// first line of its answer. An empty answer has been explained by the fetch.
void logRefusal(const std::string& answer) {
  if (answer.empty()) return;
  logMessage(LogCategory::Net, LogLevel::Warning, "Master list answered: %s", answerReason(answer).c_str());
}

// Judges the answer fetched from scriptUrl; a failed one empties the cache.
bool answeredOk(HttpFetch& web, MasterList& list, IniFile& ini, const std::string& scriptUrl,
                const std::string& name, const std::string& port) {
  const std::string answer = web.takeDocument();
  if (isOkAnswer(answer)) {
    list.lastAnswer = "Ok";
    logMessage(LogCategory::Net, LogLevel::Info, "Registred server: %s, port %s", name.c_str(), port.c_str());
    return true;
  }
  logMessage(LogCategory::Net, LogLevel::Error, "%s could not register server", scriptUrl.c_str());
  list.lastAnswer = answer.empty() ? std::string() : answerReason(answer);
  logRefusal(answer);
  storeScript(ini, "", "");
  return false;
}

// Registers at the address the reference document names, caching it first.
bool registerThroughReference(HttpFetch& web, MasterList& list, IniFile& ini, const std::string& query,
                              const std::string& name, const std::string& port) {
  if (!loadReference(web, list)) return false;
  const std::string scriptUrl = "http://" + web.remoteHost() + "/" + list.scriptFile;
  web.fetchDocument(scriptUrl + query);
  storeScript(ini, web.remoteHost(), scriptUrl);
  return answeredOk(web, list, ini, scriptUrl, name, port);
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
    if (web.connectToHost()) {
      web.fetchDocument(scriptUrl + query);
      if (answeredOk(web, list, ini, scriptUrl, name, port)) return true;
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
  web.fetchDocument(url);
  const std::string answer = web.takeDocument();
  if (isOkAnswer(answer)) {
    logMessage(LogCategory::Net, LogLevel::Info, "Unregistred");
    return true;
  }
  logMessage(LogCategory::Net, LogLevel::Error, "%s could not unregister server", url.c_str());
  logRefusal(answer);
  return false;
}
