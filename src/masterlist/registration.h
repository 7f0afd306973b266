// The registration script's answers and the cache of its address: what
// MasterListExchange does with an answer once it has one.
//
// A fetch that takes the answer (no status line, or a 2xx status) holding
// "\nOk\n" is success. The script's address is cached in the configuration
// file ([NetSetup] ScrHost, the host, and ScrFile, the URL). Nothing here
// touches the network; each function logs what it decides.
#pragma once

#include <string>

#include "masterlist/master_list.h"

class HttpFetch;
class IniFile;

// The answer of the script as a fetch left it: whether the fetch took it
// (a status other than 2xx, or an overlong header block, fails it), the
// status line (empty without one) and the document.
struct ScriptAnswer {
  bool fetched = false;
  std::string statusLine;
  std::string text;

  bool ok() const;
  // For the operator's status: the first line of what the script said,
  // else the status line that refused it.
  std::string reason() const;
};

// The answer of the fetch that just ended on web, with its result.
ScriptAnswer takeScriptAnswer(HttpFetch& web, bool fetched);

// Writes the script's host and URL into the cache (empty texts empty it);
// a file that cannot be written is one Warning line.
void storeScript(IniFile& ini, const std::string& host, const std::string& url);

// Judges a registration's answer fetched from scriptUrl: "Registred server:
// %s, port %s" on success; else "%s could not register server", the
// script's reason, and the cache emptied. Keeps list.lastAnswer.
bool judgeRegistration(const ScriptAnswer& answer, MasterList& list, IniFile& ini, const std::string& scriptUrl,
                       const std::string& name, const std::string& port);

// Judges an unregistration's answer fetched from url: "Unregistred", or
// "%s could not unregister server" and the script's reason.
bool judgeUnregistration(const ScriptAnswer& answer, const std::string& url);
