// The server's command line:
//
//   server_type(LAN|INET) max_connections server_name port_number continent
//
// Positions after the program name; arguments after the fifth are ignored.
// Numbers are read as C's atoi reads them, and bad ones are not reported: a
// connection limit of 0 (or text that is no number) means the default 16,
// and the port keeps the low 16 bits of what was given.
#pragma once

#include <cstdint>

class ServerManager;

// Prints the usage line and the example line, both with the program name.
void printUsage(const char* program);

// Answers "--help" and "-h" with the usage text and "--version" with the
// server version text; false for any other argument.
bool answerInformationRequest(const char* program, const char* argument);

// Sets type for exactly "INET" or exactly "LAN" (case-sensitive, the whole
// argument); false, and type unchanged, for anything else.
bool readServerType(const char* text, int32_t& type);

// Stores positions 2 to 5 that are present into server: maxConnections,
// serverName, port, continent. Absent ones keep their values.
void readSettings(int argc, const char* const* argv, ServerManager& server);
