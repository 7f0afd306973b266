// FloodBudget: what one user may send, as token buckets, and what a frame
// costs from them and from the budgets its room shares (SharedBudgets).
//
// Every frame costs one token of the frame bucket. A relayed frame (a chat
// line or a player state) costs its bytes times the members it reaches
// from the user's byte bucket, the bytes the server delivers for the user;
// so do the "joined" notice of a name change (to every member of
// General_chat) and the answer to a game-time request. A list request's
// answer is only known once it is made: it is charged then, and the next
// request waits for the debt. A relayed frame also costs its bytes once
// from the budget of its room: its game's, or General_chat's total and its
// sender's /24 block's; and from the user's share of that room (the lobby
// byte bucket in General_chat, a quarter of the game budget in a game),
// so that no one sender takes a shared budget for itself. A chat line in
// General_chat, and every name change (which announces "%s joined" to all
// of General_chat, wherever the user is), costs one token of the lobby
// chat bucket. A frame that does not fit is not dropped but waits, with
// everything behind it, until the budget has refilled (see FloodGate).
// The one exception: a relayed frame longer than the longest line
// General_chat takes is refused there when it is handled, and costs its
// frame token only.
//
// Each bucket follows one pair of settings of Limits; 0 turns it off.
#pragma once

#include <cstdint>

#include "common/token_bucket.h"
#include "config/server_settings.h"
#include "lobby/lobby_counters.h"

// Where the next frame of a user goes, as the lobby stands when it is next.
struct FrameRoute {
  uint32_t room = 0;            // the user's current game; 0 is General_chat
  int64_t recipients = 0;       // the members a relay there reaches
  int64_t lobbyRecipients = 0;  // the members of General_chat (a name's notice)
  int64_t lineLimitBytes = 0;   // the longest frame General_chat relays; 0: any
};

struct FrameCost {
  uint8_t type = 0;
  int64_t size = 0;  // the whole frame, header included
  int64_t frames = 0;
  int64_t lobbyBytes = 0;  // the user's share of General_chat
  int64_t lobbyChat = 0;
  int64_t userBytes = 0;   // delivered for the user
  int64_t gameShare = 0;   // the user's share of its game
  // Bytes charged to the shared budgets of room.
  int64_t roomBytes = 0;
  uint32_t room = 0;
};

// A "joined" notice is the name with " joined" after it, where the name
// request has its length byte: this many bytes longer than the request.
inline constexpr int64_t kNameNoticeExtraBytes = 6;

// The cost of a frame of type and size (its whole length) going as route
// says. Cost O(1).
FrameCost frameCost(uint8_t type, int64_t size, const FrameRoute& route);

// A member may take this part of its game's budget (rate and burst), so
// that one sender alone never fills it: the others' frames keep passing
// at once while it waits.
inline constexpr int64_t kGameShareDivisor = 4;

// The rates and depths of the buckets, as the settings give them; one copy
// serves every budget.
struct FloodRates {
  TokenRate frames;
  TokenRate lobbyBytes;
  TokenRate lobbyChat;
  TokenRate userBytes;
  TokenRate gameShare;
  TokenRate game;
  TokenRate lobbyTotal;
  TokenRate lobbyBlock;

  static FloodRates of(const Limits& limits);
  bool off() const {
    return frames.off() && lobbyBytes.off() && lobbyChat.off() && userBytes.off() && gameShare.off() && game.off() &&
           lobbyTotal.off() && lobbyBlock.off();
  }
};

// When a frame may go, and the budget that decided it (the one that is
// ready last).
struct FrameDue {
  int64_t atMs = 0;
  Budget budget = Budget::Frames;
};

// A frame that the shared budgets have been charged for and that waits for
// their debts: it goes, without a second charge, when it is due and is
// still the user's next frame (same room, type and size).
struct Reservation {
  int64_t dueMs = 0;
  uint32_t room = 0;
  int64_t size = 0;
  uint8_t type = 0;
  Budget budget = Budget::Game;

  bool isFor(const FrameCost& cost) const { return cost.room == room && cost.type == type && cost.size == size; }
};

// One user's buckets, kept in the user's record (User::floodBudget), so
// that the gate finds them without a look-up and they live exactly as long
// as the record. Every call is handed the rates the budget is kept under,
// always the same ones until setRates() moves it to others: the budget
// stores what it holds, not the settings, and its buckets fill on one clock
// together (48 bytes a user; a frame booked with the shared budgets waits
// in the gate's list of reservations, and the time a held user was last
// told of in the log is in the gate's list of warnings).
class FloodBudget {
 public:
  // A budget not made yet (made() false): the gate makes it full when its
  // user first sends.
  FloodBudget() = default;
  // Full buckets under rates.
  FloodBudget(const FloodRates& rates, int64_t nowMs) : lastMs_(nowMs) { setRates(FloodRates{}, rates, nowMs); }
  bool made() const { return lastMs_ != kNotMadeMs; }
  // From rates `before` to `after`: tokens held and debts are kept (cut to
  // a burst); a bucket that was off starts full. A budget not made stays so.
  void setRates(const FloodRates& before, const FloodRates& after, int64_t nowMs);

  // The earliest time, nowMs or later, at which every bucket allows cost,
  // and the bucket that is ready last; when that is nowMs, cost is taken
  // too, and otherwise nothing. One fill of the buckets for both.
  FrameDue takeIfReady(const FloodRates& rates, const FrameCost& cost, int64_t nowMs);
  // Takes cost up to count times at nowMs, as many times as takeIfReady()
  // would pass it one after the other, and returns how many: a turn's run
  // of equal frames is charged in one step. O(buckets).
  int64_t takeRun(const FloodRates& rates, const FrameCost& cost, int64_t count, int64_t nowMs);
  // Gives back count costs that takeRun() took at the same nowMs.
  void giveBack(const FloodRates& rates, const FrameCost& cost, int64_t count);
  // Spends the bytes of an answer made already: the next frame that costs
  // bytes waits until the debt is paid.
  void chargeUserBytes(const FloodRates& rates, int64_t bytes, int64_t nowMs) {
    refill(rates, nowMs);
    userBytes_.take(rates.userBytes, bytes);
  }

 private:
  // Fills every bucket up to nowMs. Filling a bucket that is not used
  // meanwhile in two steps gives what one step gives, so the buckets hold
  // what buckets with clocks of their own would.
  void refill(const FloodRates& rates, int64_t nowMs);
  // Calls visit(bucket, its rate in FloodRates, its cost in FrameCost) for
  // each of the user's buckets.
  template <class Visit>
  void forEachBucket(Visit visit) {
    visit(frames_, &FloodRates::frames, &FrameCost::frames);
    visit(lobbyBytes_, &FloodRates::lobbyBytes, &FrameCost::lobbyBytes);
    visit(lobbyChat_, &FloodRates::lobbyChat, &FrameCost::lobbyChat);
    visit(userBytes_, &FloodRates::userBytes, &FrameCost::userBytes);
    visit(gameShare_, &FloodRates::gameShare, &FrameCost::gameShare);
  }

  // The clock of a budget not made: no time the lobby's timer gives.
  static constexpr int64_t kNotMadeMs = INT64_MIN;

  TokenLevel frames_;
  TokenLevel lobbyBytes_;
  TokenLevel lobbyChat_;
  TokenLevel userBytes_;
  TokenLevel gameShare_;
  int64_t lastMs_ = kNotMadeMs;
};

static_assert(sizeof(FloodBudget) <= 48, "every user's record holds one, also an idle user's");
