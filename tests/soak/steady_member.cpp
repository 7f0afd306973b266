/*
 * Plays one client of a steady game and checks that the server sends it exactly what it is owed. A
 * send method enters the expected answer in this member's ledger, or the relays in its peers'
 * ledgers; the check method for the arriving frame compares the bytes and ticks it off. Queues
 * beside the ledger hold expected contents and their order. Once the name is accepted, onSession()
 * creates or joins, and act() sends traffic only while the game is running and this member is
 * ready and in it.
 */
#include "soak/steady_member.h"

#include <iterator>

#include "common/frame.h"
#include "soak/steady_game.h"

namespace {

// A steady member's next action is this long after its last one.
constexpr int64_t kActionGapMinMs = 150;
constexpr int64_t kActionGapMaxMs = 700;
// Checked again this often while the member may not act.
constexpr int64_t kIdleLookMs = 100;
// Echo tags: 'E', the 32-bit sequence number, a marker byte.
constexpr size_t kEchoTagBytes = 6;
constexpr uint8_t kPlainEcho = 0;
constexpr uint8_t kAfterList = 1;

// Three bytes long, so checkStart() can tell it from the empty start of a rejoin and the one-byte
// refusal.
Bytes startPayload(int gameIndex) { return Payload().u8('S').u16(static_cast<uint16_t>(gameIndex)).bytes(); }

}  // namespace

SteadyMember::SteadyMember(SoakContext& context, int number, std::string address, SteadyGame& game, int seat,
                           std::vector<std::string> localPlayers)
    : SoakClient(context, number, std::move(address), "steady"),
      game_(game),
      seat_(seat),
      name_("st" + std::to_string(number)),
      localPlayers_(std::move(localPlayers)) {}

// The ledger only counts frames, while the queues say which ones are due, so both must be clear.
bool SteadyMember::settled() const {
  return ledger_.settled() && lists_.empty() && rejoinStates_.empty() && rejoinStartsOwed_ == 0 &&
         leftSlots_.empty() && finishesOwed_ == 0 && !awaitingName();
}

void SteadyMember::settle() {
  context_.stats.addLedger(ledger_);
  if (!settled()) fail("owed frames differ from those received: " + ledger_.differences());
}

void SteadyMember::enter() {
  ledger_.owe("name");
  // Every player of the game is announced to every member once.
  ledger_.owe("player info", static_cast<uint64_t>(game_.playerCount()));
  begin(name_, game_.isPausingReader(*this) ? 64 * 1024 : 0);
}

// The ledger and the sequence counters carry on over the reset. A frame still owed now would be
// lost with the connection and stay owed, so the member must be settled before this call.
void SteadyMember::drop() {
  connection_.reset();
  context_.stats.action("reset");
  inGame_ = false;
}

void SteadyMember::comeBack() {
  // Makes onSession() join whatever the seat, as the game exists already.
  rejoining_ = true;
  ledger_.owe("name");
  context_.stats.action("reconnect");
  begin(name_);
}

void SteadyMember::leave() { send(frameBytes(MsgLeaveGame), "leave"); }

void SteadyMember::oweLeft(const std::set<uint8_t>& slots) {
  // The set is walked in ascending order and checkLeft() demands that order: slots 4 and 2 are
  // queued as 2, 4.
  for (const uint8_t slot : slots) leftSlots_.push_back(slot);
  ledger_.owe("player left", slots.size());
}

// With three stored states the ledger gets three states and one start; with none, the empty start
// is due at once.
void SteadyMember::oweRejoin(std::vector<Bytes> stateBlocks) {
  ledger_.owe("rejoin state", stateBlocks.size());
  ledger_.owe("rejoin start");
  rejoinStates_.assign(stateBlocks.begin(), stateBlocks.end());
  rejoinStartsOwed_ = 1;
}

void SteadyMember::oweFinish(int count) {
  finishesOwed_ += count;
  ledger_.owe("finish", static_cast<uint64_t>(count));
}

void SteadyMember::forgetAllPlayers() {
  slots_.clear();
  infoSlots_.clear();
}

void SteadyMember::forgetPlayers(const std::set<uint8_t>& slots) {
  for (const uint8_t slot : slots) {
    slots_.erase(slot);
    // Without this, checkInfo() would refuse the slot's next announcement as a duplicate.
    infoSlots_.erase(slot);
  }
}

void SteadyMember::onSession(bool accepted) {
  if (!accepted) {
    fail("its name was refused");
    return;
  }
  ledger_.got("name");
  if (seat_ == 0 && !rejoining_) {
    ledger_.owe("create");
    send(createFrame(game_.maxPlayers(), game_.param1(), game_.param2(), game_.title(), SteadyGame::kParam3,
                     localPlayers_),
         "create");
  } else {
    ledger_.owe("join");
    send(joinFrame(game_.id(), localPlayers_), "join");
  }
}

void SteadyMember::onEnded() { fail("the server ended its connection"); }

void SteadyMember::act(int64_t now) {
  if (!game_.running() || !ready_ || !inGame_) {
    wakeIn(kIdleLookMs);
    return;
  }
  if (game_.isPusher(*this)) {
    sendChat();
    wakeIn(SteadyGame::kHeavyChatEveryMs);
    return;
  }
  const bool creator = seat_ == 0;
  if (creator && game_.plan().started) {
    // The start comes at a third of the load, the refused second one at
    // two thirds.
    if ((startsSent_ == 0 && now >= context_.loadMs / 3) || (startsSent_ == 1 && now >= 2 * context_.loadMs / 3)) {
      // With a load of 90 s the two starts go out at the first turns from 30 s and 60 s on. Then
      // startsSent_ is 2 and neither condition holds again.
      sendStart();
      wakeIn(uniform(kActionGapMinMs, kActionGapMaxMs));
      return;
    }
  }
  // Of 100 values, 35 give chat, 25 a state, 12 an echo, 6 a time report and 12 a list. The last
  // 10 change parameters for the creator and are more chat for the others.
  const int roll = static_cast<int>(uniform(0, 99));
  if (roll < 35) {
    sendChat();
  } else if (roll < 60) {
    sendState();
  } else if (roll < 72) {
    sendEcho(kPlainEcho);
  } else if (roll < 78) {
    send(timeReportFrame(static_cast<int32_t>(uniform(0, 100000))), "time report");
  } else if (roll < 90) {
    sendList();
  } else if (creator) {
    sendParams();
  } else {
    sendChat();
  }
  wakeIn(uniform(kActionGapMinMs, kActionGapMaxMs));
}

void SteadyMember::sendChat() {
  const uint32_t seq = chatSeq_++;
  send(frameBytes(MsgChat, taggedChat(static_cast<uint16_t>(number()), seq, game_.chatBytes(*this, seq))), "chat");
  for (SteadyMember* member : game_.members()) {
    if (member != this) member->ledger().owe("chat");
  }
}

void SteadyMember::sendState() {
  if (slots_.empty()) return;
  auto slot = slots_.begin();
  std::advance(slot, uniform(0, static_cast<int64_t>(slots_.size()) - 1));
  // One sequence runs over all of this member's slots, matching the single counter per sender in
  // the peers' nextState_.
  const Bytes payload = taggedState(static_cast<uint16_t>(number()), stateSeq_++, *slot);
  send(frameBytes(MsgPlayerState, payload), "player state");
  game_.storeState(*slot, storedBlock(payload));
  for (SteadyMember* member : game_.members()) {
    if (member != this) member->ledger().owe("player state");
  }
}

void SteadyMember::sendEcho(uint8_t marker) {
  const Bytes tag = Payload().u8('E').u32(echoSeq_++).u8(marker).bytes();
  send(gameTimeFrame(tag), "game time");
  ledger_.owe("game time");
}

// A list answer is a burst of frames, one per game, with no count known here. An echo request
// therefore follows at once, and its answer marks the end of the burst. The expected result is
// saved now because the parameters and the start may change before the answer is checked.
void SteadyMember::sendList() {
  ListCheck check;
  const bool creator = seat_ == 0;
  if (!game_.plan().started) {
    check.listed = true;
  } else if (creator) {
    check.listed = !startSent_;
  } else if (startSeen_) {
    check.listed = false;
  }
  // If listed is still empty here, a joiner of a started game has not seen the start yet. The
  // server may handle this request before or after it, so the number of entries is not checked.
  check.creatorView = creator;
  check.maxPlayers = game_.maxPlayers();
  check.param1 = game_.param1();
  check.param2 = game_.param2();
  lists_.push_back(check);
  send(frameBytes(MsgListGames), "list");
  ledger_.owe("list");
  sendEcho(kAfterList);
}

void SteadyMember::sendParams() {
  // The lower bound keeps the limit above the full player count, 6 for a game of 5, so a returning
  // member's players still fit.
  const int32_t maxPlayers = static_cast<int32_t>(uniform(game_.playerCount() + 1, 16));
  const int32_t param1 = static_cast<int32_t>(uniform(1, 1000));
  const int32_t param2 = static_cast<int32_t>(uniform(0, 1000));
  // The title and param3 of a change are not stored; the lists show it.
  send(paramsFrame(maxPlayers, param1, param2, "changed", 5), "game params");
  game_.setParams(maxPlayers, param1, param2);
}

void SteadyMember::sendStart() {
  send(frameBytes(MsgStartGame, startPayload(game_.plan().index)), "start");
  if (startsSent_++ == 0) {
    startSent_ = true;
    // The loop includes this member: an accepted start comes back to the creator too, while a
    // refusal is owed to the creator alone.
    for (SteadyMember* member : game_.members()) member->ledger().owe("start");
  } else {
    ledger_.owe("start refused");
  }
}

void SteadyMember::onFrame(const ReceivedFrame& frame) {
  switch (frame.type) {
    case MsgChat:
      if (!inGame_) return;  // General_chat traffic
      checkChat(frame);
      return;
    case MsgPlayerState:
      if (!inGame_) return;  // General_chat traffic
      // Stored states are due before any live one, so a non-empty queue decides which check
      // applies.
      if (!rejoinStates_.empty()) {
        checkRejoinState(frame);
      } else {
        checkState(frame);
      }
      return;
    case MsgGameTime:
      checkEcho(frame);
      return;
    case MsgListGames:
      if (lists_.empty()) unexpected(frame, "no list was asked for");
      burst_.push_back(frame.payload);
      return;
    case MsgStartGame:
      checkStart(frame);
      return;
    case MsgCreateGame:
      checkCreated(frame);
      return;
    case MsgJoinGame:
      checkJoined(frame);
      return;
    case MsgPlayerInfo:
      checkInfo(frame);
      return;
    case MsgPlayerLeft:
      checkLeft(frame);
      return;
    case MsgLeaveGame:
      checkFinished(frame);
      return;
    default:
      unexpected(frame, "not a frame this member is owed");
  }
}

void SteadyMember::unexpected(const ReceivedFrame& frame, const std::string& why) {
  ledger_.got("unexpected");
  fail("unexpected frame type " + std::to_string(frame.type) + " (" + std::to_string(frame.payload.size()) +
       " bytes): " + why);
}

// The expected line is rebuilt from the sender and its next sequence number and compared whole, so
// chatBytes() must give the same size for the same line on both sides. The counter moves on only
// after a match, so one lost line makes the sender's later ones fail too.
void SteadyMember::checkChat(const ReceivedFrame& frame) {
  const auto tag = chatTag(frame.payload);
  const SteadyMember* sender = tag ? game_.memberByNumber(tag->first) : nullptr;
  if (sender == nullptr || sender == this) return unexpected(frame, "chat not from a peer");
  uint32_t& next = nextChat_[sender->number()];
  if (tag->second != next) return unexpected(frame, "chat out of order");
  if (frame.payload != taggedChat(tag->first, next, game_.chatBytes(*sender, next))) {
    return unexpected(frame, "chat bytes differ");
  }
  ++next;
  ledger_.got("chat");
}

void SteadyMember::checkState(const ReceivedFrame& frame) {
  const auto tag = stateTag(frame.payload);
  const SteadyMember* sender = tag ? game_.memberByNumber(tag->first) : nullptr;
  // The slot must be one that the sender object has learned from its own player notices.
  if (sender == nullptr || sender == this || sender->slots().count(tag->second) == 0) {
    return unexpected(frame, "player state not from a peer's player");
  }
  uint32_t& next = nextState_[sender->number()];
  if (frame.payload != taggedState(tag->first, next, tag->second)) {
    return unexpected(frame, "player state bytes differ or out of order");
  }
  ++next;
  ledger_.got("player state");
}

void SteadyMember::checkRejoinState(const ReceivedFrame& frame) {
  if (frame.payload != rejoinStates_.front()) return unexpected(frame, "stored state differs");
  rejoinStates_.pop_front();
  ledger_.got("rejoin state");
}

void SteadyMember::checkEcho(const ReceivedFrame& frame) {
  const Bytes& p = frame.payload;
  // Ten bytes are due: 'E' at 0, the sequence number at 1 to 4, the marker at 5 and the game time
  // at 6 to 9.
  if (p.size() != kEchoTagBytes + 4 || p[0] != 'E') return unexpected(frame, "not an echo of ours");
  const auto seq = static_cast<uint32_t>(readInt32(p, 1));
  if (seq != nextEcho_) return unexpected(frame, "echo out of order");
  if (readInt32(p, kEchoTagBytes) < 0) return unexpected(frame, "negative game time");
  ++nextEcho_;
  ledger_.got("game time");
  if (p[5] == kAfterList) checkListBurst();
}

void SteadyMember::checkListBurst() {
  if (lists_.empty()) {
    fail("an echo marked as following a list that was not asked for");
    return;
  }
  const ListCheck check = lists_.front();
  lists_.pop_front();
  int ours = 0;
  bool good = true;
  for (const Bytes& entry : burst_) {
    const auto description = parseDescription(entry);
    if (!description) {
      fail("a list answer that is not one description block");
      good = false;
      continue;
    }
    if (description->gameId != game_.id()) continue;
    ++ours;
    good = good && description->title == game_.title() && description->creator == game_.creator().name() &&
           description->param3 == SteadyGame::kParam3;
    // The creator's changes and list requests travel in order on one connection, so it knows which
    // values must show. For another member a change may still be under way.
    if (check.creatorView) {
      good = good && description->maxPlayers == check.maxPlayers && description->param1 == check.param1 &&
             description->param2 == check.param2;
    }
  }
  // Cleared before the verdict, so a wrong list cannot spill its entries into the next one.
  burst_.clear();
  if (check.listed && ours != (*check.listed ? 1 : 0)) {
    fail("its game was listed " + std::to_string(ours) + " times, expected " + (*check.listed ? "once" : "never"));
    good = false;
  }
  if (!good) {
    fail("its game's list entry is wrong");
    return;
  }
  ledger_.got("list");
}

void SteadyMember::checkStart(const ReceivedFrame& frame) {
  if (frame.payload.empty()) {
    if (rejoinStartsOwed_ == 0 || !rejoinStates_.empty()) return unexpected(frame, "empty start");
    --rejoinStartsOwed_;
    ledger_.got("rejoin start");
    return;
  }
  if (frame.payload == Bytes{kStatusRefused}) {
    if (seat_ != 0 || startsSent_ < 2) return unexpected(frame, "start refusal");
    ledger_.got("start refused");
    return;
  }
  if (frame.payload != startPayload(game_.plan().index) || startSeen_) return unexpected(frame, "start frame");
  startSeen_ = true;
  ledger_.got("start");
}

void SteadyMember::checkCreated(const ReceivedFrame& frame) {
  // The new game must carry this client's own id() as its id.
  const Payload accepted = Payload().u8(kStatusAccepted).u32(id());
  if (seat_ != 0 || inGame_ || frame.payload != accepted.bytes()) return unexpected(frame, "create answer");
  ledger_.got("create");
  inGame_ = true;
  game_.created();
}

void SteadyMember::checkJoined(const ReceivedFrame& frame) {
  if (inGame_ || frame.payload.empty() || frame.payload[0] != kStatusAccepted) {
    return unexpected(frame, "join answer");
  }
  // The description begins after the status byte. The player limit and the first two parameters
  // are not compared, since the creator may have changed them before a member returns.
  const auto description = parseDescription(frame.payload, 1);
  if (!description || description->gameId != game_.id() || description->title != game_.title() ||
      description->creator != game_.creator().name() || description->param3 != SteadyGame::kParam3) {
    return unexpected(frame, "join answer's description");
  }
  ledger_.got("join");
  inGame_ = true;
  rejoining_ = false;
}

void SteadyMember::checkInfo(const ReceivedFrame& frame) {
  const auto info = parsePlayerInfo(frame.payload);
  if (!info || !inGame_ || infoSlots_.count(info->slot) != 0) return unexpected(frame, "player info");
  // "<owner's name>:<local name>", own flag set for this member's players.
  bool known = false;
  for (const SteadyMember* owner : game_.members()) {
    for (const std::string& local : owner->localPlayers()) {
      if (info->name != owner->name() + ":" + local) continue;
      // The flag must agree both ways, so a known name with the wrong own flag is refused as well.
      known = info->own == (owner == this);
    }
  }
  if (!known) return unexpected(frame, "player info names no player of the game");
  infoSlots_.insert(info->slot);
  if (info->own) slots_.insert(info->slot);
  ledger_.got("player info");
  // Own and other players count alike: a game of 5 is ready at the fifth distinct slot.
  if (static_cast<int>(infoSlots_.size()) == game_.playerCount()) ready_ = true;
}

void SteadyMember::checkLeft(const ReceivedFrame& frame) {
  if (leftSlots_.empty() || frame.payload.size() != 4 || readInt32(frame.payload, 0) != leftSlots_.front()) {
    return unexpected(frame, "player left");
  }
  leftSlots_.pop_front();
  ledger_.got("player left");
}

void SteadyMember::checkFinished(const ReceivedFrame& frame) {
  if (finishesOwed_ == 0 || !frame.payload.empty()) return unexpected(frame, "leave answer");
  ledger_.got("finish");
  // With three notices owed, the member stays in the game for two and is out at the third.
  if (--finishesOwed_ == 0) inGame_ = false;
}
