// The check of the network manager's side lists against its records.
#include "net/net_invariants.h"

#include <algorithm>
#include <cstdarg>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/format_text.h"
#include "common/ipv4.h"
#include "net/net_manager.h"

namespace {

// Collects the broken rules, one line each.
class Findings {
 public:
  // Holds a reference, so lines land straight in the caller's string after whatever it already
  // contains, and that string must outlive this object.
  explicit Findings(std::string& report) : report_(report) {}

  void broken(const char* format, ...) LOBBY_PRINTF_FORMAT(2, 3) {
    std::string line;
    va_list arguments;
    va_start(arguments, format);
    formatTextV(line, format, arguments);
    va_end(arguments);
    report_ += "net: " + line + "\n";
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::string& report_;
  bool ok_ = true;
};

// Finding the key is not enough: a removed connection stays in the table, marked closed, until the
// purge.
bool isOpen(const NetManager::ConnectionTable& table, int socket) {
  const auto at = table.find(socket);
  return at != table.end() && !at->second.closed;
}

// Every member of set is an open record.
void expectOpen(const NetManager::ConnectionTable& table, const SocketSet& set, const char* name,
                Findings& findings) {
  for (const int socket : set) {
    if (!isOpen(table, socket)) findings.broken("%s lists socket %d, which has no open record", name, socket);
  }
}

// Repeats collapse in the set, so the checks built on it test only that a socket is listed, not
// how often.
std::unordered_set<int> listed(const std::vector<int>& sockets) { return {sockets.begin(), sockets.end()}; }

}  // namespace

bool checkNetInvariants(const NetManager& net, std::string& report) {
  Findings findings(report);
  const NetManager::ConnectionTable& table = net.connections_;
  const std::unordered_set<int> fresh = listed(net.freshOutput_);
  const std::unordered_set<int> active = listed(net.active_);
  const std::unordered_set<int> kept = listed(net.keptStorage_);
  const std::unordered_set<int> closed = listed(net.closedRecords_);
  std::map<uint32_t, int> addresses;
  std::map<uint32_t, int> addressBlocks;
  int open = 0;
  size_t counted = 0;
  size_t inputCounted = 0;
  size_t indexed = 0;
  // Each shared block with the pieces that refer to it.
  std::unordered_map<const SharedBlock*, uint32_t> blocks;

  for (const auto& [key, record] : table) {
    if (record.address.sin_family == AF_INET) {
      ++addresses[record.address.sin_addr.s_addr];
      ++addressBlocks[ipv4Block24(ipv4Id(record.address))];
    }
    if (key >= 0) {
      ++indexed;
      const auto slot = static_cast<size_t>(key);
      if (slot >= net.bySocket_.size() || net.bySocket_[slot] != &record) {
        findings.broken("the index does not point at the record of socket %d", key);
      }
    }
    if (record.closed) {
      if (record.socket != -1) findings.broken("closed record %d holds socket %d", key, record.socket);
      if (record.outputCounted != 0 || record.overSoftSinceMs != -1) {
        findings.broken("closed record %d still counts %zu bytes of output", key, size_t{record.outputCounted});
      }
      if (!closed.contains(key)) findings.broken("closed record %d is not listed for the purge", key);
      if (record.output.unreadSize() != record.output.ownUnreadSize() || record.inputCounted != 0) {
        findings.broken("closed record %d still holds shared output or counts input", key);
      }
    } else {
      ++open;
      counted += record.outputCounted;
      inputCounted += record.inputCounted;
      size_t shared = 0;
      const int socket = key;  // clang 14 captures no structured binding
      record.output.forEachShared([&](const SharedBlock& block, size_t unsent) {
        ++blocks[&block];
        shared += unsent;
        if (unsent == 0 || unsent > block.size()) {
          findings.broken("open record %d holds a piece of %zu bytes of a %zu-byte block", socket, unsent, block.size());
        }
      });
      if (shared + record.output.ownUnreadSize() != record.output.unreadSize()) {
        findings.broken("open record %d counts %zu bytes unread, its pieces hold %zu", key, record.output.unreadSize(),
                        shared + record.output.ownUnreadSize());
      }
      const bool overSoft = record.overSoftSinceMs >= 0;
      if (overSoft != net.overSoft_.contains(key)) {
        findings.broken("open record %d is %s the soft limit, but %s", key, overSoft ? "over" : "within",
                        overSoft ? "not listed" : "listed");
      }
      if (overSoft && (!net.softLimitOn() || record.output.unreadSize() <= net.outputSoftBytes_)) {
        findings.broken("open record %d is listed over the soft limit with %zu bytes", key, record.output.unreadSize());
      }
      if (record.socket != key) findings.broken("open record %d holds socket %d", key, record.socket);
      if (!record.descriptorOpen) findings.broken("open record %d has no open descriptor", key);
      const bool reading = net.readSet_.contains(key);
      if (reading == net.readingPaused_.contains(key)) {
        findings.broken("open record %d is %s", key, reading ? "both read and paused" : "neither read nor paused");
      }
      // Fresh output is tried without the kernel; watched output waits for it.
      if (record.outputFresh && net.writeSet_.contains(key)) {
        findings.broken("open record %d has fresh output, but is watched for writing", key);
      }
    }
    if (record.outputFresh && !fresh.contains(key)) findings.broken("record %d has fresh output not listed", key);
    if (record.active && !active.contains(key)) findings.broken("record %d is active but not listed", key);
    if (record.storageKept && !kept.contains(key)) findings.broken("record %d kept storage not listed", key);
    // A run is closed within the walk that opened it; its marks go with it.
    if (record.inRun && !net.runOpen_) findings.broken("record %d is a recipient of a run, but none is open", key);
  }

  size_t pointers = 0;
  for (const Connection* record : net.bySocket_) pointers += record != nullptr ? 1 : 0;
  if (pointers != indexed) findings.broken("the index has %zu entries for %zu records", pointers, indexed);
  for (const auto& [address, count] : net.recordsByAddress_) {
    const auto at = addresses.find(address);
    const int actual = at == addresses.end() ? 0 : at->second;
    if (count != actual) findings.broken("address count %d for %u, but %d records", count, address, actual);
  }
  if (net.recordsByAddress_.size() != addresses.size()) {
    findings.broken("%zu addresses counted, %zu in the records", net.recordsByAddress_.size(), addresses.size());
  }
  if (std::map<uint32_t, int>(net.recordsByBlock_.begin(), net.recordsByBlock_.end()) != addressBlocks) {
    findings.broken("the records per /24 are counted for %zu blocks, the records hold %zu blocks (or other counts)",
                    net.recordsByBlock_.size(), addressBlocks.size());
  }
  if (open != net.connectionCount_) {
    findings.broken("connectionCount is %d, but %d records are open", net.connectionCount_, open);
  }

  const size_t quiet = net.softLimitOn() ? std::min(NetManager::kOutputCapBytes, net.outputSoftBytes_)
                                         : NetManager::kOutputCapBytes;
  if (net.quietOutputBytes_ != quiet) {
    findings.broken("outputs up to %zu bytes skip the limits, but the limits allow %zu", net.quietOutputBytes_, quiet);
  }

  expectOpen(table, net.readSet_, "readSet", findings);
  expectOpen(table, net.readingPaused_, "readingPaused", findings);
  expectOpen(table, net.writeSet_, "writeSet", findings);
  expectOpen(table, net.slowConsumers_, "slowConsumers", findings);
  net.overSoft_.forEach([&](const WaitQueue::Wait& wait) {
    if (!isOpen(table, wait.socket)) {
      findings.broken("overSoft lists socket %d, which has no open record", wait.socket);
    }
  });
  if (counted != net.queuedOutput_) {
    findings.broken("queued output is counted as %zu bytes, the records count %zu", net.queuedOutput_, counted);
  }
  // Between passes only outputs hold shared blocks, each counted once.
  size_t sharedBytes = 0;
  for (const auto& [block, pieces] : blocks) {
    sharedBytes += block->size();
    if (block->references() != pieces) {
      findings.broken("a shared block has %u references, but %u pieces", block->references(), pieces);
    }
  }
  if (sharedBytes != net.sharedOutput_) {
    findings.broken("shared output is counted as %zu bytes, the blocks hold %zu", net.sharedOutput_, sharedBytes);
  }
  if (inputCounted != net.heldInput_) {
    findings.broken("held input is counted as %zu bytes, the records count %zu", net.heldInput_, inputCounted);
  }
  for (const int socket : net.slowConsumers_) {
    const auto at = table.find(socket);
    if (at != table.end() && at->second.output.unreadSize() <= NetManager::kOutputCapBytes) {
      findings.broken("slow consumer %d holds %zu bytes, within the cap", socket, at->second.output.unreadSize());
    }
  }

  // A closed connection waits for nothing: it would be timed out twice.
  using Limit = ConnectionDeadlines::Limit;
  const ConnectionDeadlines& deadlines = net.deadlines_;
  for (const Limit limit : {Limit::Name, Limit::Frame}) {
    const char* name = limit == Limit::Name ? "name" : "frame";
    deadlines.waits(limit).forEach([&](const WaitQueue::Wait& wait) {
      if (!isOpen(table, wait.socket)) findings.broken("socket %d waits in a time limit but is not open", wait.socket);
    });
    // The limit's timer runs exactly while a connection waits under it,
    // at the time the head's wait runs over.
    const std::optional<int64_t> due = deadlines.dueMs(limit);
    const TimerId timer = deadlines.timer(limit);
    const bool armed = timer != 0 && net.loop_.timers().scheduled(timer);
    if (due.has_value() != armed || (timer != 0 && !armed)) {
      findings.broken("the %s limit's timer is %s, but %s", name, armed ? "armed" : "not armed",
                      due ? "a connection waits under it" : "none waits under it");
    } else if (due && deadlines.armedForMs(limit) != *due) {
      findings.broken("the %s limit's timer is armed for %lld, its head is due at %lld", name,
                      static_cast<long long>(deadlines.armedForMs(limit)), static_cast<long long>(*due));
    }
  }
  // A client is either waiting for its name or idle-listed, and only while
  // open: a closed one would give its slot away twice.
  const IdleQueue& idle = net.reclaim_.idle();
  if (!idle.consistent()) findings.broken("the idle queue's order disagrees with its entries");
  idle.forEach([&](int socket) {
    if (!isOpen(table, socket)) findings.broken("socket %d is listed as idle but is not open", socket);
    if (deadlines.waits(Limit::Name).contains(socket)) {
      findings.broken("socket %d is listed as idle and as unconfirmed", socket);
    }
  });

  // The soft limit's timer runs while an output is over the soft size (or
  // has come due for the next write pass), at the head's time.
  net.overSoft_.forEach([&](const WaitQueue::Wait& wait) {
    const auto at = table.find(wait.socket);
    if (at != table.end() && !at->second.closed && at->second.overSoftSinceMs != wait.sinceMs) {
      findings.broken("socket %d is queued over the soft limit since %lld, its record says %lld", wait.socket,
                      static_cast<long long>(wait.sinceMs), static_cast<long long>(at->second.overSoftSinceMs));
    }
  });
  const bool softWaits = net.softLimitOn() && !net.overSoft_.empty();
  const bool softArmed = net.softLimitTimer_ != 0 && net.loop_.timers().scheduled(net.softLimitTimer_);
  if (softWaits != (softArmed || net.softLimitDue_) || (net.softLimitTimer_ != 0 && !softArmed)) {
    findings.broken("the soft limit's timer is %s, but %s output is over the soft size", softArmed ? "armed" : "not armed",
                    softWaits ? "an" : "no");
  } else if (softArmed &&
             net.softLimitArmedForMs_ != net.overSoft_.oldest().sinceMs + static_cast<int64_t>(net.outputSoftMs_) + 1) {
    findings.broken("the soft limit's timer is not armed for its head");
  }
  // Accepting rests exactly while the timer that ends the rest runs.
  const bool resting = net.acceptResumeTimer_ != 0 && net.loop_.timers().scheduled(net.acceptResumeTimer_);
  if (net.acceptBackedOff_ != resting) {
    findings.broken("accepting %s, but its timer %s", net.acceptBackedOff_ ? "rests" : "does not rest",
                    resting ? "runs" : "does not run");
  }

  // The loop's registrations: each open record is a connection handler
  // there, watched as its lists say; any other descriptor on the loop is
  // someone else's and has no record at all. A closed record left on it
  // would hand a reused descriptor number to the wrong handler.
  if (net.loop_.isOpen()) {
    for (const auto& [key, record] : table) {
      if (key < 0 || record.closed) continue;
      if (net.loop_.handlerOf(key) != net.readyHandler_) {
        findings.broken("open record %d is not a connection handler on the loop", key);
        continue;
      }
      const bool listening = net.accepting_ && !net.acceptBackedOff_;
      const bool reading = net.readSet_.contains(key) && (key != net.listener_ || listening);
      const bool writing = net.writeSet_.contains(key);
      if (net.loop_.watchesReading(key) != reading || net.loop_.watchesWriting(key) != writing) {
        findings.broken("the wait watches socket %d for %s%s, its lists say %s%s", key,
                        net.loop_.watchesReading(key) ? "r" : "-", net.loop_.watchesWriting(key) ? "w" : "-",
                        reading ? "r" : "-", writing ? "w" : "-");
      }
    }
  }
  // The manager's registrations on the loop are its open records; other
  // owners (the master-list fetch, the admin console) watch descriptors of
  // their own, never a record: a closed record left on the loop would hand
  // a reused descriptor number to the wrong handler.
  net.loop_.forEachWatched([&](int descriptor) {
    const bool connection = net.loop_.handlerOf(descriptor) == net.readyHandler_;
    const auto at = table.find(descriptor);
    if (at != table.end() && at->second.closed) {
      findings.broken("the loop watches descriptor %d, whose record is closed", descriptor);
    } else if (connection && at == table.end()) {
      findings.broken("the loop watches descriptor %d as a connection, but it has no record", descriptor);
    } else if (!connection && at != table.end()) {
      findings.broken("descriptor %d has an open record, but another handler on the loop", descriptor);
    }
  });
  return findings.ok();
}
