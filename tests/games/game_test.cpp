// Game's player table: slot reuse, the free-slot queue and the members.
#include "games/game.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> slotsOf(const Game& game) {
  std::vector<int32_t> slots;
  for (const auto& [slot, player] : game.players) {
    EXPECT_EQ(player.slot, slot);
    slots.push_back(slot);
  }
  return slots;
}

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

TEST(GameTest, SlotsOfOneOwnerAreQueuedInAscendingOrder) {
  Game game;
  for (const uint32_t owner : {1, 1, 7, 1, 7}) game.addPlayer(owner, "p");
  game.removeUser(7);  // slots 2 and 4
  EXPECT_EQ(game.freeSlots, (std::deque<int32_t>{2, 4}));

  game.addPlayer(11, "q");
  game.addPlayer(12, "r");
  EXPECT_EQ(game.players.at(2).owner, 11u);
  EXPECT_EQ(game.players.at(4).owner, 12u);
  EXPECT_EQ(slotsOf(game), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(GameTest, MembersNameEachOwnerOnceInOrderOfItsFirstPlayer) {
  Game game;
  game.addPlayer(8, "a");
  game.addPlayer(5, "b");
  game.addPlayer(8, "c");
  EXPECT_EQ(game.members, (std::vector<uint32_t>{8, 5}));
  EXPECT_TRUE(game.isMember(5));
  EXPECT_FALSE(game.isMember(6));

  game.removeUser(6);
  EXPECT_EQ(game.players.size(), 3u);
  EXPECT_TRUE(game.freeSlots.empty());

  game.removeUser(8);
  EXPECT_EQ(game.members, (std::vector<uint32_t>{5}));
  EXPECT_EQ(game.freeSlots, (std::deque<int32_t>{0, 2}));
}

TEST(GameTest, FullMeansThePlayerCountEqualsTheCapacity) {
  struct Case {
    int32_t maxPlayers;
    int players;
    bool full;
  } cases[] = {{0, 0, true}, {0, 1, false}, {2, 2, true}, {4, 3, false}, {2, 3, false}};
  for (const Case& c : cases) {
    Game game;
    game.params.maxPlayers = c.maxPlayers;
    for (int i = 0; i < c.players; ++i) game.addPlayer(1, "p");
    EXPECT_EQ(game.isFull(), c.full) << c.players << " of " << c.maxPlayers;
  }
}

}  // namespace
