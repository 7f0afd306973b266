// Descriptors that the network manager watches for a handler of their own,
// on real pipes, socket pairs and a Unix listener, while real loopback
// clients come and go: the handler is told, the clients are served as
// before, and the descriptor is no connection. Every loop is bounded.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/loopback_client.h"
#include "net/net_fixture.h"
#include "net/net_invariants.h"

namespace {

constexpr int kPassWait = 10;  // 1 ms
// At 1 ms per pass, waiting for something that never comes ends after about two seconds.
constexpr int kMaxPasses = 2000;

// Owns the descriptors the tests open: each goes through keep and is closed in TearDown unless
// closeKept has done so before.
class WatchTest : public NetFixture {
 protected:
  void TearDown() override {
    // Shut down before the descriptors are closed, so the manager lets go of its watches while
    // their numbers still mean the same files.
    net_.shutdown();
    for (int fd : descriptors_) ::close(fd);
    NetFixture::TearDown();
  }

  // Hands the descriptor back, so a call that opens one can be wrapped directly. A failed call is
  // reported with its errno and the test goes on.
  int keep(int fd) {
    EXPECT_GE(fd, 0) << std::strerror(errno);
    descriptors_.push_back(fd);
    return fd;
  }

  // Both ends of a non-blocking socket pair.
  std::pair<int, int> socketPair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
    return {keep(ends[0]), keep(ends[1])};
  }

  void closeKept(int fd) {
    ::close(fd);
    // Forgotten as well as closed: the kernel reuses numbers, and a second close in TearDown could
    // hit another file.
    std::erase(descriptors_, fd);
  }

  // One round in the order the manager needs: wait, read, write. The invariants are checked after
  // each round, so a broken list is reported at the pass that broke it.
  void pass() {
    ASSERT_TRUE(net_.selectPass(kPassWait));
    ASSERT_TRUE(net_.readPass());
    ASSERT_TRUE(net_.writePass());
    std::string report;
    EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
  }

  // Asks before each pass and once more at the end, so no pass runs when the condition holds
  // already and the result is that of the last state.
  bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < kMaxPasses && !done(); ++i) pass();
    return done();
  }

  std::vector<int> descriptors_;
};

// Reads what is there now from a non-blocking descriptor.
std::string readNow(int fd) {
  std::string text;
  char chunk[256];
  // Ends on 0, the end of the stream, as well as on -1, when nothing more is there. On a blocking
  // descriptor it would hang once the data is used up.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  return text;
}

TEST_F(WatchTest, WatchedPipeIsToldWhileClientsAreServedAndIsNoConnection) {
  // The listener and two clients fill the limit: a watch that counted
  // would keep the second client out.
  openServer(3);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
  const int readEnd = keep(pipeEnds[0]);
  const int writeEnd = keep(pipeEnds[1]);
  std::string piped;
  std::vector<DescriptorEvents> told;
  // The handler reads the pipe empty; otherwise it would stay readable and be told again in each
  // pass.
  ASSERT_TRUE(net_.watchDescriptor(readEnd, true, false, [&](int descriptor, DescriptorEvents events) {
    EXPECT_EQ(descriptor, readEnd);
    told.push_back(events);
    piped += readNow(descriptor);
  }));

  const int first = keep(connectLoopbackClient(2, net_.listenPort()));
  const int second = keep(connectLoopbackClient(3, net_.listenPort()));
  ASSERT_EQ(::write(writeEnd, "ping", 4), 4);
  ASSERT_EQ(::send(first, "hello", 5, 0), 5);
  // Waits for both admissions and the piped bytes together, as they may take different numbers of
  // passes.
  ASSERT_TRUE(pumpUntil([&] { return openSocketFrom(2) >= 0 && openSocketFrom(3) >= 0 && piped == "ping"; }));
  // Looked up only now, after the wait above has shown that the client has a record.
  const Connection* record = net_.findConnection(openSocketFrom(2));
  ASSERT_TRUE(pumpUntil([&] { return record->input.unreadSize() == 5; }));

  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.front().readable);
  EXPECT_FALSE(told.front().writable) << "not watched for writing";
  EXPECT_FALSE(told.front().trouble);
  // The listener and two clients make 3; the pipe would have made it 4.
  EXPECT_EQ(net_.connectionCount(), 3);
  EXPECT_EQ(net_.findConnection(readEnd), nullptr) << "no record";
  EXPECT_EQ(net_.connections().size(), 3u);
  std::vector<int> active;
  net_.takeActiveSockets(active);
  EXPECT_EQ(std::count(active.begin(), active.end(), readEnd), 0);
  // In the order of connecting, and without the pipe.
  EXPECT_EQ(net_.takeAddedSockets(), (std::vector<int>{openSocketFrom(2), openSocketFrom(3)}));

  // The limit still holds for clients.
  const int third = keep(connectLoopbackClient(4, net_.listenPort()));
  // This client makes one too many: the listener and two clients already use all 3 places.
  ASSERT_TRUE(pumpUntil([&] { return countLines("net w Can not accept any more connections") == 1; }));
  EXPECT_EQ(openSocketFrom(4), -1);
  EXPECT_GE(third, 0);
  EXPECT_GE(second, 0);
}

TEST_F(WatchTest, UnixListenerHandlerAcceptsAndWatchesWhatItAccepted) {
  openServer(16);
  const std::string path = (folder_ / "admin.sock").string();
  const int listener = keep(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and one byte less than its size is copied, so the path stays
  // terminated. A path too long for sun_path would be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::string command;
  // The listener's handler watches each accepted connection from within
  // the dispatch.
  ASSERT_TRUE(net_.watchDescriptor(listener, true, false, [&](int descriptor, DescriptorEvents) {
    const int accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Nothing to accept is no error here; the handler just waits to be told again.
    if (accepted < 0) return;
    keep(accepted);
    EXPECT_TRUE(net_.watchDescriptor(accepted, true, false, [&](int connection, DescriptorEvents events) {
      command += readNow(connection);
      // A handler may end its own watch while it runs. It does so once a whole line is in or the
      // peer has trouble, so a finished connection is not told again.
      if (events.trouble || command.find('\n') != std::string::npos) net_.unwatchDescriptor(connection);
    }));
  }));

  const int admin = keep(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A connect to a Unix listener completes in its queue, so the command can be written before the
  // handler has accepted anything.
  ASSERT_EQ(::connect(admin, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int client = keep(connectLoopbackClient(2, net_.listenPort()));
  ASSERT_EQ(::write(admin, "status\n", 7), 7);
  ASSERT_EQ(::send(client, "hi", 2, 0), 2);
  ASSERT_TRUE(pumpUntil([&] {
    const int socket = openSocketFrom(2);
    // The socket is tested before findConnection is used, because openSocketFrom gives -1 until
    // the client is admitted.
    return command == "status\n" && socket >= 0 && net_.findConnection(socket)->input.unreadSize() == 2;
  }));
  EXPECT_EQ(net_.connectionCount(), 2) << "the listener and the client only";
  EXPECT_EQ(net_.connections().size(), 2u);
}

// What a handler does to the watches while the pass that found both
// descriptors ready is dispatching; the first handler called acts, once.
struct DispatchChange {
  const char* name;
  // self is the descriptor whose handler is running, other the one still to be dispatched.
  // otherCalls counts calls of a handler that replaces the other's.
  void (*act)(NetManager& net, int self, int other, int& otherCalls);
  int callsInThatPass;  // of every handler
  int callsInTheNextPass;
};

// Both descriptors are ready in the same pass, so without a change each pass would make two calls.
// Dropping itself leaves 2 now, as the other is still told, and 1 later. Dropping the other gives
// 1 and 1, dropping both 1 and 0. A new or narrowed watch is passed over now and told after the
// next wait: 1, then 2.
const DispatchChange kDispatchChanges[] = {
    {"UnwatchesItself", [](NetManager& net, int self, int, int&) { net.unwatchDescriptor(self); }, 2, 1},
    {"UnwatchesTheOther", [](NetManager& net, int, int other, int&) { net.unwatchDescriptor(other); }, 1, 1},
    {"UnwatchesBoth",
     [](NetManager& net, int self, int other, int&) {
       net.unwatchDescriptor(other);
       net.unwatchDescriptor(self);
     },
     1, 0},
    // The readiness found for the old watch is not the new one's.
    {"WatchesTheOtherAnew",
     [](NetManager& net, int, int other, int& otherCalls) {
       // Watching a descriptor again replaces its handler. The new one has its own counter, which
       // the test adds to the calls of the old ones.
       net.watchDescriptor(other, true, false, [&otherCalls](int, DescriptorEvents) { ++otherCalls; });
     },
     1, 2},
    // Found readable, now watched for writing only: nothing until the
    // next wait finds it writable.
    {"NarrowsTheOtherToWriting",
     [](NetManager& net, int, int other, int&) { net.changeDescriptor(other, false, true); }, 1, 2},
};

class DispatchChangeTest : public WatchTest, public ::testing::WithParamInterface<DispatchChange> {};

TEST_P(DispatchChangeTest, HandlersSeeTheWatchesAsTheyAreNow) {
  openServer(16);
  const auto [a, aPeer] = socketPair();
  const auto [b, bPeer] = socketPair();
  int calls = 0;
  int replacedCalls = 0;
  bool acted = false;
  auto handlerOf = [&](int self, int other) {
    // self and other are copied because they end with handlerOf; the counters and the flag are
    // shared by reference between both handlers.
    return [&, self, other](int, DescriptorEvents) {
      ++calls;
      // Whichever handler comes first makes the change, so the test does not depend on the order
      // of dispatch.
      if (acted) return;
      acted = true;
      GetParam().act(net_, self, other, replacedCalls);
    };
  };
  ASSERT_TRUE(net_.watchDescriptor(a, true, false, handlerOf(a, b)));
  ASSERT_TRUE(net_.watchDescriptor(b, true, false, handlerOf(b, a)));
  // Both stay readable: nothing reads them.
  ASSERT_EQ(::write(aPeer, "x", 1), 1);
  // Both bytes are written before the first pass, so one wait finds both descriptors ready.
  // Otherwise the first handler could run before the other had anything pending.
  ASSERT_EQ(::write(bPeer, "x", 1), 1);
  const int client = keep(connectLoopbackClient(2, net_.listenPort()));

  // Stops after the first pass that called a handler, so the counters hold that pass alone.
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  EXPECT_EQ(calls + replacedCalls, GetParam().callsInThatPass);
  // Set back so that the next pass is counted by itself; acted stays true and the change is not
  // made again.
  calls = 0;
  replacedCalls = 0;
  pass();
  EXPECT_EQ(calls + replacedCalls, GetParam().callsInTheNextPass);
  EXPECT_TRUE(pumpUntil([&] { return openSocketFrom(2) >= 0; })) << "clients are served all along";
  EXPECT_GE(client, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, DispatchChangeTest, ::testing::ValuesIn(kDispatchChanges),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WatchTest, HangUpIsTroubleAndNothingIsToldWhenWatchedForNeither) {
  openServer(16);
  const auto [end, peer] = socketPair();
  std::vector<DescriptorEvents> told;
  ASSERT_TRUE(net_.watchDescriptor(end, true, false, [&](int, DescriptorEvents events) { told.push_back(events); }));
  // Closing the peer is the hang-up. The end also turns readable, because a read there would
  // return the end of the stream.
  closeKept(peer);
  ASSERT_TRUE(pumpUntil([&] { return !told.empty(); }));
  EXPECT_TRUE(told.back().trouble);
  EXPECT_TRUE(told.back().readable);

  ASSERT_TRUE(net_.changeDescriptor(end, false, false));
  // Cleared after the change, so what comes in from here on was told under the new setting. The
  // hang-up itself is still there.
  told.clear();
  for (int i = 0; i < 20; ++i) pass();
  EXPECT_TRUE(told.empty()) << "watched for neither, not even trouble is told";
  // Watching for neither is a pause, not an end: the watch stays until unwatchDescriptor, and
  // after that it can not be changed any more.
  EXPECT_TRUE(net_.watchesDescriptor(end));
  net_.unwatchDescriptor(end);
  EXPECT_FALSE(net_.watchesDescriptor(end));
  EXPECT_FALSE(net_.changeDescriptor(end, true, false)) << "no longer watched";
}

TEST_F(WatchTest, ConnectionsAndNoDescriptorsCanNotBeWatched) {
  openServer(16);
  keep(connectLoopbackClient(2, net_.listenPort()));
  ASSERT_TRUE(pumpUntil([&] { return openSocketFrom(2) >= 0; }));
  const int client = openSocketFrom(2);
  auto ignore = [](int, DescriptorEvents) {};

  // Refused in turn: no descriptor at all, a client's socket and the listener, which is a
  // connection of the manager too.
  EXPECT_FALSE(net_.watchDescriptor(-1, true, false, ignore));
  EXPECT_FALSE(net_.watchDescriptor(client, true, false, ignore));
  EXPECT_FALSE(net_.watchDescriptor(net_.listener(), true, false, ignore));
  // The line names the descriptor, so the other two refusals do not add to this count.
  EXPECT_EQ(countLines("net E Descriptor " + std::to_string(client) +
                       " can not be watched: no descriptor, or a connection"),
            1);
  EXPECT_FALSE(net_.watchesDescriptor(client));
  std::string report;
  EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
}

}  // namespace
