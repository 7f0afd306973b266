// The exit statuses of lobby-cli. When several things go wrong, the first
// one decides the status.
#pragma once

namespace lobby_cli {

enum ExitStatus : int {
  kExitOk = 0,                // every answer came and nothing was refused
  kExitRefused = 1,           // the server refused a name, create, join, start or leave
  kExitUsage = 2,             // a bad option, or a bad command in a script
  kExitCannotConnect = 3,     // no connection to the server
  kExitConnectionClosed = 4,  // the server closed the connection
  kExitNoAnswer = 5,          // an awaited answer did not come in time, or was malformed
};

}  // namespace lobby_cli
