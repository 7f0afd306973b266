// SteadyMember: a well-behaved client in a SteadyGame. It never misbehaves,
// so every frame the server sends it is owed and counted in its ledger, and
// every byte of it is checked: relays of its peers' chat and player states
// (in each sender's order), the answers to its own requests, the player
// notices of its game, the start frame, and at the end the leave notices.
//
// Before it is in its game (and after its game is finished) it is in
// General_chat, whose chat and player-state traffic depends on the other
// clients; those two kinds are not counted then. The game (not owned)
// decides when the member may act and when it leaves or drops.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "soak/soak_client.h"
#include "soak/soak_wire.h"

class SteadyGame;

class SteadyMember : public SoakClient {
 public:
  SteadyMember(SoakContext& context, int number, std::string address, SteadyGame& game, int seat,
               std::vector<std::string> localPlayers);

  const std::string& name() const { return name_; }
  int seat() const { return seat_; }
  const std::vector<std::string>& localPlayers() const { return localPlayers_; }
  // Own slots in the game, ascending, as the player notices told them.
  const std::set<uint8_t>& slots() const { return slots_; }
  bool inGame() const { return inGame_; }
  bool ready() const { return ready_; }
  bool settled() const;
  bool owedAll() const override { return settled(); }
  void settle() override;
  Ledger& ledger() { return ledger_; }

  // Driven by the game.
  void enter();       // connect, name, then create (seat 0) or join
  void drop();        // reset the connection; the member is away
  void comeBack();    // connect and name again, then join again
  void leave();       // ask to leave (or, as creator, to finish)
  // Owes the notices of a player leaving: one per slot, ascending.
  void oweLeft(const std::set<uint8_t>& slots);
  // Owes the frames of a rejoin after a drop within the grace time: the
  // stored state of every player, ascending by slot, then an empty start.
  void oweRejoin(std::vector<Bytes> stateBlocks);
  // Owes player notices (count of them) for players that join later.
  void oweInfo(int count) { ledger_.owe("player info", static_cast<uint64_t>(count)); }
  // The creator owes one empty leave notice per player of its finished game.
  void oweFinish(int count);
  // These players left the game: their slots may be announced again.
  void forgetPlayers(const std::set<uint8_t>& slots);
  // Every notice is due again (a member that joins anew).
  void forgetAllPlayers();

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  struct ListCheck {
    std::optional<bool> listed;  // nothing: not known when it was asked
    bool creatorView = false;    // the creator asked: its last parameters show
    int32_t maxPlayers = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
  };

  void sendChat();
  void sendState();
  void sendEcho(uint8_t marker);
  void sendList();
  void sendParams();
  void sendStart();

  void checkChat(const ReceivedFrame& frame);
  void checkState(const ReceivedFrame& frame);
  void checkRejoinState(const ReceivedFrame& frame);
  void checkEcho(const ReceivedFrame& frame);
  void checkListBurst();
  void checkStart(const ReceivedFrame& frame);
  void checkCreated(const ReceivedFrame& frame);
  void checkJoined(const ReceivedFrame& frame);
  void checkInfo(const ReceivedFrame& frame);
  void checkLeft(const ReceivedFrame& frame);
  void checkFinished(const ReceivedFrame& frame);
  void unexpected(const ReceivedFrame& frame, const std::string& why);

  SteadyGame& game_;
  int seat_;
  std::string name_;
  std::vector<std::string> localPlayers_;
  Ledger ledger_;

  bool inGame_ = false;           // create or join answered, until finished
  bool ready_ = false;            // all player notices of the setup arrived
  bool rejoining_ = false;        // the next join is a return
  std::set<uint8_t> slots_;
  std::set<uint8_t> infoSlots_;   // slots announced to this member
  std::map<int, uint32_t> nextChat_;   // by sender number
  std::map<int, uint32_t> nextState_;  // by sender number
  uint32_t chatSeq_ = 0;
  uint32_t stateSeq_ = 0;
  uint32_t echoSeq_ = 0;
  uint32_t nextEcho_ = 0;
  std::deque<ListCheck> lists_;
  std::vector<Bytes> burst_;
  std::deque<Bytes> rejoinStates_;
  int rejoinStartsOwed_ = 0;
  std::deque<uint8_t> leftSlots_;
  int finishesOwed_ = 0;
  bool startSent_ = false;
  bool startSeen_ = false;
  int startsSent_ = 0;
};
