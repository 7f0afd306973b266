/*
 * Parses an INI file into ordered sections, answers lookups from memory and writes the whole
 * document back. load() collects entries in one working section and moves it to the list when the
 * next header or the end of input closes it. getValue() and setValue() both find their section
 * through firstSection(), so they agree on which duplicate counts. Changes stay in memory until
 * save() hands the full text to replaceFile().
 */
#include "config/ini_file.h"

#include <fstream>

#include "config/replace_file.h"

namespace {

// REQUIRES: line is not empty.
bool isHeader(const std::string& line) { return line.front() == '[' && line.back() == ']'; }

// The first section with that name, or null; const or not as the document.
template <typename Sections>
auto* firstSection(Sections& sections, const std::string& name) {
  // The pointer type follows the argument: a const document yields a pointer to const, so
  // getValue() cannot change what setValue() can.
  decltype(&sections.front()) found = nullptr;
  for (auto& section : sections) {
    if (section.name == name) {
      found = &section;
      break;
    }
  }
  return found;
}

}  // namespace

IniFile::IniFile() { sections_.reserve(kReservedSections); }

bool IniFile::load(unsigned maxLines) {
  std::ifstream in(fileName_);
  if (!in.is_open()) {
    return false;
  }
  // Cleared only after the open succeeded, so a failed load keeps the old document.
  sections_.clear();
  IniSection current;
  unsigned acceptedLines = 0;
  std::string line;
  line.reserve(kReservedLineChars);
  while (std::getline(in, line)) {
    // A line that ended at a line feed may carry a carriage return before it.
    if (!in.eof() && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (isHeader(line)) {
      // Entries before the first header, or under "[]", sit in a section without a name and are
      // discarded when it is replaced.
      if (!current.name.empty()) {
        sections_.push_back(std::move(current));
      }
      // A header has two different end characters, so its size is at least 2 and the subtraction
      // cannot wrap. The assignment also gives the moved-from section a fresh state.
      current = IniSection{line.substr(1, line.size() - 2), {}};
    } else {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) {
        continue;
      }
      // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
      current.entries.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
    ++acceptedLines;
    if (maxLines != 0 && acceptedLines >= maxLines) {
      break;
    }
  }
  // No header follows the last section, so it is stored here, also when maxLines ended the loop.
  if (!current.name.empty()) {
    sections_.push_back(std::move(current));
  }
  return true;
}

bool IniFile::save() const {
  std::string text;
  for (const IniSection& section : sections_) {
    text += '[' + section.name + "]\n";
    for (const IniEntry& entry : section.entries) {
      text += entry.key + '=' + entry.value + '\n';
    }
    text += '\n';
  }
  return replaceFile(fileName_, text);
}

std::string IniFile::getValue(const std::string& section, const std::string& key) const {
  const IniSection* found = firstSection(sections_, section);
  if (found == nullptr) {
    return {};
  }
  for (const IniEntry& entry : found->entries) {
    if (entry.key == key) {
      return entry.value;
    }
  }
  return {};
}

bool IniFile::setValue(const std::string& section, const std::string& key, const std::string& value,
                       bool create) {
  IniSection* found = firstSection(sections_, section);
  if (found == nullptr) {
    if (!create) {
      return false;
    }
    sections_.push_back({section, {{key, value}}});
    return true;
  }
  for (IniEntry& entry : found->entries) {
    if (entry.key == key) {
      entry.value = value;
      return true;
    }
  }
  if (!create) {
    return false;
  }
  found->entries.push_back({key, value});
  return true;
}
