// SlotList: the inline single slot and the heap array agree on every
// change, across the switch between them both ways.
#include "games/slot_list.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int32_t> held(const SlotList& slots) { return {slots.begin(), slots.end()}; }

TEST(SlotListTest, KeepsTheAscendingOrderAcrossInlineAndHeapStorage) {
  struct Step {
    bool insert;
    int32_t slot;
    std::vector<int32_t> after;
  };
  const std::vector<Step> steps = {
      {true, 5, {5}},           {true, 2, {2, 5}},  {true, 9, {2, 5, 9}}, {true, 5, {2, 5, 5, 9}},
      {true, 0, {0, 2, 5, 5, 9}}, {false, 5, {0, 2, 9}}, {false, 0, {2, 9}}, {false, 9, {2}},
      {false, 7, {2}},          {true, 1, {1, 2}},  {false, 1, {2}},      {false, 2, {}},
      {true, 3, {3}},
  };
  SlotList slots;
  for (const Step& step : steps) {
    if (step.insert) {
      slots.insertAscending(step.slot);
    } else {
      slots.erase(step.slot);
    }
    EXPECT_EQ(held(slots), step.after) << (step.insert ? "insert " : "erase ") << step.slot;
    EXPECT_EQ(slots.size(), step.after.size());
  }
}

TEST(SlotListTest, CopiesAndMovesKeepTheSlots) {
  // A list is also given as it stands, in any order (the lobby's checker
  // is tested on such lists).
  EXPECT_EQ(held(SlotList{1, 0}), (std::vector<int32_t>{1, 0}));
  for (const std::vector<int32_t>& given : std::vector<std::vector<int32_t>>{{}, {4}, {0, 1}, {1, 2, 3}}) {
    SlotList original;
    for (const int32_t slot : given) original.insertAscending(slot);
    EXPECT_EQ(held(original), given);
    SlotList copy = original;
    EXPECT_EQ(held(copy), given);
    EXPECT_TRUE(copy == original);
    SlotList moved = std::move(copy);
    EXPECT_EQ(held(moved), given);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved list is left empty
    copy = moved;
    moved.insertAscending(8);
    EXPECT_EQ(held(copy), given) << "a copy shares no storage";
  }
}

}  // namespace
