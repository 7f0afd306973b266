// The check of the network manager's side lists: each broken list is
// reported, and what real traffic leaves behind (removed sockets still
// listed, a number reused while output is held) is not. Clients are real
// loopback connections from their own 127.0.0.N; every loop is bounded.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipv4.h"
#include "net/loopback_client.h"
#include "net/net_fixture.h"
#include "net/net_invariants.h"

// The test's way into the manager's private lists, to break them.
struct NetManagerTestAccess {
  // These accessors hand out references, so a test changes the manager's own members in place and
  // no copy needs writing back. Reaching private members takes a friend declaration in NetManager,
  // which is why the struct stands outside the unnamed namespace below.
  static SocketSet& readSet(NetManager& net) { return net.readSet_; }
  static SocketSet& writeSet(NetManager& net) { return net.writeSet_; }
  static SocketSet& readingPaused(NetManager& net) { return net.readingPaused_; }
  static SocketSet& slowConsumers(NetManager& net) { return net.slowConsumers_; }
  static WaitQueue& overSoft(NetManager& net) { return net.overSoft_; }
  // Returned by value: the tests need the id only to cancel the timer on the loop, never to
  // replace it.
  static TimerId softLimitTimer(NetManager& net) { return net.softLimitTimer_; }
  static size_t& queuedOutput(NetManager& net) { return net.queuedOutput_; }
  static size_t& quietOutputBytes(NetManager& net) { return net.quietOutputBytes_; }
  static std::vector<int>& freshOutput(NetManager& net) { return net.freshOutput_; }
  static std::vector<int>& closedRecords(NetManager& net) { return net.closedRecords_; }
  // Indexed by socket number, so an entry can be pointed at another record without touching the
  // records themselves.
  static std::vector<Connection*>& index(NetManager& net) { return net.bySocket_; }
  static std::unordered_map<uint32_t, int>& addressCounts(NetManager& net) { return net.recordsByAddress_; }
  static std::unordered_map<uint32_t, int>& blockCounts(NetManager& net) { return net.recordsByBlock_; }
  static IdleQueue& idleConfirmed(NetManager& net) { return net.reclaim_.idle(); }
  static int& connectionCount(NetManager& net) { return net.connectionCount_; }
  static EventLoop& loop(NetManager& net) { return net.loop_; }
};

namespace {

using Access = NetManagerTestAccess;

constexpr int kPassWait = 10;  // 1 ms
// Bounds the wait for a client to be admitted or noticed as gone: at 1 ms a pass, about two
// seconds of idle waiting before the test fails instead of hanging.
constexpr int kMaxPasses = 2000;

class NetInvariantsTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    openServer();
  }

  void TearDown() override {
    net_.shutdown();
    for (int fd : clients_) ::close(fd);
    NetFixture::TearDown();
  }

  // Returns the check's text, empty when the lists agree, so callers compare it with "" or search
  // it for a message. The check's return value must tell the same story as the text.
  std::string report() const {
    std::string text;
    const bool kept = checkNetInvariants(net_, text);
    EXPECT_EQ(kept, text.empty()) << "a rule is broken exactly when one is reported";
    return text;
  }

  // One round of the manager's work, followed by the check, so a loop over pass() also tests the
  // lists after each round. It does not purge: a closed record stays findable until a test calls
  // purgeClosed().
  void pass() {
    net_.selectPass(kPassWait);
    net_.readPass();
    net_.writePass();
    EXPECT_EQ(report(), "");
  }

  // The server's socket of a new client from 127.0.0.octet.
  int admit(int octet) {
    // The kernel completes the connect from the listen queue, so this returns before the manager
    // has accepted anything; the passes below do that.
    const int fd = connectLoopbackClient(octet, net_.listenPort());
    EXPECT_GE(fd, 0);
    clients_.push_back(fd);
    for (int i = 0; i < kMaxPasses && openSocketFrom(octet) < 0; ++i) pass();
    // Still -1 when the client was not admitted within kMaxPasses, so callers must check the
    // result before using it as a socket.
    return openSocketFrom(octet);
  }

  // The client ends in order of admission. admit() returns the server's descriptor instead, so the
  // two numbers of one connection must not be mixed up.
  std::vector<int> clients_;
};

// Bytes the client end fd has received by now; the loopback delivers a
// send before it returns.
size_t receivedNow(int fd) {
  // Reading drains the socket, so a later call counts only what arrived since. The loop ends on -1
  // (nothing waiting) as well as on 0 (the peer closed).
  char chunk[256];
  size_t total = 0;
  ssize_t got = 0;
  while ((got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) total += static_cast<size_t>(got);
  return total;
}

// A crowd that connects at once is answered while the notices to everyone
// else are held: a client confirmed since the last pass has its output
// sent by that pass, held or not; what it is given later waits like the
// rest, and the lists stay in order throughout (pass() checks them).
TEST_F(NetInvariantsTest, AClientConfirmedWhileOutputIsHeldIsAnsweredAndTheOthersWait) {
  const int newcomer = admit(2);
  const int member = admit(3);
  ASSERT_GE(newcomer, 0);
  ASSERT_GE(member, 0);
  const int newcomerEnd = clients_[0];
  const int memberEnd = clients_[1];
  // Set before anything is queued, so both frames below start out under the hold.
  net_.setHoldingOutput(true);
  net_.queueFrame(member, 9, "notice", 6);
  net_.queueFrame(newcomer, 9, "answer", 6);
  // Confirmed after its answer was queued and with no pass in between: the pass that follows must
  // send output that was already waiting.
  net_.confirmConnection(newcomer);
  pass();
  // Six bytes of payload arrive as nine, since the frame adds three of its own.
  EXPECT_EQ(receivedNow(newcomerEnd), 9u) << "the answer leaves at once";
  EXPECT_EQ(receivedNow(memberEnd), 0u) << "the notice is held";

  // The pass above has used up the newcomer's exemption, so this frame gets no special treatment.
  net_.queueFrame(newcomer, 9, "later", 5);
  pass();
  EXPECT_EQ(receivedNow(newcomerEnd), 0u) << "output after the answer is held like the rest";

  net_.setHoldingOutput(false);
  pass();
  // Five bytes of payload and three of framing; the nine received earlier were already drained.
  EXPECT_EQ(receivedNow(newcomerEnd), 8u);
  EXPECT_EQ(receivedNow(memberEnd), 9u);
}

TEST_F(NetInvariantsTest, HeldOutputOfARemovedClientStaysListedHarmlesslyAfterItsNumberIsReused) {
  const int gone = admit(2);
  ASSERT_GE(gone, 0);
  net_.setHoldingOutput(true);
  net_.queueFrame(gone, 9, "abc", 3);
  ::close(clients_.front());
  // Reads the closed flag through findConnection(), which works because the record outlives its
  // removal until the purge below.
  for (int i = 0; i < kMaxPasses && !net_.findConnection(gone)->closed; ++i) pass();
  ASSERT_TRUE(net_.findConnection(gone)->closed);
  // The record goes now, while its number may still stand in a list from the held frame. The check
  // must accept that leftover.
  net_.purgeClosed();
  EXPECT_EQ(report(), "");

  // The lowest free number goes to the next client: most likely the same.
  const int next = admit(3);
  ASSERT_GE(next, 0);
  EXPECT_EQ(report(), "");
  net_.setHoldingOutput(false);
  // With the hold lifted, these passes would deliver anything still queued under the reused
  // number.
  for (int i = 0; i < 5; ++i) pass();
  uint8_t byte = 0;
  // -1 means open with nothing to read; a 0 here would mean that the server had closed the new
  // client.
  EXPECT_EQ(::recv(clients_.back(), &byte, 1, MSG_DONTWAIT), -1) << "nothing meant for the client before it";
}

// A list broken on purpose, and a piece of what the check says about it;
// null: what real traffic may leave, which is no fault.
struct BrokenList {
  // Becomes the last part of the test's name, so it must be unique and made of characters
  // GoogleTest accepts there.
  const char* name;
  // A plain function pointer, so the lambdas capture nothing and work only through their arguments
  // and Access. Both ints are server sockets.
  void (*breakIt)(NetManager& net, int talker, int quiet);
  const char* reported;
};

const BrokenList kBrokenLists[] = {
    {"ReadSetListsAGoneSocket", [](NetManager& net, int, int) { Access::readSet(net).insert(999); },
     "readSet lists socket 999, which has no open record"},
    {"OpenRecordNeitherReadNorPaused", [](NetManager& net, int, int quiet) { Access::readSet(net).erase(quiet); },
     "is neither read nor paused"},
    {"OpenRecordReadAndPaused",
     [](NetManager& net, int, int quiet) { Access::readingPaused(net).insert(quiet); }, "is both read and paused"},
    {"WriteSetListsAClosedRecord",
     [](NetManager& net, int, int quiet) {
       // The record is closed first; for an open one, being in the write set could be quite
       // legitimate.
       net.removeConnection(quiet);
       Access::writeSet(net).insert(quiet);
     },
     "writeSet lists socket"},
    {"SlowConsumerWithinTheCap",
     [](NetManager& net, int talker, int) { Access::slowConsumers(net).insert(talker); }, "within the cap"},
    {"QueuedOutputMiscounted", [](NetManager& net, int, int) { ++Access::queuedOutput(net); },
     "queued output is counted as 7 bytes, the records count 6"},
    {"ClosedRecordStillCounted",
     [](NetManager& net, int, int quiet) {
       // Not purged, so the closed record can still be found and given a false count.
       net.removeConnection(quiet);
       net.findConnection(quiet)->outputCounted = 6;
     },
     "still counts 6 bytes of output"},
    {"QuietOutputAboveTheCap", [](NetManager& net, int, int) { Access::quietOutputBytes(net) *= 2; },
     "outputs up to 8388608 bytes skip the limits, but the limits allow 4194304"},
    {"OverSoftLimitNotListed",
     [](NetManager& net, int talker, int) { net.findConnection(talker)->overSoftSinceMs = 1; },
     "is over the soft limit, but not listed"},
    {"OverSoftListsAGoneSocket", [](NetManager& net, int, int) { Access::overSoft(net).start(999, 1); },
     "overSoft lists socket 999"},
    {"ListedOverTheSoftLimitThatIsOff",
     [](NetManager& net, int talker, int) {
       // Flag and list entry are set together, so that they agree with each other and what remains
       // wrong is the limit being off.
       net.findConnection(talker)->overSoftSinceMs = 1;
       Access::overSoft(net).start(talker, 1);
     },
     "is listed over the soft limit with 6 bytes"},
    {"FreshOutputNotListed", [](NetManager& net, int, int) { Access::freshOutput(net).clear(); },
     "has fresh output not listed"},
    {"FreshOutputWatchedForWriting",
     [](NetManager& net, int talker, int) { Access::writeSet(net).insert(talker); },
     "has fresh output, but is watched for writing"},
    {"ActiveNotListed",
     [](NetManager& net, int, int quiet) {
       std::vector<int> walked;
       // Takes the sockets already listed, so the flag set next has no list entry to go with it.
       net.takeActiveSockets(walked);
       net.findConnection(quiet)->active = true;
     },
     "is active but not listed"},
    {"KeptStorageNotListed", [](NetManager& net, int, int quiet) { net.findConnection(quiet)->storageKept = true; },
     "kept storage not listed"},
    {"ClosedRecordNotListedForThePurge",
     [](NetManager& net, int, int quiet) {
       // Removal lists the socket for the purge; clearing the list afterwards leaves a closed
       // record that no purge would find.
       net.removeConnection(quiet);
       Access::closedRecords(net).clear();
     },
     "is not listed for the purge"},
    {"IndexPointsAtAnotherRecord",
     [](NetManager& net, int talker, int quiet) {
       Access::index(net)[static_cast<size_t>(quiet)] = net.findConnection(talker);
     },
     "the index does not point at the record of socket"},
    {"AddressCountedTwice",
     [](NetManager& net, int talker, int) { ++Access::addressCounts(net)[net.findConnection(talker)->address.sin_addr.s_addr]; },
     "address count 2"},
    {"BlockCountedTwice",
     [](NetManager& net, int talker, int) {
       ++Access::blockCounts(net)[ipv4Block24(ipv4Id(net.findConnection(talker)->address))];
     },
     "the records per /24 are counted"},
    {"IdleListsAGoneSocket", [](NetManager& net, int, int) { Access::idleConfirmed(net).start(999, 1); },
     "socket 999 is listed as idle but is not open"},
    {"IdleAndStillUnconfirmed", [](NetManager& net, int, int quiet) { Access::idleConfirmed(net).start(quiet, 1); },
     "is listed as idle and as unconfirmed"},
    {"CountOfOpenRecords", [](NetManager& net, int, int) { ++Access::connectionCount(net); },
     "connectionCount is 4, but 3 records are open"},
    {"WaitWatchesAnotherWay",
     [](NetManager& net, int, int quiet) { Access::loop(net).change(quiet, true, true); }, "the wait watches socket"},
    {"OpenRecordWithAnotherHandler",
     [](NetManager& net, int, int quiet) { Access::loop(net).watch(quiet, true, false, [](const PollEvent&) {}); },
     "has an open record, but another handler on the loop"},
    {"NameTimerNotArmed",
     [](NetManager& net, int, int) {
       // The limit is switched on first, so that the unconfirmed clients wait under it and there
       // is an armed timer to cancel behind the manager's back.
       net.deadlines().setLimitMs(ConnectionDeadlines::Limit::Name, 10000);
       Access::loop(net).cancel(net.deadlines().timer(ConnectionDeadlines::Limit::Name));
     },
     "the name limit's timer is not armed, but a connection waits under it"},
    {"SoftLimitTimerNotArmed",
     [](NetManager& net, int, int) {
       // Under these limits the talker's six queued bytes are over the soft size, which gives the
       // timer a reason to be armed.
       net.setOutputLimits(0, 1, 1000);
       Access::loop(net).cancel(Access::softLimitTimer(net));
     },
     "the soft limit's timer is not armed, but an output is over the soft size"},
    {"LoopWatchesAClosedRecord",
     [](NetManager& net, int, int quiet) {
       net.removeConnection(quiet);
       // Watched for neither reading nor writing: the mere registration of a closed record's
       // socket is the fault.
       Access::loop(net).watch(quiet, false, false, [](const PollEvent&) {});
     },
     "whose record is closed"},
    // What the rules allow.
    {"TimersFollowTheirHeads",
     [](NetManager& net, int talker, int quiet) {
       // Both timers are armed, then lose what they waited for: confirming quiet ends its wait for
       // a name, and removing talker takes away the output over the soft size.
       net.deadlines().setLimitMs(ConnectionDeadlines::Limit::Name, 10000);
       net.setOutputLimits(0, 1, 1000);
       net.confirmConnection(quiet);
       net.removeConnection(talker);
     },
     nullptr},
    {"ConfirmedClientsActAndGo",
     [](NetManager& net, int talker, int quiet) {
       net.confirmConnection(talker);
       net.confirmConnection(quiet);
       net.noteActivity(talker);
       net.removeConnection(quiet);
     },
     nullptr},
    {"RemovedAndPurgedSocketsStayListed",
     [](NetManager& net, int talker, int quiet) {
       net.removeConnection(talker);
       net.removeConnection(quiet);
       net.purgeClosed();
     },
     nullptr},
    {"OutputTakenByOtherCode",
     [](NetManager& net, int talker, int) {
       // Empties the output on the record itself rather than through a call of the manager; the
       // counts this leaves behind must still pass the check.
       OutputQueue& output = net.findConnection(talker)->output;
       BusyGuard guard(output.busy());
       output.clear();
     },
     nullptr},
};

// GoogleTest finds this by argument-dependent lookup and prints the entry's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const BrokenList& list, std::ostream* out) { *out << list.name; }

class BrokenListTest : public NetInvariantsTest, public ::testing::WithParamInterface<BrokenList> {};

TEST_P(BrokenListTest, IsReported) {
  // One client with output not yet tried (fresh), one quiet.
  const int talker = admit(2);
  const int quiet = admit(3);
  ASSERT_GE(talker, 0);
  ASSERT_GE(quiet, 0);
  // Queued only after both clients are in, because admit() runs passes that could send it. It
  // counts as six bytes, the figure the table's messages expect.
  net_.queueFrame(talker, 9, "abc", 3);
  // The lists must agree beforehand, or a message found below might not come from breakIt.
  ASSERT_EQ(report(), "");

  GetParam().breakIt(net_, talker, quiet);
  // Checked directly, with no pass between: pass() itself expects an empty report.
  const std::string text = report();
  if (GetParam().reported == nullptr) {
    EXPECT_EQ(text, "");
  } else {
    // Searches for a piece, since one broken list may violate several rules and the text may name
    // sockets whose numbers vary.
    EXPECT_NE(text.find(GetParam().reported), std::string::npos) << text;
    EXPECT_EQ(text.rfind("net: ", 0), 0u) << text;
  }
}

// Each entry runs as a test of its own with a fresh fixture, so a manager broken by one is never
// seen by the next.
INSTANTIATE_TEST_SUITE_P(Lists, BrokenListTest, ::testing::ValuesIn(kBrokenLists),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
