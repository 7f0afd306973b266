/*
 * Converts bans between the text an operator types, Ban records in memory and the lines of the
 * bans file. The parsers are strict: they report false for input outside their form, and a time
 * must come back unchanged when written again. BanList keeps the records in a plain vector, where
 * network and prefix together identify a ban. fileText writes that vector out and readText
 * rebuilds it line by line through readBanLine and add. Expiry is judged against a time the caller
 * passes in, so the list itself never reads the clock.
 */
#include "admin/ban_list.h"

#include "common/socket_address.h"

#include <charconv>
#include <ctime>

#include "common/ipv4.h"
#include "common/local_time.h"

namespace {

// Ten years of 366 days, 316224000 seconds.
constexpr int64_t kMaxDurationSeconds = int64_t{10} * 366 * 24 * 3600;

// Twelve characters at most keep the value far from the int64_t limit. The whole text must be
// consumed, so "12x" fails; leading zeros pass. On false, value may already have been overwritten.
bool readNumber(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && stop == text.data() + text.size() && value >= 0;
}

// Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined. Prefix 8
// shifts by 24 and gives 0xFF000000.
uint32_t prefixMask(int prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

// "2027-01-02T03:04:05Z" back to seconds since the epoch.
bool parseUtcText(std::string_view text, int64_t& seconds) {
  // The length is tested first, so the fixed positions below lie inside the text.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readNumber(text.substr(0, 4), year) || !readNumber(text.substr(5, 2), month) ||
      !readNumber(text.substr(8, 2), day) || !readNumber(text.substr(11, 2), hour) ||
      !readNumber(text.substr(14, 2), minute) || !readNumber(text.substr(17, 2), second)) {
    return false;
  }
  // Bans are made now, and 0 stands for "never": earlier years are no
  // times of a ban, and each year is written back in four digits.
  if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  // tm counts years from 1900 and months from 0, so January 2027 is stored as 127 and 0.
  std::tm parts{};
  parts.tm_year = static_cast<int>(year - 1900);
  parts.tm_mon = static_cast<int>(month - 1);
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = static_cast<int>(hour);
  parts.tm_min = static_cast<int>(minute);
  parts.tm_sec = static_cast<int>(second);
  seconds = static_cast<int64_t>(utcMomentOf(parts));
  // Only a real moment in its one written form (no 31 February, no leap
  // second), so what is read is written back the same.
  return utcText(seconds) == text;
}

// The tab-separated fields of one line.
std::vector<std::string_view> splitFields(std::string_view line) {
  // The views point into line and live no longer than its text. Empty fields are kept: a trailing
  // tab yields an empty last field.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

bool hasControlByte(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // lets UTF-8 text through.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// On false, ban may be partly filled, so the caller has to discard it.
bool readBanLine(std::string_view line, Ban& ban) {
  // The server never writes control bytes (admin lines cannot hold them);
  // such a line was mangled, and would not be written back as it reads.
  const std::vector<std::string_view> fields = splitFields(line);
  // An empty reason still needs its tab, or the line has four fields and is refused.
  if (fields.size() != 5) return false;
  for (const std::string_view field : fields) {
    if (hasControlByte(field)) return false;
  }
  if (!parseAddressRange(fields[0], ban.network, ban.prefix)) return false;
  if (fields[1] == "never") {
    // 0 cannot clash with a written time, since parseUtcText refuses years before 2000.
    ban.expiresAt = 0;
  } else if (!parseUtcText(fields[1], ban.expiresAt)) {
    return false;
  }
  if (!parseUtcText(fields[2], ban.madeAt) || fields[3].empty()) return false;
  ban.by = std::string(fields[3]);
  ban.reason = std::string(fields[4]);
  return true;
}

}  // namespace

bool Ban::covers(uint32_t address) const { return (address & prefixMask(prefix)) == network; }

std::string Ban::rangeText() const {
  // htonl undoes hostOrderAddress: back to the order of a user id.
  std::string text = dottedText(htonl(network));
  // Two appends rather than "/" + to_string(): g++ 12 takes the temporary
  // for an overlapping copy (a false -Wrestrict, an error under -Werror).
  if (prefix != 32) {
    text += '/';
    text += std::to_string(prefix);
  }
  return text;
}

std::string Ban::expiresText() const { return expiresAt == 0 ? std::string("never") : utcText(expiresAt); }

bool parseAddressRange(std::string_view text, uint32_t& network, int& prefix) {
  int64_t length = 32;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    // The slash and what follows may take three characters, so the prefix has one or two digits.
    if (!readNumber(text.substr(slash + 1), length) || length > 32 || text.size() - slash > 3) return false;
    text = text.substr(0, slash);
  }
  uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    // The fourth octet takes all the remaining text. In "1.2.3.4.5" that is "4.5", which
    // readNumber refuses at the dot.
    const size_t dot = octet < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return false;
    int64_t value = 0;
    if (!readNumber(text.substr(0, dot), value) || value > 255) return false;
    address = address << 8 | static_cast<uint32_t>(value);
    text = octet < 3 ? text.substr(dot + 1) : std::string_view{};
  }
  // The outputs are set only once the whole text has been accepted.
  prefix = static_cast<int>(length);
  network = address & prefixMask(prefix);
  return true;
}

bool parseDuration(std::string_view text, int64_t& seconds) {
  if (text.size() < 2) return false;
  int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return false;
  }
  int64_t count = 0;
  // Dividing the limit instead of multiplying the count rules out overflow. For days the limit is
  // 316224000 / 86400 = 3660, so "3661d" is refused.
  if (!readNumber(text.substr(0, text.size() - 1), count) || count == 0 || count > kMaxDurationSeconds / unit) {
    return false;
  }
  seconds = count * unit;
  return true;
}

std::string utcText(int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  const std::tm parts = utcTimeOf(time);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

int64_t wallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

uint32_t hostOrderAddress(uint32_t userId) { return ntohl(userId); }

// A replaced ban keeps its place in the list, which matters to find when ranges overlap.
void BanList::add(Ban ban) {
  for (Ban& known : bans_) {
    if (known.network == ban.network && known.prefix == ban.prefix) {
      known = std::move(ban);
      return;
    }
  }
  bans_.push_back(std::move(ban));
}

bool BanList::remove(uint32_t network, int prefix) {
  const size_t before = bans_.size();
  std::erase_if(bans_, [&](const Ban& ban) { return ban.network == network && ban.prefix == prefix; });
  return bans_.size() != before;
}

// With overlapping ranges the earliest in the list wins, not the narrowest. The pointer refers
// into bans_, so don't keep it across a call that changes the list.
const Ban* BanList::find(uint32_t address, int64_t now) const {
  for (const Ban& ban : bans_) {
    if (!ban.expired(now) && ban.covers(address)) return &ban;
  }
  return nullptr;
}

size_t BanList::dropExpired(int64_t now) {
  return std::erase_if(bans_, [&](const Ban& ban) { return ban.expired(now); });
}

std::string BanList::fileText() const {
  std::string text = "# Bans of the lobby server, one a line, tab-separated:\n"
                     "# address[/prefix]\texpires (UTC or never)\tmade (UTC)\tby command\treason\n";
  for (const Ban& ban : bans_) {
    // by and reason go in unescaped, so they must hold no tab or line break: a tab would make a
    // sixth field and readBanLine would refuse the line.
    text += ban.rangeText() + "\t" + ban.expiresText() + "\t" + utcText(ban.madeAt) + "\t" + ban.by + "\t" +
            ban.reason + "\n";
  }
  return text;
}

void BanList::readText(std::string_view text, int64_t now, std::vector<std::string>& problems) {
  // The old bans go first, so an empty text leaves an empty list.
  bans_.clear();
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Comments and blank lines count too, so the number in a problem matches the line an editor
    // shows.
    ++number;
    // Without this, the carriage return of a CRLF file would end up in the reason and fail the
    // control byte check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    Ban ban;
    if (!readBanLine(line, ban)) {
      problems.push_back("line " + std::to_string(number) + " is not a ban, skipped");
      continue;
    }
    // Going through add means a later line for the same range replaces an earlier one.
    if (!ban.expired(now)) add(std::move(ban));
  }
}
