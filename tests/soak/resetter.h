// Resetter: a chaos client whose sessions end abruptly and who comes back
// from the same address. A session makes a few valid requests (it may
// create or join chaos games), then ends with a reset (RST), a normal close
// or a disconnect message. Most come back within seconds, inside the
// server's 30 s grace time; some only after it, while the load still runs.
// The server never ends a resetter's session itself.
#pragma once

#include <string>

#include "soak/chaos_requests.h"
#include "soak/soak_client.h"

class Resetter : public SoakClient {
 public:
  Resetter(SoakContext& context, int number, std::string address, ChaosDirectory& directory, int64_t enterAtMs);

 protected:
  void act(int64_t now) override;
  void onFrame(const ReceivedFrame& frame) override;
  void onSession(bool accepted) override;
  void onEnded() override;

 private:
  void endSession(int64_t now);

  ChaosRequests requests_;
  ChaosDirectory& directory_;
  std::string own_;
  int actionsLeft_ = 0;
  bool saidGoodbye_ = false;  // a disconnect message was sent: the close is owed
  bool away_ = false;
  bool longAway_ = false;
  int sessions_ = 0;
};
