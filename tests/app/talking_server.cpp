// The talking server's clients and the reading of numbered lines.
#include "app/talking_server.h"

#include <cstdlib>
#include <numeric>

#include "common/frame.h"

bool TalkingServer::start() {
  // Its clients stand for many and send as fast as they can: every report
  // must be logged at once, so the limits on log lines and frames per
  // client are off.
  folder_.write("lobby.ini",
                "[Limits]\nLogLinesPer10s=0\nLogBytesPer10s=0\nLogTotalBytesPer10s=0\nFramesPerSecond=0\n");
  port_ = server_.startLan(folder_.path());
  return port_ != 0 && server_.waitForLog("New game was created General_chat");
}

TestClient* TalkingServer::named(int octet, const std::string& name) {
  auto& client = clients_.emplace_back(std::make_unique<TestClient>("127.0.0." + std::to_string(octet)));
  if (!client->connect(port_) || !client->sendFrame(MsgSetName, Payload().str(name).bytes())) return nullptr;
  const auto answer = client->receiveFrame();
  if (!answer || answer->type != MsgSetName || answer->payload != Bytes{kStatusAccepted}) return nullptr;
  client->receiveAll(100);  // the "joined" notices
  return client.get();
}

bool TalkingServer::sendReports(TestClient& client, int first, int last) {
  Bytes burst;
  for (int n = first; n <= last; ++n) {
    const Bytes frame = frameBytes(MsgTimeReport, Payload().i32(n).bytes());
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  return client.send(burst);
}

bool TalkingServer::waitForReport(int n, int timeoutMs) const {
  return server_.waitForLog("Rec " + std::to_string(n) + ",", timeoutMs);
}

bool TalkingServer::gameTimeAnswered(TestClient& client, int timeoutMs) {
  if (!client.sendFrame(MsgGameTime)) return false;
  for (;;) {
    const auto frame = client.receiveFrame(timeoutMs);
    if (!frame) return false;
    if (frame->type == MsgGameTime) return true;
  }
}

std::vector<int> reportNumbers(const std::string& text) {
  static const std::string kMark = ", Rec ";
  std::vector<int> numbers;
  for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + 1)) {
    numbers.push_back(std::atoi(text.c_str() + at + kMark.size()));
  }
  return numbers;
}

std::vector<int> numbersUpTo(int count) {
  std::vector<int> numbers(static_cast<size_t>(count));
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}
