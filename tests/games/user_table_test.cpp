// The user table: id order for walks, and a look-up that stays in step with
// every insert and erase.
#include "games/user_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint32_t> idsInOrder(const UserTable& table) {
  std::vector<uint32_t> ids;
  for (const auto& [id, user] : table) ids.push_back(id);
  return ids;
}

TEST(UserTableTest, LookUpFollowsInsertsAndErasesWhileWalksKeepIdOrder) {
  UserTable table;
  table[30].name = "c";
  table[10].name = "a";
  table.try_emplace(20).first->second.name = "b";
  EXPECT_EQ(idsInOrder(table), (std::vector<uint32_t>{10, 20, 30}));
  ASSERT_NE(table.lookup(20), nullptr);
  EXPECT_EQ(table.lookup(20)->name, "b");
  EXPECT_EQ(table.lookup(20), &table[20]) << "the index points at the table's own record";
  EXPECT_EQ(table.lookup(40), nullptr);

  EXPECT_EQ(table.erase(20), 1u);
  EXPECT_EQ(table.lookup(20), nullptr);
  auto next = table.erase(table.find(10));
  EXPECT_EQ(next->first, 30u);
  EXPECT_EQ(table.lookup(10), nullptr);
  EXPECT_EQ(table.count(30), 1u);
  EXPECT_EQ(table.size(), 1u);

  // Records do not move while others come and go.
  User* kept = table.lookup(30);
  for (uint32_t id = 100; id < 1100; ++id) table[id].id = id;
  for (uint32_t id = 100; id < 1100; id += 2) table.erase(id);
  EXPECT_EQ(table.lookup(30), kept);
  EXPECT_EQ(table.lookup(101)->id, 101u);
  EXPECT_EQ(table.lookup(100), nullptr);
}

}  // namespace
