// The user table: id order for walks, and look-ups by id and by name that
// stay in step with every insert, rename, replacement and erase.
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
  table.setName(table[30], "c");
  table.setName(table[10], "a");
  table.setName(table.try_emplace(20).first->second, "b");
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

// Every step changes the table, then the counts of the names it asks about
// are checked; the empty name is a name like any other.
struct NameStep {
  const char* what;
  void (*change)(UserTable&);
  std::vector<std::pair<std::string, size_t>> counts;
};

User named(uint32_t id, const std::string& name) {
  User user;
  user.id = id;
  user.name = name;
  return user;
}

TEST(UserTableTest, NameCountsFollowEveryChange) {
  const NameStep steps[] = {
      {"three nameless records", [](UserTable& t) { t[1], t[2], t.try_emplace(3); }, {{"", 3}, {"Bob", 0}}},
      {"one is named", [](UserTable& t) { t.setName(t[1], "Bob"); }, {{"", 2}, {"Bob", 1}}},
      {"renamed to itself", [](UserTable& t) { t.setName(t[1], "Bob"); }, {{"", 2}, {"Bob", 1}}},
      {"a second carrier", [](UserTable& t) { t.setName(t[2], "Bob"); }, {{"", 1}, {"Bob", 2}}},
      {"case matters", [](UserTable& t) { t.setName(t[3], "bob"); }, {{"", 0}, {"Bob", 2}, {"bob", 1}}},
      {"name cleared", [](UserTable& t) { t.setName(t[2], ""); }, {{"", 1}, {"Bob", 1}}},
      {"record replaced", [](UserTable& t) { t.store(named(1, "")); }, {{"", 2}, {"Bob", 0}}},
      {"stored anew", [](UserTable& t) { t.store(named(4, "Ann")); }, {{"", 2}, {"Ann", 1}}},
      {"long names renamed", [](UserTable& t) { t.setName(t[4], std::string(40, 'x')), t.setName(t[2], std::string(40, 'y')); },
       {{"Ann", 0}, {std::string(40, 'x'), 1}, {std::string(40, 'y'), 1}, {"", 1}}},
      {"a long name stored over", [](UserTable& t) { t.store(named(4, std::string(40, 'z'))); },
       {{std::string(40, 'x'), 0}, {std::string(40, 'z'), 1}}},
      {"a long name cleared", [](UserTable& t) { t.setName(t[2], ""); }, {{std::string(40, 'y'), 0}, {"", 2}}},
      {"erased by id", [](UserTable& t) { t.erase(4); }, {{"Ann", 0}}},
      {"erased by position", [](UserTable& t) { t.erase(t.find(3)); }, {{"", 2}, {"bob", 0}}},
      {"absent id erased", [](UserTable& t) { t.erase(99); }, {{"", 2}}},
  };
  UserTable table;
  for (const NameStep& step : steps) {
    step.change(table);
    for (const auto& [name, count] : step.counts) EXPECT_EQ(table.countNamed(name), count) << step.what << ": " << name;
    EXPECT_EQ(table.namedViews().size() + table.namelessCount(), table.size())
        << step.what << ": every record carries one name";
    for (const std::string_view name : table.namedViews()) {
      // Each view is of a record's own name, which it still reads.
      EXPECT_EQ(table.countNamed(std::string(name)), table.namedViews().count(name)) << step.what;
    }
  }
  EXPECT_EQ(table.lookup(1)->name, "");
}

}  // namespace
