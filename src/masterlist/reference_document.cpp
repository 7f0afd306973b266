#include "masterlist/reference_document.h"

#include "config/ini_file.h"
#include "masterlist/take_line.h"
#include "net/http_fetch.h"
#include "report/report_manager.h"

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
  web.fetchDocument(ini.getValue("NetSetup", "RefFile"));
  // Taken on trust: line 1 is the script host, line 2 its path.
  std::string document = web.takeDocument();
  web.setRemoteHost(takeLine(document, "\n"));
  if (!web.connectToHost()) return false;
  list.scriptFile = takeLine(document, "\n");
  return true;
}
