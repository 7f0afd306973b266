/*
 * Turns what a finished fetch left behind into a verdict on the request and keeps the cached
 * script address in step with it. takeScriptAnswer() gathers the result into a ScriptAnswer, and
 * the two judge functions work from that alone, without the fetch. A failed registration empties
 * the cache, while a failed unregistration leaves it as it was.
 */
#include "masterlist/registration.h"

#include "config/ini_file.h"
#include "masterlist/take_line.h"
#include "net/http_fetch.h"
#include "report/report_manager.h"

namespace {

constexpr char kSection[] = "NetSetup";
constexpr char kHostKey[] = "ScrHost";
constexpr char kUrlKey[] = "ScrFile";

// Shows the operator why the script said no: it gives its reason in the
// first line of its answer (also of one whose status refused it). An empty
// answer has been explained by the fetch.
void logRefusal(const std::string& answer) {
  if (answer.empty()) return;
  logMessage(LogCategory::Net, LogLevel::Warning, "Master list answered: %s", answerReason(answer).c_str());
}

}  // namespace

// Both parts must hold: a 404 page that happens to contain an Ok line still fails through fetched.
// A status line means the headers were cut off the text, so the text may then begin with Ok
// directly.
bool ScriptAnswer::ok() const { return fetched && isOkAnswer(text, !statusLine.empty()); }

std::string ScriptAnswer::reason() const {
  // The text goes first even when the status refused the request. Without text, a fetch that
  // succeeded gives an empty reason, because its status line explains no refusal.
  if (!text.empty()) return answerReason(text);
  return fetched ? std::string() : shownLine(statusLine);
}

ScriptAnswer takeScriptAnswer(HttpFetch& web, bool fetched) {
  ScriptAnswer answer;
  answer.fetched = fetched;
  answer.text = web.takeDocument();
  answer.statusLine = web.statusLine();
  return answer;
}

void storeScript(IniFile& ini, const std::string& host, const std::string& url) {
  ini.setValue(kSection, kHostKey, host, true);
  ini.setValue(kSection, kUrlKey, url, true);
  if (!ini.save()) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not save the script address in %s",
               ini.getFileName().c_str());
  }
}

bool judgeRegistration(const ScriptAnswer& answer, MasterList& list, IniFile& ini, const std::string& scriptUrl,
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

bool judgeUnregistration(const ScriptAnswer& answer, const std::string& url) {
  if (answer.ok()) {
    logMessage(LogCategory::Net, LogLevel::Info, "Unregistred");
    return true;
  }
  logMessage(LogCategory::Net, LogLevel::Error, "%s could not unregister server", url.c_str());
  logRefusal(answer.text);
  return false;
}
