// The admin line reader: lines cut from receives of any size, blank runs
// skipped, and the bound on a line and on the input held.
#include "admin/admin_line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Next = AdminLineReader::Next;

struct Outcome {
  std::vector<std::string> lines;
  Next last = Next::None;
};

// Feeds each receive as the console does: lines are taken until none is
// complete, and only then is more received, as much as there is room for.
Outcome feed(AdminLineReader& reader, const std::vector<std::string>& receives) {
  Outcome outcome;
  auto drain = [&] {
    std::string_view line;
    while ((outcome.last = reader.next(line)) == Next::Line) outcome.lines.emplace_back(line);
  };
  for (const std::string& bytes : receives) {
    size_t at = 0;
    while (at < bytes.size() && outcome.last == Next::None) {
      const std::span<char> room = reader.room();
      if (room.empty()) break;
      const size_t taken = std::min(room.size(), bytes.size() - at);
      std::memcpy(room.data(), bytes.data() + at, taken);
      reader.commit(taken);
      at += taken;
      EXPECT_LE(reader.unreadBytes(), AdminLineReader::kCapacityBytes);
      drain();
    }
  }
  return outcome;
}

TEST(AdminLineReader, CutsLinesAsTheyCome) {
  const std::string atBound(AdminLineReader::kMaxLineBytes, 'x');
  const struct {
    const char* what;
    std::vector<std::string> receives;
    std::vector<std::string> lines;
    Next last;
  } cases[] = {
      {"one line", {"status\n"}, {"status"}, Next::None},
      {"lines split across receives", {"sta", "tus\nusers", " --json\n", "ga"}, {"status", "users --json"}, Next::None},
      {"blank runs skipped", {"\n\n \t\n\r\n\r\nhelp\n\n\n  \n"}, {"help"}, Next::None},
      {"a blank run split across receives", {"\n\n  ", "\t \r", "\nhelp\n"}, {"help"}, Next::None},
      {"a carriage return before the feed stays for the parser", {"status\r\n"}, {"status\r"}, Next::None},
      {"a carriage return inside is no blank", {" \r \n\r\r\n"}, {" \r ", "\r\r"}, Next::None},
      {"a line at the bound", {atBound + "\n" + "help\n"}, {atBound, "help"}, Next::None},
      {"a line at the bound split", {atBound.substr(0, 4000), atBound.substr(4000) + "\n"}, {atBound}, Next::None},
      {"an unfinished line at the bound waits", {"help\n" + atBound}, {"help"}, Next::None},
      {"an unfinished line over it", {"help\n" + atBound, "x"}, {"help"}, Next::TooLong},
      {"a finished line over it", {atBound + "x\nstatus\n"}, {}, Next::TooLong},
      {"blanks without a feed over it", {std::string(AdminLineReader::kMaxLineBytes + 1, ' ')}, {}, Next::TooLong},
      {"a blank line over it", {"help\n" + std::string(AdminLineReader::kMaxLineBytes + 1, ' ') + "\nstatus\n"},
       {"help"}, Next::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AdminLineReader reader;
    const Outcome outcome = feed(reader, c.receives);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(outcome.last, c.last);
  }
}

// Many megabytes of blank lines, then a command: the input held stays
// within the capacity and the command comes out.
TEST(AdminLineReader, LongBlankRunThenACommand) {
  AdminLineReader reader;
  const std::string blanks(1 << 20, '\n');
  const Outcome outcome = feed(reader, {blanks, blanks, " \r\n\t\n", blanks, "status\n"});
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"status"});
  EXPECT_EQ(outcome.last, Next::None);
  EXPECT_EQ(reader.unreadBytes(), 0u);
}

// A stream of many lines through receives of an odd size: every line comes
// out once and whole, lines cut at the buffer's end included.
TEST(AdminLineReader, EveryLineOfALongStreamComesOutWhole) {
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 30000; ++i) {
    expected.push_back("say " + std::string(static_cast<size_t>(i % 97), 'a') + std::to_string(i));
    stream += expected.back() + (i % 3 == 0 ? "\n\n" : "\n");
  }
  std::vector<std::string> receives;
  constexpr size_t kOddBytes = 7001;
  for (size_t at = 0; at < stream.size(); at += kOddBytes) receives.push_back(stream.substr(at, kOddBytes));
  AdminLineReader reader;
  const Outcome outcome = feed(reader, receives);
  EXPECT_EQ(outcome.lines, expected);
  EXPECT_EQ(outcome.last, Next::None);
}

}  // namespace
