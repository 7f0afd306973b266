// NetFixture: a network manager of the test's own, started, with its log in
// a temporary folder that the fixture removes again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net_manager.h"

class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the listener on a port the kernel chooses, accepting.
  void openServer(int maxConnections = NetManager::kDefaultMaxConnections);

  // The server's socket of the open connection from 127.0.0.octet, or -1.
  int openSocketFrom(int octet) const;

  // Log lines without their time stamp, e.g. "net w Only one connection per ip".
  std::vector<std::string> logLines() const;
  int countLines(const std::string& text) const;

  std::filesystem::path folder_;
  NetManager net_;
};
