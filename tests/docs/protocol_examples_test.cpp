// Every example of docs/protocol.md, run against the real server: the
// bytes each client sends, and the frames, and only the frames, that each
// must receive. So the reference cannot drift from the code.
//
// After a client's send the test waits until the server has handled those
// frames, so that what happens next never depends on timing. It does so
// out of band, with a probe client of its own in General_chat: once the
// server's kernel has acknowledged the client's bytes, the server reads
// them no later than anything the probe sends after that; the server
// handles at least one frame per connection and pass, so for each frame
// sent the probe asks for the game time and waits for the answer. The probe asks
// nothing of the example's clients' connections, whose traffic stays
// exactly what the example shows.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/frame.h"
#include "docs/example_script.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

// Bounds of every wait: for a frame that must come, for the server to
// notice a connection or take bytes, and for quiet when nothing must come.
constexpr int kFrameWaitMs = 3000;
constexpr int kServerWaitMs = 5000;
constexpr int kQuietMs = 300;

// The probe's address and name, which no example uses.
constexpr int kProbeClient = 249;
constexpr const char kProbeName[] = "~probe";

std::string documentText() {
  std::ifstream in(LOBBY_PROTOCOL_DOC, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<Example>& examples() {
  static const std::vector<Example> all = parseExamples(documentText());
  return all;
}

std::string patternText(const std::vector<int>& pattern) {
  std::string text;
  char digits[4];
  for (const int byte : pattern) {
    if (!text.empty()) text += ' ';
    if (byte < 0) {
      text += "??";
    } else {
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte & 0xff));
      text += digits;
    }
  }
  return text;
}

bool matches(const std::vector<int>& pattern, const Bytes& frame) {
  if (pattern.size() != frame.size()) return false;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (pattern[i] >= 0 && pattern[i] != frame[i]) return false;
  }
  return true;
}

// Where the bytes a client has sent so far stand: how many frames they
// complete, and whether the stream is broken by a length the server cannot
// delimit (0 takes everything that follows, 1 and 2 end the connection).
class OutgoingStream {
 public:
  // Adds sent bytes; returns the number of frames they complete.
  int add(const std::vector<int>& bytes) {
    for (const int byte : bytes) pending_.push_back(static_cast<uint8_t>(byte));
    int frames = 0;
    while (!broken_ && pending_.size() >= 2) {
      const size_t length = pending_[0] | size_t{pending_[1]} << 8;
      if (length < kFrameHeaderBytes) {
        broken_ = true;
        break;
      }
      if (pending_.size() < length) break;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
      ++frames;
    }
    return frames;
  }
  bool broken() const { return broken_; }

 private:
  Bytes pending_;
  bool broken_ = false;
};

struct Client {
  explicit Client(int number) : socket(exampleClientAddress(number)) {}
  TestClient socket;
  OutgoingStream outgoing;
  bool closedByServer = false;
};

Bytes wholeFrame(const ReceivedFrame& frame) { return frameBytes(frame.type, frame.payload); }

class ExampleRun {
 public:
  explicit ExampleRun(const Example& example) : example_(example), probe_(exampleClientAddress(kProbeClient)) {}

  void run() {
    port_ = server_.startLan(folder_.path());
    ASSERT_NE(port_, 0) << server_.output();
    ASSERT_TRUE(server_.waitForLog("New game was created General_chat"));
    startProbe();
    if (testing::Test::HasFatalFailure()) return;
    for (const ExampleStep& step : example_.steps) {
      SCOPED_TRACE("docs/protocol.md line " + std::to_string(step.line) + ": " + step.text);
      runStep(step);
      if (testing::Test::HasFatalFailure()) return;
    }
    SCOPED_TRACE("end of the example that starts on line " + std::to_string(example_.line));
    usleep(kQuietMs * 1000);
    for (auto& [number, client] : clients_) {
      if (client->socket.fd() < 0 || client->closedByServer) continue;
      expectNothing(number, *client, 0);
    }
  }

 private:
  void runStep(const ExampleStep& step) {
    Client& client = clientOf(step.client);
    switch (step.kind) {
      case ExampleStep::Connect:
        connect(step.client, client);
        break;
      case ExampleStep::Send:
        send(client, step.bytes);
        break;
      case ExampleStep::Expect:
        expect(client, step.bytes);
        break;
      case ExampleStep::Nothing:
        expectNothing(step.client, client, kQuietMs);
        break;
      case ExampleStep::Close:
        close(client);
        break;
      case ExampleStep::Closed:
        expectNothing(step.client, client, 0);
        EXPECT_TRUE(client.closedByServer || client.socket.waitClosed(kFrameWaitMs))
            << "the server did not close the connection";
        client.closedByServer = true;
        break;
    }
  }

  Client& clientOf(int number) {
    auto& slot = clients_[number];
    if (!slot) slot = std::make_unique<Client>(number);
    return *slot;
  }

  // Waits until the log holds line once more than before.
  void waitForLogCount(const std::string& line, int before, const char* what) {
    for (int waited = 0; server_.countInLog(line) == before; waited += 10) {
      ASSERT_LT(waited, kServerWaitMs) << what;
      usleep(10000);
    }
  }

  void startProbe() {
    const std::string line = "New user " + probe_.address() + "\n";
    ASSERT_TRUE(probe_.connect(port_));
    waitForLogCount(line, 0, "the server made no user for the probe");
    ASSERT_TRUE(probe_.sendFrame(MsgSetName, Payload().str(kProbeName).bytes()));
    const auto reply = probe_.receiveFrame(kFrameWaitMs);
    ASSERT_TRUE(reply && reply->type == MsgSetName && reply->payload == Bytes{kStatusAccepted});
  }

  void connect(int number, Client& client) {
    const std::string line = "New user " + exampleClientAddress(number) + "\n";
    const int before = server_.countInLog(line);
    ASSERT_TRUE(client.socket.connect(port_)) << "cannot connect";
    client.outgoing = OutgoingStream();
    client.closedByServer = false;
    waitForLogCount(line, before, "the server made no user for the client");
  }

  void send(Client& client, const std::vector<int>& bytes) {
    const Bytes raw(bytes.begin(), bytes.end());
    ASSERT_TRUE(client.socket.send(raw)) << "send failed";
    const int frames = client.outgoing.add(bytes);
    if (!client.outgoing.broken()) waitUntilHandled(client, frames);
  }

  // Returns once the server has handled the client's last `frames` frames.
  void waitUntilHandled(Client& client, int frames) {
    for (int waited = 0;; waited += 2) {
      int unacknowledged = 0;
      if (::ioctl(client.socket.fd(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) break;
      ASSERT_LT(waited, kServerWaitMs) << "the server does not take the client's bytes";
      usleep(2000);
    }
    for (int i = 0; i < frames; ++i) {
      const Bytes marker = {'s', 'y', 'n', 'c', static_cast<uint8_t>(++probeRequests_)};
      ASSERT_TRUE(probe_.sendFrame(MsgGameTime, marker));
      for (;;) {
        auto frame = probe_.receiveFrame(kFrameWaitMs);
        ASSERT_TRUE(frame.has_value()) << "the probe got no answer";
        if (frame->type == MsgGameTime && frame->payload.size() == marker.size() + 4 &&
            std::equal(marker.begin(), marker.end(), frame->payload.begin())) {
          break;
        }
      }
    }
  }

  void expect(Client& client, const std::vector<int>& pattern) {
    auto next = client.socket.receiveFrame(kFrameWaitMs);
    ASSERT_TRUE(next.has_value()) << "no frame came; expected " << patternText(pattern);
    const Bytes frame = wholeFrame(*next);
    EXPECT_TRUE(matches(pattern, frame)) << "expected " << patternText(pattern) << "\n     got " << hexText(frame);
  }

  void expectNothing(int number, Client& client, int quietMs) {
    while (auto frame = client.socket.receiveFrame(quietMs)) {
      ADD_FAILURE() << "C" << number << " received a frame the example does not show: " << hexText(wholeFrame(*frame));
    }
  }

  void close(Client& client) {
    const std::string line = "<" + client.socket.address() + "> lost connection";
    const int before = server_.countInLog(line);
    client.socket.close();
    waitForLogCount(line, before, "the server did not notice the closed connection");
  }

  const Example& example_;
  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  TestClient probe_;
  int probeRequests_ = 0;
  std::map<int, std::unique_ptr<Client>> clients_;
};

TEST(ProtocolDocument, HasExamplesThatParse) {
  ASSERT_FALSE(documentText().empty()) << "cannot read " << LOBBY_PROTOCOL_DOC;
  ASSERT_FALSE(examples().empty());
  std::map<std::string, int> names;
  for (const Example& example : examples()) {
    EXPECT_EQ(example.error, "") << example.name;
    EXPECT_FALSE(example.steps.empty()) << example.name;
    EXPECT_EQ(names[example.name]++, 0) << "two examples are named " << example.name;
    for (const ExampleStep& step : example.steps) {
      EXPECT_NE(step.client, kProbeClient) << "C" << kProbeClient << " is the test's probe";
    }
  }
}

class ProtocolExample : public testing::TestWithParam<Example> {};

TEST_P(ProtocolExample, RunsAgainstTheServer) {
  const Example& example = GetParam();
  ASSERT_EQ(example.error, "");
  ExampleRun(example).run();
}

std::string exampleName(const testing::TestParamInfo<Example>& info) {
  std::string name;
  for (const char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name.empty() ? "line" + std::to_string(info.param.line) : name;
}

INSTANTIATE_TEST_SUITE_P(Docs, ProtocolExample, testing::ValuesIn(examples()), exampleName);

}  // namespace

// gtest prints a failing parameter with this: the example's name and line.
void PrintTo(const Example& example, std::ostream* out) {
  *out << example.name << " (docs/protocol.md line " << example.line << ")";
}
