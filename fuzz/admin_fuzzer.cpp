// admin_fuzzer: the admin line reader, the admin line parser and the bans
// file's reader on any bytes.
//
// The input is fed to the line reader in receives of sizes drawn from it:
// what comes out is what a plain split at line feeds gives, blank lines
// dropped, up to the first line over the bound.
// Each line of the input is parsed: a control byte makes it garbage and
// nothing else does; a parsed request keeps its promises (a masked range,
// free text without tabs, --json only on listings). The whole input is
// also read as a bans file, and the file text of what was read must read
// back as the same bans.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_line_reader.h"
#include "admin/admin_request.h"
#include "admin/ban_list.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool hasControlByte(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return true;
  }
  return false;
}

bool listing(AdminVerb verb) {
  return verb == AdminVerb::Status || verb == AdminVerb::Users || verb == AdminVerb::Games ||
         verb == AdminVerb::Bans || verb == AdminVerb::Limits;
}

void checkLine(std::string_view line) {
  AdminRequest request;
  std::string error;
  const AdminParse result = parseAdminLine(line, request, error);
  check((result == AdminParse::Garbage) == hasControlByte(line));
  check(error.empty() == (result == AdminParse::Ok || result == AdminParse::Empty));
  if (result != AdminParse::Ok) return;
  check(request.text.find('\t') == std::string::npos);
  check(!request.json || listing(request.verb));
  if (request.verb == AdminVerb::Ban || request.verb == AdminVerb::Unban) {
    check(request.prefix >= 0 && request.prefix <= 32);
    const uint32_t mask = request.prefix == 0 ? 0 : ~uint32_t{0} << (32 - request.prefix);
    check((request.network & ~mask) == 0);
  }
  if (request.verb == AdminVerb::Say) check(!request.text.empty());
}

bool blankLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// What the reader must give for input, however it is cut.
std::vector<std::string_view> expectedLines(std::string_view input, bool& tooLong) {
  std::vector<std::string_view> lines;
  tooLong = false;
  size_t start = 0;
  for (size_t end; (end = input.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = input.substr(start, end - start);
    if (line.size() > AdminLineReader::kMaxLineBytes) {
      tooLong = true;
      return lines;
    }
    if (!blankLine(line)) lines.push_back(line);
  }
  tooLong = input.size() - start > AdminLineReader::kMaxLineBytes;
  return lines;
}

void checkReader(std::string_view input) {
  bool tooLong = false;
  const std::vector<std::string_view> expected = expectedLines(input, tooLong);
  AdminLineReader reader;
  std::vector<std::string> lines;
  AdminLineReader::Next last = AdminLineReader::Next::None;
  // Receive sizes from 1 to 8192 bytes, drawn from the input's bytes.
  uint32_t draw = static_cast<uint32_t>(input.size());
  for (size_t at = 0; at < input.size() && last == AdminLineReader::Next::None;) {
    draw = draw * 1103515245u + 12345u + static_cast<unsigned char>(input[at]);
    const std::span<char> room = reader.room();
    check(!room.empty());
    const size_t taken = std::min({room.size(), input.size() - at, size_t{1} + (draw >> 8) % 8192});
    std::memcpy(room.data(), input.data() + at, taken);
    reader.commit(taken);
    at += taken;
    std::string_view line;
    while ((last = reader.next(line)) == AdminLineReader::Next::Line) lines.emplace_back(line);
  }
  check(lines.size() == expected.size() && std::equal(lines.begin(), lines.end(), expected.begin()));
  check((last == AdminLineReader::Next::TooLong) == tooLong);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReader(input);
  for (size_t start = 0; start <= input.size();) {
    const size_t end = input.find('\n', start);
    checkLine(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  constexpr int64_t kNow = 1798761600;
  BanList read;
  std::vector<std::string> problems;
  read.readText(input, kNow, problems);
  BanList again;
  std::vector<std::string> none;
  again.readText(read.fileText(), kNow, none);
  check(none.empty());
  check(again.bans() == read.bans());
  return 0;
}
