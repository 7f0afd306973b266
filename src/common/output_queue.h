// OutputQueue: the bytes waiting to be sent to one connection, in order,
// made of the connection's own bytes and references to shared blocks.
//
//   own bytes        one ByteBuffer, appended to as before (frames built
//                    for this connection alone, small relays)
//   shared pieces    a reference to a SharedBlock each, placed between two
//                    own bytes by the position in the own stream at which
//                    it was queued
//
// A send gathers the unread bytes into a few iovecs (gather()) and skip()
// takes what the kernel took; a shared block is released by the last queue
// that sent it, or cleared it. While no shared piece waits, a queue is a
// ByteBuffer and one span: the path of small frames is the same as ever.
//
// unreadSize() counts every byte still to be sent (the connection's caps
// count its share of each block in full); ownUnreadSize() only the bytes
// that are this queue's alone (the memory it holds by itself). Both O(1).
//
// Server thread only; busy() is the own buffer's flag, taken by callers as
// for a ByteBuffer. Memory: the ByteBuffer, a list of pieces (24 bytes each)
// and the shared blocks' references.
#pragma once

#include "common/io_vector.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_buffer.h"
#include "common/shared_block.h"

class OutputQueue {
 public:
  OutputQueue() = default;
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;
  // Drops the references still held.
  ~OutputQueue();

  // Own bytes, as ByteBuffer::append() and appendUnshared().
  void append(const void* bytes, size_t count) { own_.append(bytes, count); }
  void appendUnshared(const void* bytes, size_t count) { own_.appendUnshared(bytes, count); }
  // Queues block, from its byte at from on, after everything queued so far,
  // taking a reference to it. REQUIRES: from < block.size().
  void appendShared(SharedBlock& block, uint32_t from = 0) {
    block.addReference();
    pieces_.push_back({ownConsumed_ + own_.unreadSize(), &block, from});
    sharedUnread_ += static_cast<uint32_t>(block.size()) - from;
  }

  // Fills at most most iovecs with the unread bytes from the first on, in
  // order; returns how many it filled (0 when nothing is unread).
  size_t gather(iovec* vectors, size_t most) const;
  // Consumes count unread bytes in order (all of them when count is larger).
  // Returns the bytes of the shared blocks that this freed (their last
  // reference was this queue's).
  // REQUIRES: the caller holds busy().
  size_t skip(size_t count);
  // Consumes everything unread; returns as skip().
  size_t clear() { return skip(unreadSize()); }
  // Drops the shared pieces alone, unsent, and keeps the own bytes (of a
  // connection that was removed); returns as skip().
  size_t dropShared();

  size_t unreadSize() const { return own_.unreadSize() + sharedUnread_; }
  size_t ownUnreadSize() const { return own_.unreadSize(); }
  bool empty() const { return unreadSize() == 0; }
  // A copy of every unread byte, in order (for tests and reports). O(n).
  std::vector<uint8_t> unreadCopy() const;
  // Calls visit(block, unsentBytes) for each shared piece still unread.
  template <class Visit>
  void forEachShared(Visit visit) const {
    for (size_t index = head_; index < pieces_.size(); ++index) {
      const Piece& piece = pieces_[index];
      visit(*piece.block, piece.block->size() - piece.sent);
    }
  }

  // The own buffer's storage and its keeping rules (see ByteBuffer); an
  // empty list of pieces gives its storage back with releaseIfEmpty(), all
  // of it when keptBytes is 0, else what is beyond a few pieces.
  size_t capacity() const { return own_.capacity(); }
  // All the storage the queue holds by itself: the own buffer's and the
  // list of pieces' (not the shared blocks').
  size_t storageBytes() const { return own_.capacity() + pieces_.capacity() * sizeof(Piece); }
  bool releaseIfEmpty(size_t keptBytes);
  bool shrinkToUnread(size_t keptBytes) { return own_.shrinkToUnread(keptBytes); }
  BusyFlag& busy() { return own_.busy(); }

 private:
  struct Piece {
    uint64_t ownPosition;  // own bytes queued before this piece, ever
    SharedBlock* block;
    uint32_t sent;  // bytes of the block already sent
  };
  // Own bytes to be sent before the first unread piece (all own bytes when
  // there is none).
  size_t ownBeforeNextPiece() const {
    return head_ < pieces_.size() ? pieces_[head_].ownPosition - ownConsumed_ : own_.unreadSize();
  }
  // Consumes count own bytes. REQUIRES: 0 < count <= ownBeforeNextPiece().
  void skipOwn(size_t count);
  // Drops sent pieces from the front of the list.
  void compactPieces();

  ByteBuffer own_;
  std::vector<Piece> pieces_;
  uint64_t ownConsumed_ = 0;
  // The first unread piece, and the bytes of pieces unsent: a queue holds
  // far less than 4 GiB (a connection's output is capped).
  uint32_t head_ = 0;
  uint32_t sharedUnread_ = 0;
};
