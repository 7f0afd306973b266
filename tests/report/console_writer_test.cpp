// The console writer on real pipes: order, the bound of its queue, the
// count of dropped lines once the reader reads again, and a console that
// goes away.
#include "report/console_writer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "pipe_console.h"

namespace {

using namespace std::chrono_literals;

std::string numberedLine(int i) { return "line " + std::to_string(i) + "\n"; }

TEST(ConsoleWriter, LinesReachTheConsoleInOrder) {
  PipeConsole pipe;
  ConsoleWriter writer(pipe.writeEnd());
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(writer.write(numberedLine(i)));
    expected += numberedLine(i);
  }
  EXPECT_EQ(pipe.readAtLeast(expected.size()), expected);
  EXPECT_TRUE(writer.drain(2s));
  EXPECT_EQ(writer.takeDroppedCount(), 0u);
}

// Nobody reads: the caller is never held up, what is beyond the bound is
// dropped and counted, and the count is handed over once the reader has
// taken everything.
TEST(ConsoleWriter, StalledConsoleDropsBeyondTheBoundAndCountsOnceCaughtUp) {
  PipeConsole pipe;
  ConsoleWriter writer(pipe.writeEnd());
  const std::string line(100, 'x');
  const std::string last = std::string(99, 'y') + "\n";
  const size_t total = 2 * (ConsoleWriter::kQueueBytes + PipeConsole::kCapacityBytes) / line.size();
  size_t accepted = 0;
  for (size_t i = 0; i < total; ++i) accepted += writer.write(line) ? 1 : 0;
  const size_t dropped = total - accepted;
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(accepted * line.size(), ConsoleWriter::kQueueBytes + PipeConsole::kCapacityBytes);
  EXPECT_EQ(writer.takeDroppedCount(), 0u) << "the console has not caught up yet";

  const std::string received = pipe.readAtLeast(accepted * line.size());
  EXPECT_EQ(received.size(), accepted * line.size());
  ASSERT_TRUE(writer.drain(2s));
  EXPECT_EQ(writer.takeDroppedCount(), dropped);
  EXPECT_EQ(writer.takeDroppedCount(), 0u) << "handed over once";
  EXPECT_TRUE(writer.write(last)) << "room again";
  EXPECT_EQ(pipe.readAtLeast(last.size()), last);
}

TEST(ConsoleWriter, ClosedConsoleIsGivenUpOnce) {
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    bool closeReader;  // EPIPE; otherwise a descriptor that is not open: EBADF
  };
  for (const Case& c : {Case{"EPIPE", true}, Case{"EBADF", false}}) {
    PipeConsole pipe;
    const int fd = c.closeReader ? pipe.writeEnd() : -1;
    if (c.closeReader) pipe.closeReadEnd();
    ConsoleWriter writer(fd);
    writer.write("lost\n");
    EXPECT_TRUE(writer.drain(2s)) << c.name;
    EXPECT_TRUE(writer.closed()) << c.name;
    EXPECT_TRUE(writer.takeClosedNotice()) << c.name;
    EXPECT_FALSE(writer.takeClosedNotice()) << c.name;
    EXPECT_FALSE(writer.write("later\n")) << c.name;
    EXPECT_EQ(writer.takeDroppedCount(), 0u) << "text after the close is not counted";
  }
}

// A writer stuck on a console that never drains is left behind at the end;
// the destructor returns, and the thread ends once the console goes.
TEST(ConsoleWriter, DestructionDoesNotWaitForAStalledConsole) {
  ::signal(SIGPIPE, SIG_IGN);
  PipeConsole pipe;
  {
    ConsoleWriter writer(pipe.writeEnd());
    const std::string chunk(4096, 'z');
    for (size_t sent = 0; sent < 2 * PipeConsole::kCapacityBytes; sent += chunk.size()) writer.write(chunk);
    EXPECT_FALSE(writer.drain(200ms));
  }
  pipe.leaveWriteEndOpen();
  pipe.closeReadEnd();
}

}  // namespace
