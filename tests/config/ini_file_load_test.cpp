/*
 * Pins down how IniFile turns text into an ordered list of sections and entries, and how lookups
 * and changes act on that list. loaded() puts a text through a real file and returns the document,
 * whose sections() the table-driven tests compare with an expected list. Order, duplicates and
 * blanks all count in that comparison, because the document keeps them. Changes are checked in
 * memory only; nothing here saves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/default_ini_file.h"
#include "config/ini_file.h"
#include "support/temp_folder.h"

namespace {

using Sections = std::vector<IniSection>;

// Loads content from a real file in a fresh folder.
IniFile loaded(const std::string& content, unsigned maxLines = 0) {
  // The folder object ends with this call, so callers work on the document in memory and not
  // through its file name.
  TempFolder folder;
  folder.write("zor.ini", content);
  IniFile ini;
  ini.setFileName((folder.path() / "zor.ini").string());
  // An ASSERT macro returns without a value and would not compile in a function that returns a
  // document.
  EXPECT_TRUE(ini.load(maxLines));
  return ini;
}

struct LoadCase {
  const char* what;
  std::string content;
  Sections expected;
};

// A header counts only when ] ends the line, so "[T] " is a line without = and b=2 still goes to
// S. An empty header, in contrast, does end the previous section: entries below it are lost until
// the next named one. Only the first = splits, so k=a=b gives the key k and the value "a=b".
TEST(IniFileLoad, FileContentBecomesSectionsAndEntries) {
  const std::vector<LoadCase> cases = {
      {"empty file", "", {}},
      {"entries before the first header are dropped", "a=1\n[S]\nb=2\n", {{"S", {{"b", "2"}}}}},
      {"comments, empty lines and lines without = are skipped",
       ";c\n\n[S]\n;x=1\nplain\n[\n]\nk=v\n",
       {{"S", {{"k", "v"}}}}},
      {"a blank after ] makes no header; entries stay in the previous section",
       "[S]\na=1\n[T] \nb=2\n",
       {{"S", {{"a", "1"}, {"b", "2"}}}}},
      {"blanks belong to what they stand in", "[S]\n [T]\nk = v\n[ U ]\n",
       {{"S", {{"k ", " v"}}}, {" U ", {}}}},
      {"the first = splits; key or value may be empty", "[S]\nk=\n=v\nk=a=b\n",
       {{"S", {{"k", ""}, {"", "v"}, {"k", "a=b"}}}}},
      {"duplicate sections are kept", "[S]\na=1\n[S]\nb=2\n",
       {{"S", {{"a", "1"}}}, {"S", {{"b", "2"}}}}},
      {"entries under an empty header are dropped", "[S]\na=1\n[]\nb=2\n[T]\nc=3\n",
       {{"S", {{"a", "1"}}}, {"T", {{"c", "3"}}}}},
      {"sections without entries are kept", "[S]\n[T]\n", {{"S", {}}, {"T", {}}}},
      {"the last line needs no line feed", "[S]\nk=v", {{"S", {{"k", "v"}}}}},
      {"a carriage return stays unless it ends a line", "[S]\nk=a\rb\r\n",
       {{"S", {{"k", "a\rb"}}}}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loaded(c.content).sections(), c.expected);
  }
}

TEST(IniFileLoad, CarriageReturnLineEndsLoadLikeLineFeeds) {
  std::string crlf;
  for (char c : defaultIniText()) {
    crlf += c == '\n' ? "\r\n" : std::string(1, c);
  }
  const IniFile expected = loaded(std::string(defaultIniText()));
  EXPECT_EQ(loaded(crlf).sections(), expected.sections());
  // Guards the comparison above: two empty documents would be equal as well.
  EXPECT_EQ(expected.sectionCount(), 6u);
}

struct MaxLinesCase {
  std::string content;
  unsigned maxLines;
  Sections expected;
};

// The file has eight lines, but only five count: two headers and three entries. A limit of 3
// therefore reaches b=2 on the sixth line, and 0 means no limit. In the last case a=1 uses up one
// of the two although it is dropped for lack of a section.
TEST(IniFileLoad, MaxLinesCountsOnlyHeadersAndEntries) {
  const std::string file = "[S]\na=1\n;c\n\nplain\nb=2\n[T]\nc=3\n";
  const std::vector<MaxLinesCase> cases = {
      {file, 1, {{"S", {}}}},
      {file, 2, {{"S", {{"a", "1"}}}}},
      {file, 3, {{"S", {{"a", "1"}, {"b", "2"}}}}},
      {file, 4, {{"S", {{"a", "1"}, {"b", "2"}}}, {"T", {}}}},
      {file, 0, {{"S", {{"a", "1"}, {"b", "2"}}}, {"T", {{"c", "3"}}}}},
      {"a=1\n[S]\nb=2\n", 2, {{"S", {}}}},
  };
  for (const MaxLinesCase& c : cases) {
    SCOPED_TRACE(c.maxLines);
    EXPECT_EQ(loaded(c.content, c.maxLines).sections(), c.expected);
  }
}

TEST(IniFileLoad, MissingFileFailsAndKeepsTheDocument) {
  TempFolder folder;
  folder.write("zor.ini", "[S]\nk=v\n");
  IniFile ini;
  ini.setFileName((folder.path() / "zor.ini").string());
  ASSERT_TRUE(ini.load(0));
  // A new name alone does not touch the sections, and the failed load leaves them too. The
  // document then holds the old content under the new name.
  ini.setFileName((folder.path() / "other.ini").string());
  EXPECT_FALSE(ini.load(0));
  EXPECT_EQ(ini.sections(), (Sections{{"S", {{"k", "v"}}}}));
  EXPECT_EQ(ini.getFileName(), (folder.path() / "other.ini").string());
}

TEST(IniFileLookup, FirstMatchExactCaseOrEmpty) {
  const IniFile ini = loaded("[NetSetup]\nRefHost=a\nRefHost=b\nEmpty=\n[NetSetup]\nOther=c\n");
  EXPECT_EQ(ini.getValue("NetSetup", "RefHost"), "a");
  EXPECT_EQ(ini.getValue("netsetup", "RefHost"), "");
  EXPECT_EQ(ini.getValue("NetSetup", "refhost"), "");
  // The lookup stops at the first section of that name, even when a later one has the key.
  EXPECT_EQ(ini.getValue("NetSetup", "Other"), "");
  // An empty value and a missing key give the same answer, so a caller cannot tell them apart by
  // getValue.
  EXPECT_EQ(ini.getValue("NetSetup", "Empty"), "");
  EXPECT_EQ(ini.getValue("Missing", "RefHost"), "");
}

struct SetValueCase {
  const char* what;
  std::string section, key, value;
  bool create;
  // False means that nothing was changed.
  bool result;
  Sections expected;
};

// setValue searches as getValue does, in the first section of the name only. So b in the second
// [S] is not found: without create the call fails, and with create b=9 is added to the first [S],
// where a later lookup finds it before b=2.
TEST(IniFileSetValue, ChangesFirstMatchOrAddsOnlyWithCreate) {
  const std::string file = "[S]\na=1\n[S]\nb=2\n";
  const Sections unchanged = {{"S", {{"a", "1"}}}, {"S", {{"b", "2"}}}};
  const std::vector<SetValueCase> cases = {
      {"existing key, create off", "S", "a", "9", false, true,
       {{"S", {{"a", "9"}}}, {"S", {{"b", "2"}}}}},
      {"existing key, create on", "S", "a", "9", true, true,
       {{"S", {{"a", "9"}}}, {"S", {{"b", "2"}}}}},
      {"key only in the second section, create off", "S", "b", "9", false, false, unchanged},
      {"missing key, create on: end of the first section", "S", "b", "9", true, true,
       {{"S", {{"a", "1"}, {"b", "9"}}}, {"S", {{"b", "2"}}}}},
      {"missing section, create off", "T", "a", "9", false, false, unchanged},
      {"missing section, create on: new last section", "T", "a", "9", true, true,
       {{"S", {{"a", "1"}}}, {"S", {{"b", "2"}}}, {"T", {{"a", "9"}}}}},
  };
  for (const SetValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case, so that no change carries over into the next.
    IniFile ini = loaded(file);
    EXPECT_EQ(ini.setValue(c.section, c.key, c.value, c.create), c.result);
    EXPECT_EQ(ini.sections(), c.expected);
  }
}

}  // namespace
