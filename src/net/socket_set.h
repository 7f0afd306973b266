// SocketSet: a set of socket handles kept sorted, used for the sockets the
// network manager watches and for those a wait reported ready.
//
// Membership is a binary search, O(log n); insert and erase move the later
// entries, O(n) int moves, which is paid only when a socket starts or stops
// being watched. Iteration is in ascending socket order, the order of the
// connection table. The storage is kept when the set is cleared, so a set
// refilled on every pass allocates only while it grows. A plain value: its
// owner (the network manager's side lists, the lobby's held-for-output
// set) holds it; it owns no descriptor, only numbers. Single thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

class SocketSet {
 public:
  bool contains(int socket) const { return std::binary_search(sockets_.begin(), sockets_.end(), socket); }

  // Returns false when socket was already in the set.
  bool insert(int socket) {
    const auto at = std::lower_bound(sockets_.begin(), sockets_.end(), socket);
    if (at != sockets_.end() && *at == socket) return false;
    sockets_.insert(at, socket);
    return true;
  }

  // Returns false when socket was not in the set.
  bool erase(int socket) {
    const auto at = std::lower_bound(sockets_.begin(), sockets_.end(), socket);
    if (at == sockets_.end() || *at != socket) return false;
    sockets_.erase(at);
    return true;
  }

  void clear() { sockets_.clear(); }
  // Gives the storage back when the set is empty and its storage holds more
  // than keptEntries: a crowd that was ready at once leaves the set as long
  // as the crowd, which an idle server need not keep.
  void releaseIfEmpty(size_t keptEntries) {
    if (sockets_.empty() && sockets_.capacity() > keptEntries) std::vector<int>().swap(sockets_);
  }
  // Appends without ordering; REQUIRES: finishFilling() before any other use.
  void fill(int socket) { sockets_.push_back(socket); }
  void finishFilling() {
    std::sort(sockets_.begin(), sockets_.end());
    sockets_.erase(std::unique(sockets_.begin(), sockets_.end()), sockets_.end());
  }

  size_t size() const { return sockets_.size(); }
  // The index-th socket in ascending order. REQUIRES: index < size().
  int operator[](size_t index) const { return sockets_[index]; }
  bool empty() const { return sockets_.empty(); }
  std::vector<int>::const_iterator begin() const { return sockets_.begin(); }
  std::vector<int>::const_iterator end() const { return sockets_.end(); }

 private:
  std::vector<int> sockets_;
};
