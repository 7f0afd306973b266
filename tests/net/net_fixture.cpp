/*
 * Prepares a temporary folder, a log file and a started manager for a test, opens a listener on
 * request, and answers questions from the connection table and the log.
 */
#include "net/net_fixture.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include "report/report_manager.h"
#include "support/log_lines.h"

void NetFixture::SetUp() {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char folder[] = "/tmp/net_tests.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  folder_ = folder;
  openLogFile((folder_ / "zorserver.log").c_str());
  ASSERT_TRUE(net_.startNetwork());
}

void NetFixture::TearDown() { std::filesystem::remove_all(folder_); }

void NetFixture::openServer(int maxConnections) {
  net_.setListenPort(0);
  net_.setMaxConnections(maxConnections);
  ASSERT_TRUE(net_.openListener());
  net_.setAccepting(true);
}

int NetFixture::openSocketFrom(int octet) const {
  for (const auto& [socket, record] : net_.connections()) {
    // A closed record can stay in the table until the purge, so it is skipped here.
    if (!record.closed && ntohl(record.address.sin_addr.s_addr) == (0x7f000000u | static_cast<uint32_t>(octet))) {
      return socket;
    }
  }
  return -1;
}

std::vector<std::string> NetFixture::logLines() const {
  // Flushed first, so that buffered lines are in the file when it is read.
  flushLogFile();
  return loggedLines(folder_ / "zorserver.log");
}

int NetFixture::countLines(const std::string& text) const { return countLogged(logLines(), text); }
