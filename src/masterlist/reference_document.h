// The reference document: a two-line text on a web host that names the
// registration script's host (line 1) and its path (line 2). Its own
// location is RefHost and RefFile in [NetSetup] of the configuration file.
#pragma once

#include "masterlist/master_list.h"

class HttpFetch;

// Fetches the reference document from RefHost (RefFile is the URL sent)
// and connects to the script host it names, on list.webPort. On success
// web.remoteHost() is the script host, list.scriptFile its path, and the
// outgoing connection to the script host is open and unused. False when
// either host cannot be reached (logged by the fetch). The configuration
// file is only read.
bool loadReference(HttpFetch& web, MasterList& list = masterList());
