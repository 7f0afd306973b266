/*
 * Builds all clients and steady games of a run in the constructor, then hands them to the driver
 * and answers questions about them as a whole. The order of construction matters: a client's
 * number and address come from its position, and the wanderers fill whatever places are left at
 * the end. While clients are made, their addresses are sorted into those that must stay connected
 * and those that must be cut off; some belong to neither list. The caller enlists the cast, polls
 * the two progress checks, and settles once.
 */
#include "soak/soak_cast.h"

#include <random>

#include "soak/flooder.h"
#include "soak/malformer.h"
#include "soak/resetter.h"
#include "soak/returning_creator.h"
#include "soak/wanderer.h"

namespace {

// Clients come in over the first seconds, not all in one pass.
constexpr int64_t kSteadyEnterEveryMs = 50;
constexpr int64_t kChaosEnterMinMs = 300;
constexpr int64_t kChaosEnterMaxMs = 5000;

std::vector<std::string> localPlayers(std::mt19937& random) {
  const int count = std::uniform_int_distribution<int>(1, 2)(random);
  return count == 1 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
}

}  // namespace

template <typename Client, typename... Args>
Client& SoakCast::add(Args&&... args) {
  // The number equals the client's index in clients_, since the address is also taken before the
  // push. The returned reference stays valid as the vector grows, because the client itself lives
  // on the heap.
  const int number = nextNumber_++;
  auto client = std::make_unique<Client>(context_, number, nextAddress(), std::forward<Args>(args)...);
  Client& made = *client;
  clients_.push_back(std::move(client));
  return made;
}

std::string SoakCast::nextAddress() {
  const int index = static_cast<int>(clients_.size());
  return "127.1." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

void SoakCast::addSteadyGame(SteadyPlan plan, int members) {
  // Each game draws from a generator of its own, so adding or dropping one game does not change
  // the local players of another with the same index.
  std::mt19937 random(context_.seed * 31u + static_cast<uint32_t>(plan.index));
  auto game = std::make_unique<SteadyGame>(context_, plan);
  for (int seat = 0; seat < members; ++seat) {
    SteadyMember& member = add<SteadyMember>(*game, seat, localPlayers(random));
    game->addMember(member);
    wellBehaved_.push_back(member.connection().address());
  }
  // Moving the pointer does not move the game, so the references its members were given remain
  // good.
  games_.push_back(std::move(game));
}

SoakCast::SoakCast(SoakContext& context) : context_(context) {
  addSteadyGames();
  addAbusers();
  addChaos();
}

void SoakCast::addSteadyGames() {
  const int64_t load = context_.loadMs;
  int index = 0;
  for (; index < kSteadyGames; ++index) {
    SteadyPlan plan;
    plan.index = index;
    plan.started = index % 2 == 0;
    // Entry times run from 100 ms for game 0 to 1050 ms for game 19.
    plan.enterAtMs = 100 + kSteadyEnterEveryMs * index;
    addSteadyGame(plan, 3);
  }
  SteadyPlan heavy;
  heavy.index = index++;
  heavy.heavy = true;
  heavy.enterAtMs = 100;
  addSteadyGame(heavy, 3);
  for (int pair = 0; pair < kWithinGracePairs; ++pair) {
    SteadyPlan plan;
    plan.index = index++;
    plan.started = pair % 2 == 0;
    plan.drop = DropKind::WithinGrace;
    plan.enterAtMs = 150 + kSteadyEnterEveryMs * pair;
    // The drops fall at 17, 19, 21, 23 and 25 percent of the load: with 60000 ms, from 10200 to
    // 15000 ms. The product is taken before the division to keep the percentage from rounding to
    // zero.
    plan.dropAtMs = load * (17 + 2 * pair) / 100;
    addSteadyGame(plan, 2);
  }
  if (load < kAfterGraceLoadMs) return;
  SteadyPlan after;
  after.index = index++;
  after.drop = DropKind::AfterGrace;
  after.enterAtMs = 120;
  after.dropAtMs = 3000;
  addSteadyGame(after, 2);
  ReturningCreator& alone = add<ReturningCreator>(200, 2000);
  wellBehaved_.push_back(alone.connection().address());
}

void SoakCast::addAbusers() {
  const int64_t load = context_.loadMs;
  // The pair must exist before its two members, which are constructed with a reference to it.
  overCap_ = std::make_unique<OverCapPair>(1000, load / 2);
  overCap_->pusher = &add<OverCapMember>(*overCap_, true);
  overCap_->reader = &add<OverCapMember>(*overCap_, false);
  // Only the reader is expected to lose its connection. The pusher is in neither address list.
  mustBeCutOff_.push_back(overCap_->reader->connection().address());

  add<Flooder>(Flooder::Kind::Junk, load / 5);
  add<Flooder>(Flooder::Kind::Unknown, load * 3 / 10);
  add<Flooder>(Flooder::Kind::ChatAlone, load * 45 / 100);
  Flooder& unread = add<Flooder>(Flooder::Kind::EchoNoRead, load * 6 / 10);
  mustBeCutOff_.push_back(unread.connection().address());
}

void SoakCast::addChaos() {
  // One generator serves all chaos clients in order, so changing the number of malformers shifts
  // the entry times of those made after them.
  std::mt19937 random(context_.seed);
  std::uniform_int_distribution<int64_t> enterAt(kChaosEnterMinMs, kChaosEnterMaxMs);
  for (int i = 0; i < kMalformers; ++i) {
    directory_.addClient(add<Malformer>(directory_, enterAt(random)).id());
  }
  for (int i = 0; i < kResetters; ++i) {
    directory_.addClient(add<Resetter>(directory_, enterAt(random)).id());
  }
  // A long run has 76 steady clients, 6 abusers, 40 malformers and 30 resetters here, which leaves
  // 148 wanderers. A short run has 3 steady clients fewer and so 151 wanderers.
  while (static_cast<int>(clients_.size()) < kClients) {
    Wanderer& wanderer = add<Wanderer>(directory_, enterAt(random));
    directory_.addClient(wanderer.id());
    wellBehaved_.push_back(wanderer.connection().address());
  }
}

void SoakCast::enlist(SoakDriver& driver) {
  for (const auto& client : clients_) driver.addClient(*client);
  for (const auto& game : games_) {
    // The driver keeps raw pointers to the clients and scripts, so the cast must outlive the
    // driver's last round.
    SteadyGame* script = game.get();
    driver.addTick([script] { script->tick(); });
  }
}

bool SoakCast::allOwed() const {
  for (const auto& client : clients_) {
    if (!client->owedAll()) return false;
  }
  for (const auto& game : games_) {
    if (game->stage() != SteadyGame::Stage::Running && game->stage() != SteadyGame::Stage::Finished) return false;
  }
  return true;
}

bool SoakCast::allGamesFinished() const {
  for (const auto& game : games_) {
    if (!game->finished()) return false;
  }
  return true;
}

void SoakCast::settle() {
  for (const auto& client : clients_) client->settle();
  for (const auto& game : games_) {
    if (!game->finished()) context_.stats.fail("steady game " + game->title() + " did not finish its script");
  }
}

std::map<std::string, int> SoakCast::roleCounts() const {
  std::map<std::string, int> counts;
  for (const auto& client : clients_) ++counts[client->role()];
  return counts;
}

std::vector<std::string> SoakCast::wellBehavedAddresses() const { return wellBehaved_; }

std::vector<std::string> SoakCast::mustBeCutOffAddresses() const { return mustBeCutOff_; }
