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
// either host cannot be reached or the fetch fails (logged by the fetch),
// and when line 1 is no host name or dotted address of at most 255
// characters or line 2 holds a space or a byte that is not printable
// ASCII (one Warning line). The configuration file is only read.
bool loadReference(HttpFetch& web, MasterList& list = masterList());
