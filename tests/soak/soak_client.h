// SoakClient: the base of every client of the soak, and SoakContext, what
// they all share (the server's port, the clock and the phase of the run,
// the figures, a look into the server's console).
//
// A client owns one SoakConnection and a random generator of its own,
// seeded from the run's seed and the client's number, so its choices do not
// depend on how the others are scheduled. The poll loop hands it its ready
// events and calls tick() often; the client does its scheduled work in
// act() when its wake-up time has come and handles each whole frame it
// received in onFrame(). Sessions: begin() connects and names the client;
// onSession() follows the name's answer (accepted or refused); a session
// the server ends before the answer (a second connection from the address
// before the server has seen the first one's loss) is retried a bounded
// number of times.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "soak/soak_connection.h"
#include "soak/soak_stats.h"

enum class SoakPhase {
  Load,   // clients act
  Drain,  // nobody sends; owed frames arrive
  Leave,  // well-behaved games leave and finish in order
  Done,
};

struct SoakContext {
  uint16_t port = 0;
  uint32_t seed = 0;
  int64_t loadMs = 60000;
  SoakPhase phase = SoakPhase::Load;
  SoakStats stats;
  // True when the server's console shows text (read as the run goes).
  std::function<bool(const std::string&)> serverSaid;
  std::function<int64_t()> nowMs;
  bool loading() const { return phase == SoakPhase::Load; }
};

class SoakClient {
 public:
  // A session that the server closes before answering the name is tried
  // again after kRetryMs, at most kMaxAttempts times in a row.
  static constexpr int kMaxAttempts = 40;
  static constexpr int64_t kRetryMs = 250;
  // The name's answer must come within this time.
  static constexpr int64_t kAnswerWaitMs = 15000;

  SoakClient(SoakContext& context, int number, std::string address, std::string role);
  virtual ~SoakClient() = default;
  SoakClient(const SoakClient&) = delete;
  SoakClient& operator=(const SoakClient&) = delete;

  SoakConnection& connection() { return connection_; }
  const std::string& role() const { return role_; }
  int number() const { return number_; }
  uint32_t id() const { return connection_.id(); }

  // The poll loop's calls.
  void onPoll(short revents);
  void tick();
  // Whether the client still waits for frames the server owes it.
  virtual bool owedAll() const { return true; }
  // Adds what the client was owed and got to the figures, and reports the
  // differences as failures (called once, at the end).
  virtual void settle() {}

 protected:
  virtual void act(int64_t now) = 0;
  virtual void onFrame(const ReceivedFrame& frame) = 0;
  // After the name's answer of a session: accepted or refused.
  virtual void onSession(bool /*accepted*/) {}
  // The server ended the connection after the session began.
  virtual void onEnded() {}

  // Connects and asks for name; a session begins.
  void begin(const std::string& name, int receiveBufferBytes = 0);
  void send(const Bytes& frame, const std::string& kind);
  void sendRaw(const Bytes& bytes, const std::string& kind);
  void wakeAt(int64_t at) { wakeAt_ = at; }
  void wakeIn(int64_t ms) { wakeAt_ = now() + ms; }
  int64_t now() const { return context_.nowMs(); }
  int64_t uniform(int64_t low, int64_t high);
  bool chance(double probability);
  void fail(const std::string& text);

  bool inSession() const { return sessionOpen_; }
  bool awaitingName() const { return awaitingName_; }

  SoakContext& context_;
  SoakConnection connection_;
  std::mt19937 random_;

 private:
  void handleFrame(const ReceivedFrame& frame);
  void handleEnd();

  int number_;
  std::string role_;
  int64_t wakeAt_ = 0;
  std::string name_;
  int receiveBufferBytes_ = 0;
  int attempts_ = 0;
  int64_t nameAskedAt_ = 0;
  int64_t retryAt_ = 0;  // 0: no retry due
  bool awaitingName_ = false;
  bool sessionOpen_ = false;
};
