// The output total as back-pressure: while all queued output together has
// reached OutputTotalMiB, no frame is handled that could queue more; its
// sender waits, its frame and everything after it in its input, and the
// network manager reads no more from it once that input is full. The
// senders go on once the write passes have drained the output.
//
// Senders that have waited kOutputHoldGraceMs (a loop timer from the start
// of the hold) without the output draining to 7/8 of the total have the connections with the most queued output
// removed, largest first, down to that: they are the clients that take
// least of what they are sent, and the waiting senders go on. Since the
// hold, not a removal, keeps the total, a reader only has to keep taking
// its output, not to take it at once.
//
// What still passes the total, briefly (the write pass after it removes the
// largest outputs while the total is passed):
//   - what the last frame let in below it queues: its answer (at most one
//     frame, or one list of games), or the relays its turn gathered (at
//     most kMaxTurnBytes plus one frame, stored once for the room when they
//     come to 512 bytes or more, else copied to each member);
//   - output that no frame asks for: the notices to a room of the users
//     lost or forgotten in a pass (each a few dozen bytes per member).
// A join or a name is a frame and waits like any other, so the notices it
// causes never pass the total.
#include "lobby/lobby_counters.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"

bool ServerManager::holdForOutputTotal(int socket, size_t frameBytes) {
  if (!net_.outputTotalReached()) return false;
  if (outputHeld_.empty()) startOutputHoldGrace();
  if (outputHeld_.insert(socket)) counters_.noteHeld(Budget::OutputTotal, frameBytes);
  return true;
}

void ServerManager::startOutputHoldGrace() {
  outputGraceOver_ = false;
  net_.loop().cancel(outputGraceTimer_);
  outputGraceTimer_ = net_.loop().runAt(loopTimeOf(timer.elapsed() + kOutputHoldGraceMs), [this] {
    outputGraceTimer_ = 0;
    outputGraceOver_ = true;
  });
}

void ServerManager::wakeOutputHeld() {
  if (outputHeld_.empty()) return;
  const size_t total = net_.outputTotalBytes();
  const size_t resume = total / 8 * kOutputResumeEighths;
  if (total != 0 && net_.queuedOutputBytes() >= resume) {
    // Output that has not drained for kOutputHoldGraceMs is not being
    // taken: the largest outputs, of the clients that read least, make
    // room, so that clients who never read cannot hold every sender back.
    if (!outputGraceOver_) return;
    net_.removeLargestOutputsAbove(resume - 1);
    startOutputHoldGrace();
    if (net_.queuedOutputBytes() >= resume) return;
  }
  for (const int socket : outputHeld_) net_.markActive(socket);
  outputHeld_.clear();
  net_.loop().cancel(outputGraceTimer_);
  outputGraceTimer_ = 0;
  outputGraceOver_ = false;
}
