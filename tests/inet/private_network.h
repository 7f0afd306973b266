// A network namespace of the test process's own, holding only a loopback
// interface that is up, so that a test can own 127.0.0.1:80 (the only port
// lobby servers connect to) without touching the machine's network.
//
// Every process the test starts afterwards (the master list's nginx and
// fcgiwrap, the lobby server) inherits the namespace; it goes away with the
// last of them.
#pragma once

#include <string>

// Enters a fresh network namespace and brings lo up. Needs root; call it on
// the main thread before any other thread or child exists. Remembers the
// outcome for privateNetworkProblem().
void enterPrivateNetwork();

// Why the process has no private network (not root, no namespaces on this
// system, ...), or empty text when it has one.
const std::string& privateNetworkProblem();
