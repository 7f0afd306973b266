/*
 * Decides whether an accepted peer may become a connection, going from the owner's check through
 * the block share to the free slots and the one-per-address rule. The checks that can only refuse
 * run before takeSlotFor(), the one step that closes another client, so a peer they turn away
 * costs nobody a slot. Refusals and displacements are logged through the manager's client log and
 * counted in the shared counters.
 */
#include "net/admission.h"

#include <optional>
#include <string>

#include "common/ipv4.h"
#include "net/net_manager.h"
#include "net/slot_reclaim.h"

namespace {

int wholeSeconds(int64_t ms) { return static_cast<int>(ms / 1000); }

// A closed record can still be in the table, so finding one does not prove that the client is
// there.
const Connection* openRecord(NetManager& net, int socket) {
  const Connection* record = net.findConnection(socket);
  return record != nullptr && !record->closed ? record : nullptr;
}

}  // namespace

bool Admission::admits(const sockaddr_in& peer) {
  ClientLog& log = net_.clientLog();
  const uint32_t id = ipv4Id(peer);
  if (check_ && !check_(id)) {
    log.log(ClientLine::Repeatable, id, LogCategory::Net, LogLevel::Warning, "Connection from banned address %s refused",
            dottedText(peer).c_str());
    ++counters_.connectionsRefused;
    return false;
  }
  // The call has already logged the refusal and raised refusedPer24; the general count is added
  // here, so such a refusal shows in both.
  if (refusedForItsBlock(peer)) {
    ++counters_.connectionsRefused;
    return false;
  }
  bool allowed = net_.connectionCount() < net_.maxConnections();
  // A newcomer from an address already present is refused either way, so
  // it displaces nobody.
  const bool present = net_.recordsFrom(peer) != 0;
  if (!allowed && !present) allowed = takeSlotFor(peer);
  if (!allowed) {
    // On a full server a peer whose address is already present gets this line, not the one about
    // its address, since no slot was sought for it.
    log.log(ClientLine::Repeatable, id, LogCategory::Net, LogLevel::Warning, "Can not accept any more connections");
  } else if (present) {
    log.log(ClientLine::Repeatable, id, LogCategory::Net, LogLevel::Warning, "Only one connection per ip");
    allowed = false;
  }
  if (!allowed) ++counters_.connectionsRefused;
  return allowed;
}

bool Admission::refusedForItsBlock(const sockaddr_in& peer) {
  if (connectionsPer24_ == 0) return false;
  const uint32_t id = ipv4Id(peer);
  const int inBlock = net_.recordsInBlock(ipv4Block24(id));
  // The newcomer is not in the count yet: with a limit of 4, the fourth client finds 3 and passes,
  // the fifth finds 4 and is refused.
  if (inBlock < connectionsPer24_) return false;
  net_.clientLog().log(ClientLine::Repeatable, id, LogCategory::Net, LogLevel::Warning,
                       "Connection from %s refused: %d connections from its /24 already", dottedText(id).c_str(),
                       inBlock);
  ++counters_.refusedPer24;
  return true;
}

bool Admission::takeSlotFor(const sockaddr_in& peer) {
  const std::optional<SlotReclaim::Victim> victim =
      reclaim_.victim(net_.nowMs(), [this](int socket) { return openRecord(net_, socket) != nullptr; });
  if (!victim) return false;
  // The address is read while the victim is still open, because openRecord() returns null for it
  // after removeConnection().
  const std::string victimText = dottedText(openRecord(net_, victim->socket)->address);
  const std::string peerText = dottedText(peer);
  ClientLog& log = net_.clientLog();
  if (victim->unconfirmed) {
    // The line is charged to the newcomer's address, not to that of the client being closed.
    log.log(ClientLine::Event, ipv4Id(peer), LogCategory::Net, LogLevel::Warning,
            "Connection from %s closed: no name after %d s, slot given to %s", victimText.c_str(),
            wholeSeconds(victim->waitedMs), peerText.c_str());
  } else {
    log.log(ClientLine::Event, ipv4Id(peer), LogCategory::Net, LogLevel::Warning,
            "Connection from %s closed: idle for %d s, slot given to %s", victimText.c_str(),
            wholeSeconds(victim->waitedMs), peerText.c_str());
    ++counters_.idleSlotsGiven;
  }
  net_.removeConnection(victim->socket);
  return true;
}
