// ini_fuzzer: IniFile::load on any file content, and load, save, load
// giving the same document.
//
// What the round trip can keep: save() writes each value followed by a line
// end, and load() takes a carriage return right before a line feed as part
// of that line end (files written on the reference platform end lines with
// CR LF). So a value that ends with a carriage return, which load() gives
// for a last line "k=v\r" without a line feed or for a line "k=v\r\r", is
// written as a line that reads back without it, and such a line may even
// read back as something else: "[a=b]\r" is an entry, "[a=b]" a header. The
// format has no escape for that and none is added, since normal files never
// hold such values; the round trip is checked for every other document.
//
// Everything else that load() can produce is written back as it was read:
// section names are never empty and come from lines "[...]" (a "]" inside
// is kept), keys hold no "=" and never start a comment or a header line that
// load() would take for something else.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/ini_file.h"

namespace {

// A folder of this process for the file under test; on a memory file system
// where there is one, since save() syncs the file it writes.
const std::string& workFile() {
  static const std::string path = [] {
    struct stat folder;
    std::string pattern = stat("/dev/shm", &folder) == 0 ? "/dev/shm/ini_fuzzer.XXXXXX" : "/tmp/ini_fuzzer.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern + "/zor.ini";
  }();
  return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// The document has no value that save() cannot write (see above).
bool representable(const std::vector<IniSection>& sections) {
  for (const IniSection& section : sections) {
    for (const IniEntry& entry : section.entries) {
      if (!entry.value.empty() && entry.value.back() == '\r') return false;
    }
  }
  return true;
}

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ini_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = workFile();
  writeFile(path, data, size);

  IniFile first;
  first.setFileName(path);
  check(first.load(0), "the file was not read");
  for (const IniSection& section : first.sections()) check(!section.name.empty(), "a section has no name");

  check(first.save(), "the document was not saved");
  IniFile second;
  second.setFileName(path);
  check(second.load(0), "the saved file was not read");
  if (representable(first.sections())) {
    check(second.sections() == first.sections(), "load, save, load changed the document");
  }

  // The saved file starts with a header, so the limit 1 keeps that header
  // alone.
  IniFile limited;
  limited.setFileName(path);
  check(limited.load(1), "the saved file was not read again");
  check(limited.sectionCount() <= 1 && (limited.sectionCount() == 0 || limited.sections()[0].entries.empty()),
        "load(1) kept more than one line");
  return 0;
}
