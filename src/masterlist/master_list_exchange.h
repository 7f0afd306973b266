// MasterListExchange: the server's talk with the internet master list, as
// a state machine on the event loop. Each step is one connect or one fetch
// of the HttpFetch it owns, and the next step starts from the callback of
// the one before, so the loop (and the lobby's passes around it) goes on
// between them; the caller learns the result by its own callback.
//
//   registerServer   cached address known: CachedConnect -> CachedFetch,
//                    Ok ends it; not reached, or not Ok (the cache is
//                    emptied then): on through the reference document
//                    ReferenceConnect -> ReferenceFetch -> ScriptConnect
//                    -> ScriptFetch (the fresh address is cached before
//                    its answer is judged). At most two attempts.
//   unregisterServer through the cached address only: UnregisterConnect
//                    -> UnregisterFetch; never changes the cache.
//   loadReference    the reference steps alone, ending with the script
//                    host's connection open (for tests).
// Any failed step ends the exchange with false, after its log line; every
// step is bounded by the fetch's time-outs.
//
// The registration's caller decides what a result means (ServerManager:
// start or not, retry later, log the unregistration's failure). The
// exchange owns its fetch and the configuration document of the call in
// progress, uses the loop, the resolver and the MasterList, and must not
// outlive them; destroying it, or abandon(), ends what runs without a
// callback. Single thread: the loop's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "masterlist/master_list.h"
#include "net/http_fetch.h"

class EventLoop;
class IniFile;
class NameResolver;

class MasterListExchange {
 public:
  using Done = std::function<void(bool ok)>;

  enum class Step {
    Idle,
    CachedConnect,
    CachedFetch,
    ReferenceConnect,
    ReferenceFetch,
    ScriptConnect,
    ScriptFetch,
    UnregisterConnect,
    UnregisterFetch,
  };

  MasterListExchange(EventLoop& loop, NameResolver& resolver, MasterList& list = masterList());
  ~MasterListExchange();
  MasterListExchange(const MasterListExchange&) = delete;
  MasterListExchange& operator=(const MasterListExchange&) = delete;

  // Lists the server with its name, port (decimal text) and continent;
  // done(true) once the script answered Ok. done runs from a loop
  // callback. REQUIRES: !running().
  void registerServer(std::string name, std::string port, std::string continent, Done done);
  // Takes the server off the list through the cached address, naming the
  // port of the last registerServer() so that other servers of the same
  // address stay listed. done(false) when the cache is empty ("Does not
  // look like registration was successful", called before this returns),
  // its host cannot be reached or the answer is not Ok.
  // REQUIRES: !running().
  void unregisterServer(Done done);
  // Fetches the reference document and connects to the script host it
  // names: on done(true) web().remoteHost() is that host, list.scriptFile
  // its path, and the connection is open and unused.
  // REQUIRES: !running().
  void loadReference(Done done);

  bool running() const { return step_ != Step::Idle; }
  Step step() const { return step_; }
  // Ends the exchange in progress, without its callback.
  void abandon();

  HttpFetch& web() { return web_; }
  const HttpFetch& web() const { return web_; }

 private:
  enum class Purpose { Register, Unregister, Reference };

  // Each step: start it, and take its result in the next one's place.
  void startCached();
  void onCachedConnected(bool ok);
  void onCachedFetched(bool fetched);
  void startReference();
  void onReferenceConnected(bool ok);
  void onReferenceFetched(bool fetched);
  void onScriptConnected(bool ok);
  void onScriptFetched(bool fetched);
  void onUnregisterConnected(bool ok);
  void onUnregisterFetched(bool fetched);
  // The reference steps have ended: a registration goes on to its script.
  void referenceEnded(bool ok);
  // Loads the configuration file into ini_.
  void loadIni();
  void finish(bool ok);

  MasterList& list_;
  HttpFetch web_;
  Step step_ = Step::Idle;
  Purpose purpose_ = Purpose::Register;
  Done done_;
  std::unique_ptr<IniFile> ini_;
  std::string name_;
  std::string port_;
  std::string query_;
  std::string scriptUrl_;
  std::string referenceUrl_;
  std::string scriptPath_;
};
