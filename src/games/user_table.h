// UserTable: the lobby's users by id, in id order, with a look-up that does
// not walk the order.
//
// Every frame a room member receives starts with a look-up of the member's
// record, so the look-up must cost the same for ten users as for ten
// thousand: a hash index beside the ordered table finds a record in O(1),
// while walks (the name check, the lobby checks, the tests) still see the
// users in id order. The table owns the records; the index only points at
// them, and records never move while they are in the table. It offers the
// part of a map's interface the lobby uses, and keeps both in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "games/user.h"

class UserTable {
 public:
  using Map = std::map<uint32_t, User>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  // The record of id, or null. O(1).
  User* lookup(uint32_t id) const {
    const auto at = index_.find(id);
    return at == index_.end() ? nullptr : at->second;
  }

  // The record of id, inserting a default one when absent. O(log n).
  User& operator[](uint32_t id) { return try_emplace(id).first->second; }
  std::pair<iterator, bool> try_emplace(uint32_t id) {
    auto result = byId_.try_emplace(id);
    if (result.second) index_.emplace(id, &result.first->second);
    return result;
  }

  size_t erase(uint32_t id) {
    index_.erase(id);
    return byId_.erase(id);
  }
  iterator erase(iterator at) {
    index_.erase(at->first);
    return byId_.erase(at);
  }

  iterator find(uint32_t id) { return byId_.find(id); }
  const_iterator find(uint32_t id) const { return byId_.find(id); }
  size_t count(uint32_t id) const { return index_.count(id); }
  size_t size() const { return byId_.size(); }
  bool empty() const { return byId_.empty(); }
  iterator begin() { return byId_.begin(); }
  iterator end() { return byId_.end(); }
  const_iterator begin() const { return byId_.begin(); }
  const_iterator end() const { return byId_.end(); }

 private:
  Map byId_;
  std::unordered_map<uint32_t, User*> index_;
};
