// A server that cannot open its listener must not run: the real binary,
// told to listen on a port another socket holds, logs why and ends.
#include <gtest/gtest.h>

#include <string>

#include "support/occupied_port.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

class ListenerFailure : public ::testing::Test {
 protected:
  // Starts the server on the taken port, in LAN mode.
  bool start() {
    return busy_.port() != 0 && server_.start(folder_.path(), {"LAN", "16", "my_serv", port_, "EU"});
  }

  OccupiedPort busy_;
  const std::string port_ = std::to_string(busy_.port());
  TempFolder folder_;
  ServerProcess server_;
};

TEST_F(ListenerFailure, PortInUseEndsTheServerWithStatusOne) {
  ASSERT_TRUE(start());
  EXPECT_EQ(server_.waitExit(), 1) << server_.output();

  const std::string log = folder_.read("zorserver.log");
  const size_t cause = log.find("net E Could not set socket property (setsockopt)\n");
  const size_t fatal = log.find("net F Can not listen at port " + port_ + "\n");
  ASSERT_NE(cause, std::string::npos) << log;
  ASSERT_NE(fatal, std::string::npos) << log;
  EXPECT_LT(cause, fatal) << log;
  EXPECT_EQ(log.find("Listener at port"), std::string::npos) << log;
  EXPECT_EQ(log.find("New game was created"), std::string::npos) << "no lobby is made\n" << log;
  EXPECT_NE(server_.output().find("Can not listen at port " + port_), std::string::npos)
      << "a Fatal line reaches the console\n" << server_.output();
}

// Nobody is there to press Enter when standard input is not a terminal:
// with an input that stays open and silent, as in "sleep 8 | lobby-server
// ...", the Fatal line still ends the server at once, with no prompt.
TEST_F(ListenerFailure, PortInUseEndsAtOnceWhenInputIsAnOpenPipe) {
  server_.keepInputOpen();
  ASSERT_TRUE(start());
  EXPECT_EQ(server_.waitExit(), 1) << "still waiting for Enter on a pipe\n" << server_.output();
  EXPECT_NE(folder_.read("zorserver.log").find("net F Can not listen at port " + port_ + "\n"), std::string::npos)
      << folder_.read("zorserver.log");
  EXPECT_EQ(server_.output().find("Press enter"), std::string::npos) << server_.output();
}

}  // namespace
