#include "common/output_queue.h"

#include <algorithm>

namespace {

// Sent pieces are erased from the front of the list once this many have
// gathered and they are at least half of it, so the erase costs O(1) a piece.
constexpr size_t kCompactAfterPieces = 32;
// An emptied list keeps room for this many pieces (about one per sender
// and pass for a member of a busy room, 256 for a full game: 6 KiB, less
// than a twentieth of the shared bytes they stood for) unless all storage
// goes, so that it is not grown again pass after pass; a longer one, left
// by a burst, is given back.
constexpr size_t kKeptPieces = 256;

}  // namespace

OutputQueue::~OutputQueue() {
  for (size_t index = head_; index < pieces_.size(); ++index) pieces_[index].block->dropReference();
}

size_t OutputQueue::gather(iovec* vectors, size_t most) const {
  const std::span<const uint8_t> own = own_.unread();
  size_t filled = 0;
  size_t ownOffset = 0;
  for (size_t index = head_; index < pieces_.size() && filled < most; ++index) {
    const Piece& piece = pieces_[index];
    const size_t ownUntil = static_cast<size_t>(piece.ownPosition - ownConsumed_);
    if (ownUntil > ownOffset) {
      vectors[filled++] = {const_cast<uint8_t*>(own.data() + ownOffset), ownUntil - ownOffset};
      ownOffset = ownUntil;
      if (filled == most) return filled;
    }
    vectors[filled++] = {const_cast<uint8_t*>(piece.block->bytes() + piece.sent), piece.block->size() - piece.sent};
  }
  if (filled < most && ownOffset < own.size()) {
    vectors[filled++] = {const_cast<uint8_t*>(own.data() + ownOffset), own.size() - ownOffset};
  }
  return filled;
}

void OutputQueue::skipOwn(size_t count) {
  own_.skip(count);
  ownConsumed_ += count;
}

size_t OutputQueue::skip(size_t count) {
  size_t freed = 0;
  while (count != 0 && !empty()) {
    const size_t ownFirst = ownBeforeNextPiece();
    if (ownFirst != 0) {
      const size_t taken = std::min(count, ownFirst);
      skipOwn(taken);
      count -= taken;
      continue;
    }
    Piece& piece = pieces_[head_];
    const size_t taken = std::min(count, piece.block->size() - piece.sent);
    piece.sent += static_cast<uint32_t>(taken);
    sharedUnread_ -= static_cast<uint32_t>(taken);
    count -= taken;
    if (piece.sent == piece.block->size()) {
      freed += piece.block->dropReference();
      ++head_;
    }
  }
  compactPieces();
  return freed;
}

void OutputQueue::compactPieces() {
  if (head_ == pieces_.size()) {
    pieces_.clear();
    head_ = 0;
  } else if (head_ >= kCompactAfterPieces && head_ * 2 >= pieces_.size()) {
    pieces_.erase(pieces_.begin(), pieces_.begin() + head_);
    head_ = 0;
  }
}

size_t OutputQueue::dropShared() {
  size_t freed = 0;
  for (size_t index = head_; index < pieces_.size(); ++index) freed += pieces_[index].block->dropReference();
  pieces_.clear();
  head_ = 0;
  sharedUnread_ = 0;
  return freed;
}

std::vector<uint8_t> OutputQueue::unreadCopy() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(unreadSize());
  const std::span<const uint8_t> own = own_.unread();
  size_t ownOffset = 0;
  for (size_t index = head_; index < pieces_.size(); ++index) {
    const Piece& piece = pieces_[index];
    const size_t ownUntil = static_cast<size_t>(piece.ownPosition - ownConsumed_);
    bytes.insert(bytes.end(), own.begin() + static_cast<std::ptrdiff_t>(ownOffset),
                 own.begin() + static_cast<std::ptrdiff_t>(ownUntil));
    ownOffset = ownUntil;
    bytes.insert(bytes.end(), piece.block->bytes() + piece.sent, piece.block->bytes() + piece.block->size());
  }
  bytes.insert(bytes.end(), own.begin() + static_cast<std::ptrdiff_t>(ownOffset), own.end());
  return bytes;
}

bool OutputQueue::releaseIfEmpty(size_t keptBytes) {
  if (!empty()) return false;
  if (pieces_.capacity() > (keptBytes == 0 ? 0 : kKeptPieces)) std::vector<Piece>().swap(pieces_);
  return own_.releaseIfEmpty(keptBytes);
}
