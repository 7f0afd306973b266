#include "config/default_ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/ini_file.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Sends standard output to a file in the folder while action runs and
// returns what was printed.
std::string printedBy(const TempFolder& folder, const std::function<void()>& action) {
  const std::string file = (folder.path() / "stdout").string();
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  action();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const std::string printed = folder.read("stdout");
  fs::remove(file);
  return printed;
}

class DefaultIniFile : public ::testing::Test {
 protected:
  std::string path() const { return (folder_.path() / "zor.ini").string(); }

  TempFolder folder_;
};

TEST_F(DefaultIniFile, MissingFileIsCreatedWithTheDefaultSections) {
  EXPECT_EQ(printedBy(folder_, [&] { createDefaultIniFile(path()); }), "Creating default ini file\n");
  EXPECT_EQ(folder_.read("zor.ini"), defaultIniText());

  IniFile ini;
  ini.setFileName(path());
  ASSERT_TRUE(ini.load(0));
  std::vector<std::pair<std::string, size_t>> shape;
  for (const IniSection& section : ini.sections()) {
    shape.emplace_back(section.name, section.entries.size());
  }
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"General", 3}, {"NetSetup", 6}, {"sounds", 4}, {"opengl", 2}, {"Keys", 18}, {"log", 13}};
  EXPECT_EQ(shape, expected);

  const std::string host = LOBBY_MASTER_LIST_HOST;
  EXPECT_EQ(ini.getValue("NetSetup", "RefHost"), host);
  EXPECT_EQ(ini.getValue("NetSetup", "RefFile"), "http://" + host + "/zor.txt");
  EXPECT_EQ(ini.getValue("NetSetup", "ScrHost"), host);
  EXPECT_EQ(ini.getValue("NetSetup", "ScrFile"), "http://" + host + "/cgi-bin/zor.pl");
  EXPECT_EQ(ini.getValue("NetSetup", "ServerUserName"), "PLAYER");
  EXPECT_EQ(ini.getValue("NetSetup", "ServerAddr"), "localhost:4077");
}

// The normal form of a save is the default text plus the empty line after
// the last section: so the text has no blanks, comments or stray lines, one
// empty line between sections and none at its end.
TEST_F(DefaultIniFile, TextIsNormalFormWithoutTheFinalEmptyLine) {
  folder_.write("zor.ini", std::string(defaultIniText()));
  IniFile ini;
  ini.setFileName(path());
  ASSERT_TRUE(ini.load(0));
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(folder_.read("zor.ini"), std::string(defaultIniText()) + "\n");
}

TEST_F(DefaultIniFile, ExistingFileIsLeftByteForByte) {
  for (const std::string content : {"", "junk\r\nno section\n", "[NetSetup]\nRefHost=elsewhere\n"}) {
    SCOPED_TRACE(content);
    folder_.write("zor.ini", content);
    EXPECT_EQ(printedBy(folder_, [&] { createDefaultIniFile(path()); }), "");
    EXPECT_EQ(folder_.read("zor.ini"), content);
  }
}

// zor.ini is a link into a folder that does not exist: it cannot be opened
// for reading, and creating it fails even for root.
TEST_F(DefaultIniFile, FileThatCannotBeCreatedEndsTheProcessWithStatusZero) {
  fs::create_symlink(folder_.path() / "missing" / "zor.ini", folder_.path() / "zor.ini");
  const std::string printedFile = (folder_.path() / "printed").string();
  EXPECT_EXIT(
      {
        const int fd = open(printedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        if (chdir(folder_.path().c_str()) == 0) {
          createDefaultIniFile();
        }
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(folder_.read("printed"), "Creating default ini file\nCould not create default ini file(zor.ini):\n" +
                                         std::string(defaultIniText()));
}

}  // namespace
