// The server thread's frame: bringing the lobby up, the main loop and its
// passes, and bringing the lobby down.
#include "lobby/server_manager.h"

#include <chrono>
#include <thread>

#include "common/format_text.h"
#include "common/free_memory.h"
#include "common/ipv4.h"
#include "lobby/lobby_invariants.h"
#include "lobby/operator_console.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

ServerManager::ServerManager(NetManager& net)
    : GameLobby(net), admin_(std::make_unique<OperatorConsole>()), exchange_(net.loop(), ownResolver_) {}

ServerManager::~ServerManager() {
  // A lobby that was opened and never closed leaves its timers on the loop.
  cancelTimers();
}

void ServerManager::cancelTimers() {
  // Touches the loop only for a timer it holds: a lobby that was closed
  // may outlive the network manager.
  for (TimerId* timerId : {&memoryRestTimer_, &budgetSweepTimer_, &outputGraceTimer_, &forgetTimer_}) {
    if (*timerId != 0) net_.loop().cancel(*timerId);
    *timerId = 0;
  }
  floodGate_.detachHolds();
  if (renewalTimer_ != 0) cancelRenewal();
}

int64_t ServerManager::loopTimeOf(int64_t lobbyMs) const {
  const int64_t untilMs = lobbyMs - timer.elapsed();
  return net_.loop().nowMs() + (untilMs > 0 ? untilMs : 0);
}

void ServerManager::attachConsole(std::unique_ptr<OperatorConsole> console) { admin_ = std::move(console); }

void ServerManager::run() {
  if (!openLobby()) return;
  if (hooks.opened) hooks.opened();
  const bool stopped = runLoop();
  if (hooks.stopping) hooks.stopping();
  closeLobby(stopped);
}

bool ServerManager::openLobby() {
  // A failed start of the socket layer is Fatal and ends the process.
  if (!net_.startNetwork()) return false;
  loadServerSettings();
  timer.reset();
  // Memory is handed back no sooner than one interval after the start.
  restFromMemoryReturn();
  floodGate_.attachHolds(
      net_.loop(), [this] { return timer.elapsed(); }, [this](int socket) { net_.markActive(socket); });
  budgetSweepTimer_ =
      net_.loop().runEvery(SharedBudgets::kSweepIntervalMs, [this] { floodGate_.sweep(timer.elapsed()); });
  net_.setListenPort(port);
  net_.setMaxConnections(maxConnections);
  // openListener() has logged what failed. A server no client can reach
  // must not run, nor be listed on the master list: Fatal ends the process.
  if (!net_.openListener()) {
    logMessage(LogCategory::Net, LogLevel::Fatal, "Can not listen at port %d", int{port});
    return false;
  }
  if (serverType == INET) {
    // Decides whether the server runs, before any client is served:
    // accepting is still off, and the passes serve no frame meanwhile.
    bool registered = false;
    startRegistration([&registered](bool ok) { registered = ok; });
    driveExchange(-1);
    if (!registered) return false;
    lastRegistration = timer.elapsed();
    scheduleRenewal(kRegistrationIntervalMs);
  }
  makeServerUser();
  makeGeneralChat();
  admin_->open();
  return true;
}

void ServerManager::makeServerUser() {
  User own;
  own.socket = -1;
  own.id = kServerUserId;
  own.currentGame = kGeneralChatId;
  own.connected = true;
  if (const Connection* listener = net_.listenerRecord(); listener != nullptr) {
    own.address = listener->address;
  } else {
    own.address.sin_family = AF_INET;
    own.address.sin_port = htons(net_.listenPort());
  }
  own.name = kServerUserName;
  users.store(own);
  logMessage(LogCategory::Server, LogLevel::Info, "New user %s", dottedText(own.address).c_str());
}

void ServerManager::startRegistration(std::function<void(bool ok)> ended) {
  std::string portText;
  formatText(portText, "%d", int{net_.listenPort()});
  ++counters_.registrationAttempts;
  exchange_.registerServer(serverName, portText, continent, [this, ended = std::move(ended)](bool ok) {
    if (!ok) {
      ++counters_.registrationFailures;
      logMessage(LogCategory::Server, LogLevel::Error, "Could not register server");
    }
    ended(ok);
  });
}

bool ServerManager::driveExchange(int64_t boundMs) {
  // Clients already connected keep their output flowing and their input
  // read (up to its cap); their frames wait for the main loop.
  net_.setHoldingOutput(false);
  const int64_t endMs = net_.loop().nowMs() + boundMs;
  while (exchange_.running() && (boundMs < 0 || net_.loop().nowMs() < endMs)) {
    if (!net_.selectPass(kPassWait)) {
      // A wait that fails at once must not make this a busy loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPassWait / 10));
    }
    net_.readPass();
    net_.writePass();
    if (hooks.waiting) hooks.waiting();
  }
  return !exchange_.running();
}

bool ServerManager::runLoop() {
  net_.setAccepting(true);
  {
    BusyGuard guard(workBuffer_.busy());
    workBuffer_.clear();
  }
  bool framesPending = false;
  while (stopRequested.load() == 0) {
    const auto start = std::chrono::steady_clock::now();
    if (!runPass(framesPending)) return false;
    if (hooks.passed) {
      hooks.passed(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return true;
}

bool ServerManager::runPass(bool& framesPending) {
  // A connection that still holds a complete frame is served at once: a
  // bounded turn per connection and pass stays fair, and a burst does not
  // wait 100 ms per turn.
  // Its frames are work for certain, so the pass holds its output (see
  // kMaxHeldPasses).
  const int wait = passWait(framesPending);
  const bool hold = holdOutput(framesPending);
  net_.setHoldingOutput(hold, !framesPending);
  bool ok = net_.selectPass(wait);
  if (hold && !net_.holdingOutput()) {
    // Nothing more was ready: the hold ended with this pass's sends.
    heldPasses_ = 0;
    heldFrames_ = 0;
  }
  ok = ok && net_.readPass() && net_.writePass();
  if (ok) {
    lobbyPass(framesPending);
    // The walk's log lines are in the file before its answers leave: a
    // client holding an answer finds the lines of the frames before it.
    flushLogFile();
    // What the walk queued leaves at the end of this pass too, unless it
    // is held: a frame then waits for one write, not for the next pass's
    // wait and read as well. The next pass's write is as it always was.
    net_.takePassOutput();
    ok = net_.writePass();
    // The clients accepted during the walk.
    addNewUsers();
  }
  if (reloadRequested.exchange(0) != 0) loadServerSettings();
  flushLogFile();
  returnMemoryWhenQuiet();
#ifdef LOBBY_CHECK_INVARIANTS
  // The rules hold between completed passes; a failed one ends the loop.
  if (ok) abortOnBrokenLobbyInvariants(*this, net_);
#endif
  return ok;
}

bool ServerManager::holdOutput(bool framesPending) {
  // The listener stays ready while clients wait in its queue, and a pass
  // accepts one of them.
  const bool clientsWaiting =
      net_.accepting() && net_.readyRead().contains(net_.listener());
  const int limit = clientsWaiting ? kMaxHeldAcceptPasses : kMaxHeldPasses;
  const int frames = clientsWaiting ? kMaxHeldAcceptFrames : kMaxHeldFrames;
  if ((framesPending || clientsWaiting) && heldPasses_ < limit && heldFrames_ < frames) {
    ++heldPasses_;
    return true;
  }
  // This pass sends; the next one may begin another hold.
  heldPasses_ = 0;
  heldFrames_ = 0;
  return false;
}

void ServerManager::returnMemoryWhenQuiet() {
  const size_t queued = net_.queuedOutputBytes();
  outputHighWater_ = std::max(outputHighWater_, queued);
  const bool resting = memoryRestTimer_ != 0;
  if (outputHighWater_ - queued >= kMemoryReturnDropBytes && !resting) {
    net_.releaseKeptStorage();
    returnFreeMemory();
    outputHighWater_ = queued;
    restFromMemoryReturn();
    return;
  }
  if (!net_.readyRead().empty() || !net_.readyWrite().empty()) {
    busySinceMemoryReturn_ = true;
    return;
  }
  if (!busySinceMemoryReturn_) return;
  net_.releaseKeptStorage();
  if (resting) return;
  returnFreeMemory();
  busySinceMemoryReturn_ = false;
  outputHighWater_ = queued;
  restFromMemoryReturn();
}

void ServerManager::restFromMemoryReturn() {
  net_.loop().cancel(memoryRestTimer_);
  memoryRestTimer_ = net_.loop().runAfter(kMemoryReturnIntervalMs, [this] { memoryRestTimer_ = 0; });
}

void ServerManager::lobbyPass(bool& framesPending) {
  addNewUsers();
  wakeOutputHeld();
  framesPending = serveConnections();
  net_.purgeClosed();
  const int64_t now = timer.elapsed();
  if (forgetDue_) forgetUsers(now);
  // After the walk, so a window that ended is summarised within a pass.
  clientLines.sweep();
  if (renewalDue) renewRegistration();
  admin_->pass(now);
}

void ServerManager::scheduleRenewal(int64_t afterMs) {
  cancelRenewal();
  // Due once more than afterMs have passed.
  renewalTimer_ = net_.loop().runAfter(afterMs + 1, [this] {
    renewalTimer_ = 0;
    renewalDue = true;
  });
}

void ServerManager::cancelRenewal() {
  net_.loop().cancel(renewalTimer_);
  renewalTimer_ = 0;
  renewalDue = false;
}

void ServerManager::renewRegistration() {
  renewalDue = false;
  // The passes go on while it runs; the next pass after its end takes the
  // result.
  if (!exchange_.running()) startRegistration([this](bool ok) { renewalEnded(ok); });
}

void ServerManager::renewalEnded(bool ok) {
  const int64_t now = timer.elapsed();
  if (ok) {
    lastRegistration = now;
    retryDelayMs = 0;
    scheduleRenewal(kRegistrationIntervalMs);
    return;
  }
  // An outage of the master list only takes the server off the list; the
  // players stay, and the list is asked again ever less often.
  retryDelayMs = nextRetryDelayMs(retryDelayMs);
  lastFailedRegistration = now;
  scheduleRenewal(retryDelayMs);
  logMessage(LogCategory::Server, LogLevel::Warning, "Registration will be retried in %d min",
             static_cast<int>(retryDelayMs / kMinuteMs));
}

void ServerManager::closeLobby(bool stopped) {
  // A renewal still waiting for the master list is of no use any more.
  exchange_.abandon();
  if (stopped && serverType == INET) {
    bool unregistered = false;
    exchange_.unregisterServer([&unregistered](bool ok) { unregistered = ok; });
    if (!driveExchange(kUnregistrationBoundMs)) {
      exchange_.abandon();
      logMessage(LogCategory::Net, LogLevel::Warning, "Unregistration got no answer within %d ms",
                 static_cast<int>(kUnregistrationBoundMs));
    }
    if (!unregistered) logMessage(LogCategory::Server, LogLevel::Error, "Could not unregister server");
  }
  clientLines.flush();
  admin_->close();
  cancelTimers();
  renewalDue = false;
  net_.shutdown();
}

void ServerManager::sendBufferTo(int socket, const ByteBuffer& buffer) {
  // appendOutput() does nothing for a missing or closed connection and
  // watches the socket for writing otherwise.
  net_.appendOutput(socket, buffer.unread());
}

void ServerManager::loadServerSettings() {
  std::vector<std::string> problems;
  bool found = false;
  settings = readServerSettings(settingsFileName, problems, &found);
  if (found) logMessage(LogCategory::Server, LogLevel::Info, "Settings read from %s", settingsFileName.c_str());
  for (const std::string& problem : problems) {
    logMessage(LogCategory::Server, LogLevel::Warning, "%s", problem.c_str());
  }
  applySettings();
  admin_->reloadFiles();
}

void ServerManager::applySettings() {
  const Limits& limits = settings.limits;
  constexpr int64_t kMsPerSecond = 1000;
  constexpr size_t kMiB = size_t{1} << 20;
  static_assert(Limits{}.logBytesPer10s == ClientLog::kDefaultAddressBytesPer10s &&
                    Limits{}.logTotalBytesPer10s == ClientLog::kDefaultTotalBytesPer10s &&
                    Limits{}.logLinesPer10s == LineLimiter::kDefaultLinesPerWindow,
                "the client log starts with the settings' defaults");
  clientLines.setLimits(limits.logLinesPer10s, limits.logBytesPer10s, limits.logTotalBytesPer10s);
  net_.deadlines().setLimitMs(ConnectionDeadlines::Limit::Name, limits.nameTimeoutSeconds * kMsPerSecond);
  net_.deadlines().setLimitMs(ConnectionDeadlines::Limit::Frame, limits.frameTimeoutSeconds * kMsPerSecond);
  net_.slotReclaim().setIdleSlotMs(limits.idleSlotSeconds * kMsPerSecond);
  // A LAN party is one subnet.
  net_.admission().setConnectionsPer24(serverType == INET ? limits.connectionsPer24 : 0);
  floodGate_.setLimits(limits, serverType == INET, timer.elapsed(), [this](const auto& visit) {
    for (auto& [id, user] : users) visit(user.floodBudget);
  });
  net_.setOutputLimits(static_cast<size_t>(limits.outputTotalMiB) * kMiB,
                       static_cast<size_t>(limits.outputSoftMiB) * kMiB, limits.outputSoftSeconds * kMsPerSecond);
  net_.setInputTotalBytes(static_cast<size_t>(limits.inputTotalMiB) * kMiB);
}
