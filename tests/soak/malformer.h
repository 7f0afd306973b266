// Malformer: a chaos client that sends what no good client sends: unknown
// message types, truncated payloads, a length field of 0, names of 255
// bytes with control bytes, frames whose length field is 1 or 2, and frames
// announced 65535 bytes long that never complete. It mixes in valid
// requests, and reconnects after each session.
//
// Of all that, only a length field of 1 or 2 makes the server end the
// session; such a frame is sent first thing after the name's answer, when
// nothing else of the client's waits in the server's input, so every one
// of them must end its session (counted), and no other session may end
// from the server's side.
#pragma once

#include <string>

#include "soak/chaos_requests.h"
#include "soak/soak_client.h"

class Malformer : public SoakClient {
 public:
  Malformer(SoakContext& context, int number, std::string address, ChaosDirectory& directory, int64_t enterAtMs);

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  void comeBackLater();
  void burstStep();

  ChaosRequests requests_;
  std::string own_;
  bool away_ = true;
  int stepsLeft_ = 0;
  bool endless_ = false;        // a never-ending frame was sent
  int64_t corruptSentAt_ = 0;   // 0: no corrupt frame waits for its close
  int sessions_ = 0;
};
