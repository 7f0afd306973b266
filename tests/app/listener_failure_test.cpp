// A server that cannot open its listener must not run: the real binary,
// told to listen on a port another socket holds, logs why and ends.
#include <gtest/gtest.h>

#include <string>

#include "support/occupied_port.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

TEST(ListenerFailure, PortInUseEndsTheServerWithStatusOne) {
  OccupiedPort busy;
  ASSERT_NE(busy.port(), 0);
  const std::string port = std::to_string(busy.port());
  TempFolder folder;
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {"LAN", "16", "my_serv", port, "EU"}));
  EXPECT_EQ(server.waitExit(), 1) << server.output();

  const std::string log = folder.read("zorserver.log");
  const size_t cause = log.find("net E Could not set socket property (setsockopt)\n");
  const size_t fatal = log.find("net F Can not listen at port " + port + "\n");
  ASSERT_NE(cause, std::string::npos) << log;
  ASSERT_NE(fatal, std::string::npos) << log;
  EXPECT_LT(cause, fatal) << log;
  EXPECT_EQ(log.find("Listener at port"), std::string::npos) << log;
  EXPECT_EQ(log.find("New game was created"), std::string::npos) << "no lobby is made\n" << log;
  EXPECT_NE(server.output().find("Can not listen at port " + port), std::string::npos)
      << "a Fatal line reaches the console\n" << server.output();
}

}  // namespace
