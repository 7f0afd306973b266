// The master-list exchange's steps, each started by the callback of the one
// before.
#include "masterlist/master_list_exchange.h"

#include <utility>

#include "config/ini_file.h"
#include "masterlist/reference_document.h"
#include "masterlist/registration.h"
#include "masterlist/take_line.h"
#include "net/server_version.h"
#include "report/report_manager.h"

namespace {

constexpr char kSection[] = "NetSetup";

}  // namespace

MasterListExchange::MasterListExchange(EventLoop& loop, NameResolver& resolver, MasterList& list)
    : list_(list), web_(loop, resolver) {}

MasterListExchange::~MasterListExchange() = default;

// Drops the callback without calling it, unlike finish(), so the caller of an abandoned exchange
// hears nothing more.
void MasterListExchange::abandon() {
  web_.abandon();
  step_ = Step::Idle;
  done_ = nullptr;
}

// The one way out for each exchange that runs to its end. The callback is moved out and the state
// cleared before it runs, so it may start the next exchange from inside without its new done_
// being wiped. ini_ is gone after this, so it must be used before.
void MasterListExchange::finish(bool ok) {
  step_ = Step::Idle;
  ini_.reset();
  Done done = std::exchange(done_, nullptr);
  if (done) done(ok);
}

void MasterListExchange::loadIni() {
  ini_ = std::make_unique<IniFile>();
  ini_->setFileName(list_.iniFileName);
  // A missing file reads as empty values: the connect then fails.
  ini_->load(0);
}

// Tries the cached script first and falls back to the reference document when no host is cached,
// the host can't be reached or its answer is not accepted.
void MasterListExchange::registerServer(std::string name, std::string port, std::string continent, Done done) {
  done_ = std::move(done);
  purpose_ = Purpose::Register;
  loadIni();
  // Built before name and port are moved from below, and kept in query_ because the cached attempt
  // and the fallback send the same one.
  query_ = registrationQuery(serverVersion, name, port, continent);
  name_ = std::move(name);
  port_ = std::move(port);
  list_.registeredPort = port_;
  list_.lastAnswer.clear();
  const std::string cachedHost = ini_->getValue(kSection, "ScrHost");
  if (cachedHost.empty()) {
    startReference();
    return;
  }
  web_.setRemoteHost(cachedHost);
  scriptUrl_ = ini_->getValue(kSection, "ScrFile");
  logMessage(LogCategory::Net, LogLevel::Info, "Using cashed script %s", scriptUrl_.c_str());
  // The step is set before the call that it describes, here and below, so a callback finds it
  // right however soon it comes.
  step_ = Step::CachedConnect;
  web_.connectToHost([this](bool ok) { onCachedConnected(ok); });
}

void MasterListExchange::onCachedConnected(bool ok) {
  // An unreachable cached host falls through to the reference document
  // and keeps the cache until a fresh address replaces it.
  if (!ok) {
    startReference();
    return;
  }
  step_ = Step::CachedFetch;
  web_.fetchDocument(scriptUrl_ + query_, [this](bool fetched) { onCachedFetched(fetched); });
}

void MasterListExchange::onCachedFetched(bool fetched) {
  if (judgeRegistration(takeScriptAnswer(web_, fetched), list_, *ini_, scriptUrl_, name_, port_)) {
    finish(true);
    return;
  }
  // The cache is empty now; one more attempt through the reference document.
  startReference();
}

// Shares its steps with the registration's fallback. The purpose makes referenceEnded() stop once
// the script host is connected, so done learns whether that host was reached; no script is
// fetched.
void MasterListExchange::loadReference(Done done) {
  done_ = std::move(done);
  purpose_ = Purpose::Reference;
  startReference();
}

void MasterListExchange::startReference() {
  web_.setRemotePort(list_.webPort);
  // A local copy, since loadReference() comes here without having filled ini_.
  IniFile reference;
  reference.setFileName(list_.iniFileName);
  reference.load(0);
  if (reference.sectionCount() == 0) logMessage(LogCategory::Net, LogLevel::Error, "Loaded ini is empty");
  logMessage(LogCategory::Net, LogLevel::Info, "Loaded ini %s:Keys %d", reference.getFileName().c_str(),
             static_cast<int>(reference.sectionCount()));
  web_.setRemoteHost(reference.getValue(kSection, "RefHost"));
  referenceUrl_ = reference.getValue(kSection, "RefFile");
  step_ = Step::ReferenceConnect;
  web_.connectToHost([this](bool ok) { onReferenceConnected(ok); });
}

void MasterListExchange::onReferenceConnected(bool ok) {
  if (!ok) {
    referenceEnded(false);
    return;
  }
  step_ = Step::ReferenceFetch;
  web_.fetchDocument(referenceUrl_, [this](bool fetched) { onReferenceFetched(fetched); });
}

void MasterListExchange::onReferenceFetched(bool fetched) {
  std::string document = web_.takeDocument();
  std::string host;
  // A failed fetch skips the parsing. Both failures end the same way, with the script host never
  // tried.
  if (!fetched || !readReferenceLines(referenceUrl_, std::move(document), host, scriptPath_)) {
    referenceEnded(false);
    return;
  }
  web_.setRemoteHost(host);
  step_ = Step::ScriptConnect;
  web_.connectToHost([this](bool ok) { onScriptConnected(ok); });
}

void MasterListExchange::onScriptConnected(bool ok) {
  // Set only once the host is reached, so a failed attempt leaves the earlier path in place.
  if (ok) list_.scriptFile = scriptPath_;
  referenceEnded(ok);
}

// Where the two purposes part: a failure or a plain loadReference() ends here, while a
// registration goes on to the script over the connection just made.
void MasterListExchange::referenceEnded(bool ok) {
  if (!ok || purpose_ == Purpose::Reference) {
    finish(ok);
    return;
  }
  scriptUrl_ = "http://" + web_.remoteHost() + "/" + list_.scriptFile;
  step_ = Step::ScriptFetch;
  web_.fetchDocument(scriptUrl_ + query_, [this](bool fetched) { onScriptFetched(fetched); });
}

void MasterListExchange::onScriptFetched(bool fetched) {
  const ScriptAnswer answer = takeScriptAnswer(web_, fetched);
  // Stored before the answer is judged; a failed answer empties it again.
  storeScript(*ini_, web_.remoteHost(), scriptUrl_);
  // The last attempt: a refusal here ends the exchange with false, and there is no further
  // fallback. ini_ is the one registerServer() loaded.
  finish(judgeRegistration(answer, list_, *ini_, scriptUrl_, name_, port_));
}

// Works from the cached script alone: without a cached host it fails at once, and it never turns
// to the reference document.
void MasterListExchange::unregisterServer(Done done) {
  done_ = std::move(done);
  purpose_ = Purpose::Unregister;
  loadIni();
  const std::string cachedHost = ini_->getValue(kSection, "ScrHost");
  if (cachedHost.empty()) {
    logMessage(LogCategory::Net, LogLevel::Error, "Does not look like registration was successful");
    finish(false);
    return;
  }
  web_.setRemoteHost(cachedHost);
  // Here the query is part of scriptUrl_, unlike in a registration, so the fetch and the judging
  // below both use the whole address.
  scriptUrl_ = ini_->getValue(kSection, "ScrFile") + unregistrationQuery(list_.registeredPort);
  step_ = Step::UnregisterConnect;
  web_.connectToHost([this](bool ok) { onUnregisterConnected(ok); });
}

void MasterListExchange::onUnregisterConnected(bool ok) {
  if (!ok) {
    finish(false);
    return;
  }
  step_ = Step::UnregisterFetch;
  web_.fetchDocument(scriptUrl_, [this](bool fetched) { onUnregisterFetched(fetched); });
}

void MasterListExchange::onUnregisterFetched(bool fetched) {
  finish(judgeUnregistration(takeScriptAnswer(web_, fetched), scriptUrl_));
}
