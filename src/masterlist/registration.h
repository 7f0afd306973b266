// Registration of the server on the internet master list, and its removal
// from there, for INET mode.
//
// Each call is one document fetch from the registration script, whose URL
// carries the request in its query; a fetch that takes the answer (no
// status line, or a 2xx status) holding "\nOk\n" is success.
// The script's address is cached in the configuration file ([NetSetup]
// ScrHost, the host, and ScrFile, the URL) and learned from the reference
// document when the cache is empty or its host cannot be reached. Both
// calls run on the server thread, on the fetch the caller owns; while they
// wait, the fetch keeps the network manager serving the other connections
// in its own passes.
#pragma once

#include <string>

#include "masterlist/master_list.h"

class HttpFetch;

// Lists the server with its name, port (decimal text) and continent. Tries
// the cached address first; without one, or when its host cannot be
// reached, goes through the reference document and caches that address
// (written before the answer is judged). An answer that is not Ok empties
// the cache; when it came from the cached address, the call tries once more
// through the reference document. At most two attempts.
bool registerServer(HttpFetch& web, std::string name, std::string port, std::string continent,
                    MasterList& list = masterList());
// Takes the server off the list through the cached address only, naming
// the port of the last registerServer() so that other servers of the same
// address stay listed (no port before any registration). False
// when the cache is empty, its host cannot be reached or the answer is not
// Ok; never changes the cache.
bool unregisterServer(HttpFetch& web, MasterList& list = masterList());
