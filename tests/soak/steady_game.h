// SteadyGame: a game of well-behaved members (SteadyMember) whose traffic has
// one exact expected result, and the script it follows through the run.
//
//   setup     the creator names itself and creates the game with its local
//             players; then the others name themselves and join;
//   running   members chat, send player states, ask for the game time, list
//             the games, report their time; the creator changes parameters
//             and, in started games, starts the game and tries once more;
//   drop      (some games) the game falls quiet until everything owed has
//             arrived; member 1 resets its connection and comes back from
//             the same address within the grace time (it rejoins and gets
//             every stored state) or after it (it was forgotten: the others
//             are told its players left, and it joins as a new player);
//   drain     at the end of the load nobody sends until all has arrived;
//   leave     the members leave one after the other, then the creator
//             finishes the game.
//
// The game owns no member; it sequences them and keeps what the server
// stores for it (the last state of each slot, the parameters). Heavy games
// have a member that pushes large chat frames and one that stops reading
// for a while (twice), staying under the server's output cap.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "soak/soak_client.h"
#include "soak/soak_wire.h"

class SteadyMember;

enum class DropKind {
  None,
  WithinGrace,  // back a few seconds later: a reconnected player
  AfterGrace,   // back once the server forgot it: a new player
};

struct SteadyPlan {
  int index = 0;
  bool started = false;
  bool heavy = false;
  DropKind drop = DropKind::None;
  int64_t enterAtMs = 0;
  int64_t dropAtMs = 0;
};

class SteadyGame {
 public:
  enum class Stage { Setup, Running, Pausing, Away, Returning, Leaving, Finished };

  // Sizes of the heavy game's pushed chat frames, and their pace: at most
  // 273 KB/s, so a 12 s reading pause queues at most 3.3 MB for the slow
  // reader, more than the kernel's loopback buffers take at once (about
  // 2 MB here) and less than the server's 4 MiB output cap.
  static constexpr size_t kHeavyChatBytes = 8 * 1024;
  static constexpr int64_t kHeavyChatEveryMs = 30;
  static constexpr int64_t kReaderPauseMs = 12000;
  // How long a member that dropped waits for the server to forget it.
  static constexpr int64_t kForgetWaitMs = 60000;

  SteadyGame(SoakContext& context, SteadyPlan plan);

  void addMember(SteadyMember& member) { members_.push_back(&member); }
  const std::vector<SteadyMember*>& members() const { return members_; }
  SteadyMember& creator() const { return *members_.front(); }
  SteadyMember* memberByNumber(int number) const;

  const SteadyPlan& plan() const { return plan_; }
  uint32_t id() const;
  std::string title() const { return "g" + std::to_string(plan_.index); }
  Stage stage() const { return stage_; }
  bool finished() const { return stage_ == Stage::Finished; }
  // Members may send traffic now.
  bool running() const { return stage_ == Stage::Running && context_.loading(); }
  // The number of players the game has with every member in it.
  int playerCount() const;

  // Called often by the poll loop: moves the script on.
  void tick();
  // From members.
  void created() { created_ = true; }
  void storeState(uint8_t slot, Bytes block) { storedStates_[slot] = std::move(block); }
  void setParams(int32_t maxPlayers, int32_t param1, int32_t param2);
  int32_t maxPlayers() const { return maxPlayers_; }
  int32_t param1() const { return param1_; }
  int32_t param2() const { return param2_; }
  static constexpr int32_t kParam3 = 77;
  // A pusher of heavy chat frames, or a member that pauses reading.
  bool isPusher(const SteadyMember& member) const;
  bool isPausingReader(const SteadyMember& member) const;
  // The chat size a sender uses for its seq-th line.
  size_t chatBytes(const SteadyMember& sender, uint32_t seq) const;

 private:
  bool allSettled() const;
  void tickSetup();
  void tickRunning();
  void tickDrop();
  void tickLeaving();
  void pauseReading();
  std::vector<Bytes> rejoinBlocks() const;

  SoakContext& context_;
  SteadyPlan plan_;
  std::vector<SteadyMember*> members_;
  Stage stage_ = Stage::Setup;
  bool entered_ = false;
  bool created_ = false;
  bool joinersEntered_ = false;
  bool dropDone_ = false;
  int64_t droppedAt_ = 0;
  int64_t returnAt_ = 0;
  int64_t nextLogLook_ = 0;
  size_t leaver_ = 1;
  bool leaveSent_ = false;
  std::map<uint8_t, Bytes> storedStates_;
  int32_t maxPlayers_ = 8;
  int32_t param1_ = 1;
  int32_t param2_ = 0;
};
