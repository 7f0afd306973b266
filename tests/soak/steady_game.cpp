#include "soak/steady_game.h"

#include <algorithm>
#include <set>

#include "soak/steady_member.h"

namespace {

// A member that drops within the grace time is back this long after
// (3 to 7 s, by game): well inside the server's 30 s.
int64_t withinGraceGapMs(int gameIndex) { return 3000 + 1000 * (gameIndex % 5); }
// The server's console is looked at this often for the forget line.
constexpr int64_t kLogLookMs = 250;

}  // namespace

SteadyGame::SteadyGame(SoakContext& context, SteadyPlan plan) : context_(context), plan_(plan) {}

uint32_t SteadyGame::id() const { return creator().id(); }

SteadyMember* SteadyGame::memberByNumber(int number) const {
  for (SteadyMember* member : members_) {
    if (member->number() == number) return member;
  }
  return nullptr;
}

int SteadyGame::playerCount() const {
  int count = 0;
  for (const SteadyMember* member : members_) count += static_cast<int>(member->localPlayers().size());
  return count;
}

void SteadyGame::setParams(int32_t maxPlayers, int32_t param1, int32_t param2) {
  maxPlayers_ = maxPlayers;
  param1_ = param1;
  param2_ = param2;
}

bool SteadyGame::isPusher(const SteadyMember& member) const { return plan_.heavy && member.seat() == 1; }

bool SteadyGame::isPausingReader(const SteadyMember& member) const { return plan_.heavy && member.seat() == 2; }

size_t SteadyGame::chatBytes(const SteadyMember& sender, uint32_t seq) const {
  if (isPusher(sender)) return kHeavyChatBytes;
  return kChatTagBytes + 1 + (static_cast<size_t>(sender.number()) * 17 + seq * 29) % 300;
}

bool SteadyGame::allSettled() const {
  for (const SteadyMember* member : members_) {
    if (!member->settled()) return false;
  }
  return true;
}

void SteadyGame::tick() {
  pauseReading();
  switch (stage_) {
    case Stage::Setup:
      tickSetup();
      return;
    case Stage::Running:
      tickRunning();
      return;
    case Stage::Pausing:
    case Stage::Away:
    case Stage::Returning:
      tickDrop();
      return;
    case Stage::Leaving:
      tickLeaving();
      return;
    case Stage::Finished:
      return;
  }
}

void SteadyGame::tickSetup() {
  if (!entered_ && context_.nowMs() >= plan_.enterAtMs) {
    creator().enter();
    entered_ = true;
  }
  if (created_ && !joinersEntered_) {
    for (SteadyMember* member : members_) {
      if (member->seat() != 0) member->enter();
    }
    joinersEntered_ = true;
  }
  if (!joinersEntered_) return;
  for (const SteadyMember* member : members_) {
    if (!member->ready()) return;
  }
  if (allSettled()) stage_ = Stage::Running;
}

void SteadyGame::tickRunning() {
  if (context_.phase == SoakPhase::Leave) {
    stage_ = Stage::Leaving;
    leaver_ = 1;
    leaveSent_ = false;
    return;
  }
  if (plan_.drop != DropKind::None && !dropDone_ && context_.loading() && context_.nowMs() >= plan_.dropAtMs) {
    stage_ = Stage::Pausing;
  }
}

std::vector<Bytes> SteadyGame::rejoinBlocks() const {
  std::set<uint8_t> slots;
  for (const SteadyMember* member : members_) slots.insert(member->slots().begin(), member->slots().end());
  std::vector<Bytes> blocks;
  for (const uint8_t slot : slots) {
    const auto stored = storedStates_.find(slot);
    blocks.push_back(stored == storedStates_.end() ? zeroStateBlock() : stored->second);
  }
  return blocks;
}

void SteadyGame::tickDrop() {
  SteadyMember& away = *members_[1];
  const int64_t now = context_.nowMs();
  if (stage_ == Stage::Pausing) {
    // Everything owed must have arrived: the server drops what it would
    // send to a lost connection, and the account would not balance.
    if (!allSettled()) return;
    if (plan_.drop == DropKind::WithinGrace) {
      away.oweRejoin(rejoinBlocks());
      returnAt_ = now + withinGraceGapMs(plan_.index);
    } else {
      // When the server forgets the member, its players leave the game.
      for (SteadyMember* member : members_) {
        if (member != &away) member->oweLeft(away.slots());
      }
      context_.serverSaid("User " + away.name() + " was forgotten");  // starts watching for it
    }
    away.drop();
    droppedAt_ = now;
    stage_ = Stage::Away;
    return;
  }
  if (stage_ == Stage::Away) {
    if (plan_.drop == DropKind::WithinGrace) {
      if (now < returnAt_) return;
      context_.stats.event("reconnect within the grace time (steady)");
    } else {
      if (now < nextLogLook_) return;
      nextLogLook_ = now + kLogLookMs;
      if (!context_.serverSaid("User " + away.name() + " was forgotten")) {
        if (now - droppedAt_ > kForgetWaitMs) {
          context_.stats.fail("steady game " + title() + ": the server never forgot " + away.name());
          stage_ = Stage::Finished;
        }
        return;
      }
      context_.stats.event("reconnect after the grace time (steady)");
      // Its players are gone; it joins as a new player, announced to all.
      for (SteadyMember* member : members_) {
        if (member == &away) continue;
        member->forgetPlayers(away.slots());
        member->oweInfo(static_cast<int>(away.localPlayers().size()));
      }
      for (const uint8_t slot : away.slots()) storedStates_.erase(slot);
      away.forgetAllPlayers();
      away.oweInfo(playerCount());
    }
    away.comeBack();
    stage_ = Stage::Returning;
    return;
  }
  // Returning: back in the game with every frame of the return received.
  if (away.inGame() && allSettled()) {
    dropDone_ = true;
    stage_ = Stage::Running;
  }
}

void SteadyGame::tickLeaving() {
  if (leaver_ < members_.size()) {
    SteadyMember& leaving = *members_[leaver_];
    if (!leaveSent_) {
      // The creator and every member not yet gone, the leaver included,
      // hear of each of its players.
      for (size_t seat = 0; seat < members_.size(); ++seat) {
        if (seat == 0 || seat >= leaver_) members_[seat]->oweLeft(leaving.slots());
      }
      leaving.leave();
      leaveSent_ = true;
    } else if (leaving.settled()) {
      ++leaver_;
      leaveSent_ = false;
    }
    return;
  }
  SteadyMember& owner = creator();
  if (!leaveSent_) {
    owner.oweFinish(static_cast<int>(owner.slots().size()));
    owner.leave();
    leaveSent_ = true;
  } else if (owner.settled()) {
    stage_ = Stage::Finished;
  }
}

void SteadyGame::pauseReading() {
  if (!plan_.heavy) return;
  SteadyMember& reader = *members_[2];
  // Two pauses of at most kReaderPauseMs, each queuing up to 3.3 MB of
  // pushed chat: under the server's output cap, so nothing may be lost.
  const int64_t now = context_.nowMs();
  const int64_t load = context_.loadMs;
  const int64_t length = std::min(load / 5, kReaderPauseMs);
  const bool paused = context_.loading() && ((now >= load / 5 && now < load / 5 + length) ||
                                             (now >= 11 * load / 20 && now < 11 * load / 20 + length));
  if (paused == !reader.connection().reading()) return;
  reader.connection().setReading(!paused);
  if (paused) context_.stats.event("slow reader pauses (steady)");
}
