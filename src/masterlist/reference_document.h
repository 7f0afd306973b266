// The reference document: a two-line text on a web host that names the
// registration script's host (line 1) and its path (line 2). Its own
// location is RefHost and RefFile in [NetSetup] of the configuration file;
// MasterListExchange fetches it. This file holds the check of its lines.
#pragma once

#include <string>

// Cuts the script's host and path off document, the reference document
// fetched from url. False, with one Warning line, when line 1 is no host
// name or dotted address of at most 255 characters, or line 2 holds a
// space or a byte that is not printable ASCII.
bool readReferenceLines(const std::string& url, std::string document, std::string& host, std::string& path);
