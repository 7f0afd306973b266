// IniFile: one INI-style text file held in memory as an ordered list of
// named sections, each an ordered list of key=value entries.
//
// Each use makes its own short-lived IniFile: set the file name, load, look
// up, maybe change and save, then drop it; nothing is kept between uses, so
// every use sees what is on disk now. The object owns its sections and
// entries; it has no lock and belongs to one thread.
//
// Names, keys and values are byte strings compared exactly (case matters,
// nothing is trimmed or unquoted). Duplicate sections and keys are kept;
// every lookup and change uses the first match. All lookups are linear scans
// in document order, which suits a file of a few dozen entries.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct IniEntry {
  std::string key;
  std::string value;

  bool operator==(const IniEntry&) const = default;
};

struct IniSection {
  std::string name;
  std::vector<IniEntry> entries;

  bool operator==(const IniSection&) const = default;
};

class IniFile {
 public:
  // zor.ini has six sections; this many fit without a reallocation.
  static constexpr size_t kReservedSections = 20;
  // Room reserved once for the line buffer of load(); longer lines are
  // still read whole.
  static constexpr size_t kReservedLineChars = 255;

  IniFile();
  virtual ~IniFile() = default;

  void setFileName(std::string fileName) { fileName_ = std::move(fileName); }
  std::string getFileName() const { return fileName_; }

  // Replaces the document with the content of the file. Per line, after the
  // line feed and a carriage return before it are cut off: empty lines and
  // lines starting with ";" are skipped; "[name]" starts a section; a line
  // with "=" is an entry split at its first "="; anything else is skipped.
  // Entries outside a section with a non-empty name are dropped. Headers
  // and entries count as lines; reading stops once maxLines of them were
  // taken (0: no limit). False, with the document unchanged, when the file
  // cannot be opened; a read error part-way keeps what was read.
  bool load(unsigned maxLines);

  // Writes the document in normal form ("[name]", then "key=value" per
  // entry, then an empty line after every section) to a temporary file in
  // the same folder and renames it over the file, so the file always holds
  // either its old content or the whole new one. On any failure the old
  // file stays as it was, the temporary file is removed and the result is
  // false. Costs one fsync.
  bool save() const;

  // The value of the first matching entry of the first matching section;
  // empty when either is missing.
  std::string getValue(const std::string& section, const std::string& key) const;

  // Changes the first matching entry's value. A missing entry, or a missing
  // section with that one entry, is appended only when create is set;
  // otherwise the result is false and nothing changes.
  bool setValue(const std::string& section, const std::string& key, const std::string& value,
                bool create);

  size_t sectionCount() const { return sections_.size(); }
  const std::vector<IniSection>& sections() const { return sections_; }

 private:
  std::string fileName_;
  std::vector<IniSection> sections_;
};
