// The default configuration file: zor.ini, shared with the game client, and
// the fixed text it gets when it is missing at start-up.
//
// The text holds six sections (General, NetSetup, sounds, opengl, Keys,
// log). The server reads only [NetSetup] RefHost, RefFile, ScrHost and
// ScrFile, whose host is the build setting masterListHost; everything else
// is there for the client.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kIniFileName[] = "zor.ini";

// The default text: a header line per section, then its key=value lines, an
// empty line between sections and none at the end. Static; costs nothing.
std::string_view defaultIniText();

// When fileName cannot be opened for reading, prints "Creating default ini
// file" and writes the default text to it; an existing file is never looked
// at or changed. When the file cannot be created, prints the default text
// for the operator and ends the process with exit status 0. Write errors
// after a successful create are not reported. Both messages go straight to
// standard output, not to the log.
void createDefaultIniFile(const std::string& fileName = kIniFileName);
