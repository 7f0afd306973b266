// OperatorConsole: what the lobby asks of the operator's console (the
// admin socket, the bans, the message of the day: AdminConsole in
// src/admin/), at the points of the server thread's work named below.
//
// The console drives the lobby, so it builds on the lobby and the lobby
// knows it only through this interface: the process entry makes the real
// console and gives it to the ServerManager (attachConsole), which owns
// it. This base does nothing, so a lobby without a console (the tests',
// the fuzzer's) serves clients just the same, with no admin socket and no
// bans. Single thread: the server thread's.
#pragma once

#include <cstdint>

struct User;

class OperatorConsole {
 public:
  OperatorConsole() = default;
  virtual ~OperatorConsole() = default;
  OperatorConsole(const OperatorConsole&) = delete;
  OperatorConsole& operator=(const OperatorConsole&) = delete;

  // When the lobby has opened (listener, registration, General_chat),
  // before any client is served.
  virtual void open() {}
  // When the lobby closes, before its connections do.
  virtual void close() {}
  // At the end of every pass, at lobby time nowMs.
  virtual void pass(int64_t /*nowMs*/) {}
  // When the settings have been read: at start and on every reload.
  virtual void reloadFiles() {}
  // When user has just named itself.
  virtual void greet(const User& /*user*/) {}
};
