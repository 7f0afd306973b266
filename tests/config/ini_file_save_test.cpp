/*
 * Checks what IniFile::save leaves on disk when it succeeds and when it fails. Every test works in
 * the fixture's own temporary folder, and listing that folder reveals a temporary file left
 * behind. After a success the file holds the document in normal form with the old permission bits,
 * and a link still leads to the replaced target. After a failure save returns false and what stood
 * there before is still there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class IniFileSave : public ::testing::Test {
 protected:
  std::string path() const { return (folder_.path() / "zor.ini").string(); }

  // The folder is a member and outlives the returned document, so a test can save back to the same
  // path.
  IniFile loadedFrom(const std::string& content) {
    folder_.write("zor.ini", content);
    IniFile ini;
    ini.setFileName(path());
    EXPECT_TRUE(ini.load(0));
    return ini;
  }

  // Directory order is unspecified, so compare the result only with lists of at most one name, or
  // sort it first.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempFolder folder_;
};

TEST_F(IniFileSave, WritesNormalFormAndDropsWhatLoadSkipped) {
  IniFile ini = loadedFrom(";top\r\nlost=1\r\n[A]\r\nk = v\r\n\r\n; note\r\n[B]\r\n[A]\r\nx=\r\n");
  ASSERT_TRUE(ini.setValue("B", "new", "1", true));
  ASSERT_TRUE(ini.save());
  // The entry before the first header, the comments and the carriage returns are gone, and one
  // empty line follows each section. The blanks in "k = v" stay because they belong to key and
  // value, and the second [A] is not merged into the first.
  EXPECT_EQ(folder_.read("zor.ini"), "[A]\nk = v\n\n[B]\nnew=1\n\n[A]\nx=\n\n");
  EXPECT_EQ(folderNames(), std::vector<std::string>{"zor.ini"});
}

TEST_F(IniFileSave, LoadSaveLoadKeepsTheDocument) {
  IniFile first = loadedFrom("[S]\na=1\n=v\nk=a=b\n[S]\n[T]\nb=2");
  ASSERT_TRUE(first.save());
  const std::string saved = folder_.read("zor.ini");
  IniFile second;
  second.setFileName(path());
  ASSERT_TRUE(second.load(0));
  EXPECT_EQ(second.sections(), first.sections());
  ASSERT_TRUE(second.save());
  // Normal form is stable: the first save changes the text by adding empty lines and the final
  // line feed, the second must change nothing.
  EXPECT_EQ(folder_.read("zor.ini"), saved);
}

TEST_F(IniFileSave, KeepsThePermissionBitsOfTheOldFile) {
  IniFile ini = loadedFrom("[S]\na=1\n");
  // Changed after the load, so save has to take the mode from the file as it is on disk at that
  // moment.
  ASSERT_EQ(chmod(path().c_str(), 0640), 0);
  ASSERT_TRUE(ini.save());
  struct stat saved;
  ASSERT_EQ(stat(path().c_str(), &saved), 0);
  EXPECT_EQ(saved.st_mode & 07777, 0640u);
}

// The write itself fails part-way: a file size limit holds even for root,
// whom permission bits would not stop. SIGXFSZ is ignored so the write
// returns EFBIG instead of ending the process.
TEST_F(IniFileSave, ALinkStaysALinkAndItsTargetIsReplaced) {
  fs::create_directory(folder_.path() / "client");
  folder_.write("client/zor.ini", "[NetSetup]\nScrHost=\n");
  // A rename onto the link's own path would replace the link and leave the file in client
  // unchanged, so save has to work on the target.
  fs::create_symlink(folder_.path() / "client" / "zor.ini", path());
  IniFile ini;
  ini.setFileName(path());
  ASSERT_TRUE(ini.load(0));
  ini.setValue("NetSetup", "ScrHost", "localhost", true);
  ASSERT_TRUE(ini.save());
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(folder_.read("client/zor.ini"), "[NetSetup]\nScrHost=localhost\n\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() / "client"), fs::directory_iterator()), 1)
      << "no temporary file is left beside the target";
}

TEST_F(IniFileSave, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string old = "[S]\na=1\n";
  IniFile ini = loadedFrom(old);
  ASSERT_TRUE(ini.setValue("S", "long", std::string(4096, 'x'), true));

  constexpr rlim_t kLimitBytes = 64;
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
  // limit, but could not undo a lowered hard limit.
  small.rlim_cur = kLimitBytes;
  const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is checked only after the restore below: limit and signal handler apply to the
  // whole process, and an early return would leave them set for later tests.
  const bool result = ini.save();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(result);
  EXPECT_EQ(folder_.read("zor.ini"), old);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"zor.ini"});
}

// Everything is written, but the rename cannot put it in place.
TEST_F(IniFileSave, FailedRenameLeavesTheTargetAndNoTemporary) {
  // A directory at the target name makes the rename fail, since a file cannot replace a directory.
  fs::create_directory(folder_.path() / "zor.ini");
  IniFile ini;
  ini.setFileName(path());
  // Nothing was loaded, so create has to build the section in an empty document.
  ASSERT_TRUE(ini.setValue("S", "a", "1", true));
  EXPECT_FALSE(ini.save());
  EXPECT_TRUE(fs::is_directory(folder_.path() / "zor.ini"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"zor.ini"});
}

TEST_F(IniFileSave, FolderThatDoesNotExistFails) {
  IniFile ini;
  ini.setFileName((folder_.path() / "missing" / "zor.ini").string());
  ASSERT_TRUE(ini.setValue("S", "a", "1", true));
  EXPECT_FALSE(ini.save());
  // save does not create the missing parent folder.
  EXPECT_TRUE(folderNames().empty());
}

}  // namespace
