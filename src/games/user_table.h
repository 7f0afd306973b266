// UserTable: the lobby's users by id, in id order, with look-ups that do
// not walk the order: by id, and how many records carry a name.
//
// Every frame a room member receives starts with a look-up of the member's
// record, so the look-up must cost the same for ten users as for ten
// thousand: a hash index beside the ordered table finds a record in O(1),
// while walks (the lobby checks, the tests) still see the users in id
// order. The table owns the records; the index only points at them, and
// records never move while they are in the table.
//
// A name must be unique among all records, connected or not, the server's
// own included; a nameless record carries the empty name, which counts too.
// A second hash index holds a view of each record's own name (the empty
// name only counted), so the check of a new name costs O(name length), not
// a walk over every user, and a user costs one small node, not a copy of
// its name. A record's name is therefore changed only through setName() or
// store(); the lobby's checker compares the index with the records.
//
// It offers the part of a map's interface the lobby uses, and keeps all
// three in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "games/user.h"

class UserTable {
 public:
  using Map = std::map<uint32_t, User>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;
  // The name index's hash: a type of the table's own, so that the index
  // keeps no copy of each hash beside its view (a node of 24 bytes in
  // place of 32 for each named user). A look-up hashes the few names of
  // its bucket again; names are short.
  struct NameHash {
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };

  // The record of id, or null. O(1).
  User* lookup(uint32_t id) const {
    const auto at = index_.find(id);
    return at == index_.end() ? nullptr : at->second;
  }

  // The record of id, inserting a default (nameless) one when absent.
  // O(log n). Its name is changed through setName() only.
  User& operator[](uint32_t id) { return try_emplace(id).first->second; }
  std::pair<iterator, bool> try_emplace(uint32_t id) {
    auto result = byId_.try_emplace(id);
    if (result.second) {
      index_.emplace(id, &result.first->second);
      count(result.first->second.name);
    }
    return result;
  }

  // Stores record under record.id, every field of a record already there
  // replaced, name included. O(log n + name length).
  User& store(const User& record) {
    User& stored = (*this)[record.id];
    uncount(stored.name);
    stored = record;
    count(stored.name);
    return stored;
  }

  // Gives user, a record of this table, its new name. O(name lengths).
  void setName(User& user, std::string name) {
    if (user.name == name) return;
    uncount(user.name);
    user.name = std::move(name);
    count(user.name);
  }

  // How many records carry name, connected or not. O(name length).
  size_t countNamed(const std::string& name) const { return name.empty() ? nameless_ : named_.count(name); }
  // Views of every name carried, once per record (the empty name not);
  // how many records carry the empty name.
  const std::unordered_multiset<std::string_view, NameHash>& namedViews() const { return named_; }
  size_t namelessCount() const { return nameless_; }

  size_t erase(uint32_t id) {
    const auto at = byId_.find(id);
    if (at == byId_.end()) return 0;
    erase(at);
    return 1;
  }
  iterator erase(iterator at) {
    index_.erase(at->first);
    uncount(at->second.name);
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
  // name is the record's own: its view is what is listed.
  void count(const std::string& name) {
    if (name.empty()) {
      ++nameless_;
    } else {
      named_.insert(std::string_view(name));
    }
  }
  void uncount(const std::string& name) {
    if (name.empty()) {
      if (nameless_ != 0) --nameless_;
      return;
    }
    // The view of this very record goes, not that of another with the name.
    auto [at, end] = named_.equal_range(name);
    while (at != end && at->data() != name.data()) ++at;
    if (at != end) named_.erase(at);
  }

  Map byId_;
  std::unordered_map<uint32_t, User*> index_;
  std::unordered_multiset<std::string_view, NameHash> named_;  // into the records' own names
  size_t nameless_ = 0;
};
