// Game's player table: slot reuse, the free-slot queue, the members, when
// a game is full and which player a slot byte names.
#include "games/game.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Besides collecting the keys, it checks on each call that every player's own slot field agrees
// with the key it is stored under.
std::vector<int32_t> slotsOf(const Game& game) {
  std::vector<int32_t> slots;
  for (const auto& [slot, player] : game.players) {
    EXPECT_EQ(player.slot, slot);
    slots.push_back(slot);
  }
  return slots;
}

// Copies the index entry into a plain vector, so that it can be compared with a literal list and
// printed on failure.
std::vector<int32_t> ownerSlots(const Game& game, uint32_t owner) {
  const SlotList& slots = game.slotsOf(owner);
  return {slots.begin(), slots.end()};
}

// Removing owner 20 frees slot 1. The next player, "d", takes it, and only "e", who finds the
// queue empty, opens slot 3.
TEST(GameTest, FreedSlotIsReusedBeforeANewOne) {
  Game game;
  game.addPlayer(10, "a");
  game.addPlayer(20, "b");
  game.addPlayer(30, "c");
  game.removeUser(20);
  EXPECT_EQ(slotsOf(game), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(game.members, (std::vector<uint32_t>{10, 30}));

  game.addPlayer(40, "d");
  game.addPlayer(50, "e");
  EXPECT_EQ(game.players.at(1).owner, 40u);
  EXPECT_EQ(game.players.at(1).name, "d");
  EXPECT_EQ(game.players.at(3).owner, 50u);
  EXPECT_EQ(slotsOf(game), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(game.freeSlots.empty());
  EXPECT_EQ(game.members, (std::vector<uint32_t>{10, 30, 40, 50}));
}

// The owners 1, 1, 7, 1, 7 take slots 0 to 4 in turn, so one removal frees two slots that are not
// adjacent.
TEST(GameTest, SlotsOfOneOwnerAreQueuedInAscendingOrder) {
  Game game;
  for (const uint32_t owner : {1, 1, 7, 1, 7}) game.addPlayer(owner, "p");
  game.removeUser(7);  // slots 2 and 4
  EXPECT_EQ(game.freeSlots, (std::deque<int32_t>{2, 4}));

  // The queue is served from the front: the first newcomer gets slot 2, the second slot 4.
  game.addPlayer(11, "q");
  game.addPlayer(12, "r");
  EXPECT_EQ(game.players.at(2).owner, 11u);
  EXPECT_EQ(game.players.at(4).owner, 12u);
  EXPECT_EQ(slotsOf(game), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// Owner 8 comes before 5 because it joined first, not by number, and its second player adds no
// second entry.
TEST(GameTest, MembersNameEachOwnerOnceInOrderOfItsFirstPlayer) {
  Game game;
  game.addPlayer(8, "a");
  game.addPlayer(5, "b");
  game.addPlayer(8, "c");
  EXPECT_EQ(game.members, (std::vector<uint32_t>{8, 5}));
  EXPECT_TRUE(game.isMember(5));
  EXPECT_FALSE(game.isMember(6));

  // Removing an owner without players changes nothing: no player goes and no slot is queued.
  game.removeUser(6);
  EXPECT_EQ(game.players.size(), 3u);
  EXPECT_TRUE(game.freeSlots.empty());

  game.removeUser(8);
  EXPECT_EQ(game.members, (std::vector<uint32_t>{5}));
  EXPECT_EQ(game.freeSlots, (std::deque<int32_t>{0, 2}));
}

// After each step, the owner index agrees with a walk over the players:
// each owner's slots in ascending order, whatever order they were taken in.
TEST(GameTest, OwnerIndexFollowsEveryAddAndRemove) {
  // The steps build one history. Slots 0 to 4 go to owners 1, 2, 1, 3, 3; then owner 2 frees slot
  // 1 and owner 1 frees 0 and 2. Owner 4 thus receives its slots out of order, which an index that
  // merely appends would get wrong.
  const struct {
    const char* what;
    bool add;
    uint32_t owner;
  } steps[] = {
      {"first owner", true, 1},   {"second owner", true, 2}, {"first again", true, 1},
      {"third owner", true, 3},   {"third again", true, 3},  {"second leaves", false, 2},
      {"first leaves", false, 1}, {"fourth takes 1", true, 4}, {"fourth takes 0", true, 4},
      {"fourth takes 2", true, 4}, {"absent owner", false, 9}, {"fourth new slot", true, 4},
  };
  Game game;
  for (const auto& step : steps) {
    if (step.add) {
      game.addPlayer(step.owner, "p");
    } else {
      game.removeUser(step.owner);
    }
    std::map<uint32_t, std::vector<int32_t>> walked;
    for (const auto& [slot, player] : game.players) walked[player.owner].push_back(slot);
    // Comparing the sizes catches an owner who has left but still has an entry in the index; the
    // loop below visits only owners with players and would miss it.
    EXPECT_EQ(game.slotsByOwner.size(), walked.size()) << step.what;
    for (const auto& [owner, slots] : walked) {
      EXPECT_EQ(ownerSlots(game, owner), slots) << step.what << ", owner " << owner;
      EXPECT_TRUE(game.isMember(owner)) << step.what;
    }
    // Owner 9 never gets a player, so asking for its slots has to give an empty list at every
    // stage, also after its removal was tried.
    EXPECT_TRUE(game.slotsOf(9).empty()) << step.what;
    EXPECT_FALSE(game.isMember(9)) << step.what;
  }
  // Owner 4 took the freed slots in the order 1, 0, 2 (owner 2 left first).
  EXPECT_EQ(ownerSlots(game, 4), (std::vector<int32_t>{0, 1, 2, 5}));
  // Owners 1 and 2 are gone, and 3 had its first player before 4, so 3 leads although 4 holds the
  // lower slots.
  EXPECT_EQ(game.members, (std::vector<uint32_t>{3, 4}));
}

// All players belong to one owner, so capacity is measured in players and not in members.
// addPlayer does not check the capacity, which makes states such as 5 players of 4 possible.
Game gameOf(int32_t maxPlayers, int players) {
  Game game;
  game.params.maxPlayers = maxPlayers;
  for (int i = 0; i < players; ++i) game.addPlayer(1, "p");
  return game;
}

// With room for 1000, the game is open at 255 players and full at 256, since a slot number has to
// fit one byte. A capacity of -1 counts as full even when empty; compared as an unsigned number it
// would look huge.
TEST(GameTest, FullOnceTheCountReachedTheCapacityOrTheSlotLimit) {
  struct Case {
    int32_t maxPlayers;
    int players;
    bool full;
  } cases[] = {
      {0, 0, true},    {2, 1, false},   {2, 2, true},     {2, 3, true},      {4, 3, false},
      {4, 5, true},    {-1, 0, true},   {1000, 255, false}, {1000, 256, true}, {256, 256, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gameOf(c.maxPlayers, c.players).isFull(), c.full) << c.players << " of " << c.maxPlayers;
  }
}

// Two conditions decide: the game must not be full before the join, and the total must stay within
// 256. So 2 may join 3 of 4 and make 5, while 256 joining 1 would make 257 and are refused despite
// a capacity of 1000.
TEST(GameTest, JoinIsCheckedAgainstTheCountBeforeItAndTheSlotLimit) {
  struct Case {
    int32_t maxPlayers;
    int players;
    size_t joining;
    bool admitted;
  } cases[] = {
      {4, 3, 2, true},       // may overshoot to 5
      {4, 5, 1, false},      // but then it is full
      {2, 2, 1, false},
      {2, 1, 255, true},     // 256 players: slots 0 .. 255
      {1000, 1, 256, false},
      {1000, 255, 1, true},
      {1000, 255, 2, false},
      {1000, 0, 255, true},  // a create's own players
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gameOf(c.maxPlayers, c.players).admits(c.joining), c.admitted)
        << c.joining << " joining " << c.players << " of " << c.maxPlayers;
  }
}

TEST(GameTest, SlotByteNamesOnlyTheOwnersPlayer) {
  // As in General_chat with 300 users: slots 44 and 300 both travel as 44.
  Game game;
  // Owner n gets slot n, so the expected slots can be read off the owner. Slot 300 travels as 300
  // - 256 = 44 and slot 256 as 0.
  for (uint32_t owner = 0; owner < 301; ++owner) game.addPlayer(owner, "p");
  struct Case {
    uint8_t slotByte;
    uint32_t owner;
    int32_t slot;  // -1: none
  } cases[] = {{44, 44, 44}, {44, 300, 300}, {44, 45, -1}, {0, 0, 0}, {0, 256, 256}, {255, 255, 255}, {255, 1, -1}};
  // The owner settles which of the slots sharing a byte is meant: 44 from owner 300 finds slot
  // 300, while 44 from owner 45 finds nothing.
  for (const Case& c : cases) {
    const Player* player = game.ownPlayerAt(c.slotByte, c.owner);
    EXPECT_EQ(player == nullptr ? -1 : player->slot, c.slot) << int{c.slotByte} << " for " << c.owner;
  }
}

}  // namespace
