// BanList: the addresses and address ranges the operator has banned, and
// the text of the file that keeps them from one run to the next.
//
// A ban covers one IPv4 address or a prefix of them (10.0.0.0/8), lasts
// until an expiry or for ever, and remembers why, when and through which
// admin command it was made. Times are wall-clock seconds since the epoch,
// since a ban outlives the process. The file holds one ban per line, its
// fields separated by tabs:
//
//   ADDRESS[/PREFIX]  EXPIRES  MADE  BY  REASON
//
// with the times in UTC as 2027-01-02T03:04:05Z and EXPIRES "never" for a
// ban without end. Lines starting with '#' and blank lines are skipped.
//
// The AdminConsole keeps the process's one list. Single thread: the
// server thread's. Bans are few (typed by people), so a look-up walks them
// all: O(bans).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kBansFileName[] = "lobby-bans.txt";

struct Ban {
  // The first address of the range, in host byte order (a.b.c.d is
  // a << 24 | ...), and the prefix length 0 .. 32.
  uint32_t network = 0;
  int prefix = 32;
  int64_t expiresAt = 0;  // seconds since the epoch; 0: never
  int64_t madeAt = 0;
  std::string by;      // the admin command that made it ("ban")
  std::string reason;  // may be empty; never holds a tab or a line break

  bool covers(uint32_t address) const;
  bool expired(int64_t now) const { return expiresAt != 0 && expiresAt <= now; }
  // "10.0.0.0/8", or "10.1.2.3" for a single address.
  std::string rangeText() const;
  // The expiry as utcText writes it, or "never".
  std::string expiresText() const;
  bool operator==(const Ban&) const = default;
};

// Reads "a.b.c.d" or "a.b.c.d/n" (n 0 .. 32; four decimal octets 0 .. 255,
// nothing else). The address is masked to the prefix: 10.1.2.3/8 is
// 10.0.0.0/8. False for anything else.
bool parseAddressRange(std::string_view text, uint32_t& network, int& prefix);
// Reads a duration: a whole number with a unit s, m, h or d ("90s",
// "30m", "12h", "7d"), at most 10 years. False for anything else.
bool parseDuration(std::string_view text, int64_t& seconds);
// "2027-01-02T03:04:05Z" for seconds since the epoch.
std::string utcText(int64_t seconds);
// The wall clock's seconds since the epoch now, the time bans are made
// and expire by.
int64_t wallSeconds();
// The host-order address of a user id (the socket layer's order).
uint32_t hostOrderAddress(uint32_t userId);

class BanList {
 public:
  // Adds ban, replacing a ban of the same range.
  void add(Ban ban);
  // False when no ban has this range.
  bool remove(uint32_t network, int prefix);
  // The first ban in force at now that covers address (host order), or null.
  const Ban* find(uint32_t address, int64_t now) const;
  // Drops the bans that have expired at now; how many went.
  size_t dropExpired(int64_t now);
  const std::vector<Ban>& bans() const { return bans_; }

  // The file's text for the bans now.
  std::string fileText() const;
  // Replaces the bans with those of text, the expired ones at now left
  // out. Each malformed line is appended to problems (with its number)
  // and skipped.
  void readText(std::string_view text, int64_t now, std::vector<std::string>& problems);

 private:
  std::vector<Ban> bans_;
};
