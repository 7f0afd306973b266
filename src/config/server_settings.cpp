/*
 * Turns the sections of an INI file into a ServerSettings value that starts out at the defaults.
 * readServerSettings() walks the sections in order and hands each known one to its reader, which
 * trims the keys, finds the field through a table of member pointers or by comparing names, and
 * stores the value. Bad values and unknown keys become lines in the caller's problems list, and
 * reading goes on with the next entry. The limit table also serves findLimit() and limitNames(),
 * so the file and the callers share one set of names.
 */
#include "config/server_settings.h"

#include <charconv>
#include <cstddef>

#include "config/ini_file.h"
#include "config/listen_address.h"

namespace {

// One row ties a key of the file to its field through a member pointer, so the same table works on
// any Limits object. A limit without a row cannot be set: its key is reported as unknown.
struct LimitKey {
  const char* key;
  int64_t Limits::*field;
};

// The keys of [Limits], in the order the example file lists them.
constexpr LimitKey kLimitKeys[] = {
    {"FramesPerSecond", &Limits::framesPerSecond},
    {"FrameBurst", &Limits::frameBurst},
    {"LobbyBytesPerSecond", &Limits::lobbyBytesPerSecond},
    {"LobbyBurstBytes", &Limits::lobbyBurstBytes},
    {"LobbyChatPerSecond", &Limits::lobbyChatPerSecond},
    {"LobbyChatBurst", &Limits::lobbyChatBurst},
    {"UserBytesPerSecond", &Limits::userBytesPerSecond},
    {"UserBurstBytes", &Limits::userBurstBytes},
    {"GameBytesPerSecond", &Limits::gameBytesPerSecond},
    {"GameBurstBytes", &Limits::gameBurstBytes},
    {"LobbyTotalBytesPerSecond", &Limits::lobbyTotalBytesPerSecond},
    {"LobbyTotalBurstBytes", &Limits::lobbyTotalBurstBytes},
    {"LobbyBlockBytesPerSecond", &Limits::lobbyBlockBytesPerSecond},
    {"LobbyBlockBurstBytes", &Limits::lobbyBlockBurstBytes},
    {"LobbyLineBytes", &Limits::lobbyLineBytes},
    {"NameTimeout", &Limits::nameTimeoutSeconds},
    {"FrameTimeout", &Limits::frameTimeoutSeconds},
    {"IdleSlotSeconds", &Limits::idleSlotSeconds},
    {"ConnectionsPer24", &Limits::connectionsPer24},
    {"OutputTotalMiB", &Limits::outputTotalMiB},
    {"OutputSoftMiB", &Limits::outputSoftMiB},
    {"OutputSoftSeconds", &Limits::outputSoftSeconds},
    {"InputTotalMiB", &Limits::inputTotalMiB},
    {"LogLinesPer10s", &Limits::logLinesPer10s},
    {"LogBytesPer10s", &Limits::logBytesPer10s},
    {"LogTotalBytesPer10s", &Limits::logTotalBytesPer10s},
};

// text without the blanks around it, which editors and people leave.
std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  // Text of blanks only gives an empty string; past this point a non-blank exists, so the search
  // from the end must succeed.
  if (begin == std::string::npos) return {};
  // The length counts both ends: for " 60 " begin is 1 and the last non-blank is 2, which gives 2
  // characters.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The problem of a number key whose value is no setting value.
std::string notANumber(const std::string& key, const std::string& section, const std::string& fileName,
                       const std::string& value, int64_t defaultValue) {
  return "Setting " + key + " in [" + section + "] of " + fileName + " is not a number from 0 to " +
         std::to_string(kMaxSettingValue) + " (" + value + "); the default " + std::to_string(defaultValue) +
         " is used";
}

// The match is exact, including upper and lower case. The result points into the constant table
// and stays valid for the whole run.
const LimitKey* findLimitKey(const std::string& key) {
  for (const LimitKey& known : kLimitKeys) {
    if (key == known.key) return &known;
  }
  return nullptr;
}

void readLimits(const IniSection& section, const std::string& fileName, Limits& limits,
                std::vector<std::string>& problems) {
  for (const IniEntry& entry : section.entries) {
    const std::string key = trimmed(entry.key);
    const LimitKey* known = findLimitKey(key);
    if (known == nullptr) {
      problems.push_back("Unknown setting " + key + " in [" + section.name + "] of " + fileName);
      continue;
    }
    int64_t value = 0;
    if (!readSettingValue(trimmed(entry.value), value)) {
      // The message quotes the value as it stood in the file, before trimming, and takes the
      // default from a fresh Limits.
      problems.push_back(notANumber(key, section.name, fileName, entry.value, Limits{}.*(known->field)));
      continue;
    }
    limits.*(known->field) = value;
  }
}

struct OperatorNumberKey {
  const char* section;
  const char* key;
  int64_t OperatorSettings::*field;
};

// The operator's keys that hold whole numbers, with their sections.
constexpr OperatorNumberKey kOperatorNumberKeys[] = {
    {kAdminSection, kAdminSessionTimeoutKey, &OperatorSettings::adminSessionTimeoutSeconds},
    {kLogSection, "StatsSeconds", &OperatorSettings::statsSeconds},
};

// Section and key must both match, so a key written under another operator section counts as
// unknown there.
const OperatorNumberKey* findOperatorNumberKey(const std::string& section, const std::string& key) {
  for (const OperatorNumberKey& known : kOperatorNumberKeys) {
    if (section == known.section && key == known.key) return &known;
  }
  return nullptr;
}

void readOperatorSettings(const IniSection& section, const std::string& fileName, OperatorSettings& operation,
                          std::vector<std::string>& problems) {
  for (const IniEntry& entry : section.entries) {
    const std::string key = trimmed(entry.key);
    const std::string value = trimmed(entry.value);
    if (const OperatorNumberKey* number = findOperatorNumberKey(section.name, key); number != nullptr) {
      int64_t& field = operation.*(number->field);
      if (!readSettingValue(value, field)) {
        // A refused value leaves the field untouched, so this matters when the key came earlier
        // with a good value: the field goes back to the default that the message names.
        field = OperatorSettings{}.*(number->field);
        problems.push_back(notANumber(key, section.name, fileName, entry.value, field));
      }
    } else if (section.name == kAdminSection && key == "Socket") {
      // Text settings are taken without a check, and an empty value overwrites what was there.
      operation.adminSocket = value;
    } else if (section.name == kLobbySection && key == "MotdFile") {
      operation.motdFile = value;
    } else {
      problems.push_back("Unknown setting " + key + " in [" + section.name + "] of " + fileName);
    }
  }
}

void readMetrics(const IniSection& section, const std::string& fileName, ServerSettings& settings,
                 std::vector<std::string>& problems) {
  for (const IniEntry& entry : section.entries) {
    const std::string key = trimmed(entry.key);
    const std::string value = trimmed(entry.value);
    // Serves only to test the text; what is stored is the text itself, not the parsed address.
    ListenAddress address;
    if (key != "Listen") {
      // An empty value skips the parser and is stored as empty, so "Listen=" turns the endpoint
      // off without a problem.
      problems.push_back("Unknown setting " + key + " in [" + section.name + "] of " + fileName);
    } else if (!value.empty() && !parseListenAddress(value, address)) {
      problems.push_back("Setting Listen in [" + section.name + "] of " + fileName + " is not ADDRESS:PORT or PORT (" +
                         entry.value + "); the metrics stay off");
      // Also drops a good address from an earlier Listen line, so that the endpoint really stays
      // off.
      settings.metricsListen.clear();
    } else {
      settings.metricsListen = value;
    }
  }
}

}  // namespace

bool readSettingValue(const std::string& text, int64_t& value) {
  // from_chars would accept a leading minus sign for a signed type; asking for a digit first rules
  // out "-5" as well as empty text.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const char* last = text.data() + text.size();
  int64_t parsed = 0;
  const auto [stop, error] = std::from_chars(text.data(), last, parsed);
  // Three refusals: a number too large for 64 bits sets error, trailing text such as the "x" of
  // "100x" stops the parse before last, and 1000000001 is above the maximum. value is written only
  // after all of them, which callers rely on to keep what they had.
  if (error != std::errc{} || stop != last || parsed > kMaxSettingValue) return false;
  value = parsed;
  return true;
}

// The pointer leads into the caller's limits, so writing through it changes that object, and it
// must not outlive it. No range check happens on such a write.
int64_t* findLimit(Limits& limits, const std::string& name) {
  const LimitKey* known = findLimitKey(name);
  return known == nullptr ? nullptr : &(limits.*(known->field));
}

std::vector<std::string> limitNames() {
  std::vector<std::string> names;
  for (const LimitKey& known : kLimitKeys) names.emplace_back(known.key);
  return names;
}

ServerSettings readServerSettings(const std::string& fileName, std::vector<std::string>& problems, bool* found) {
  ServerSettings settings;
  IniFile ini;
  ini.setFileName(fileName);
  const bool loaded = ini.load(0);
  // Set before the early return, so the caller gets an answer in both cases.
  if (found != nullptr) *found = loaded;
  if (!loaded) return settings;
  // Later entries overwrite earlier ones because sections and entries are applied in order. A
  // section with a name not tested here is passed over without a problem.
  for (const IniSection& section : ini.sections()) {
    if (section.name == kLimitsSection) readLimits(section, fileName, settings.limits, problems);
    if (section.name == kAdminSection || section.name == kLobbySection || section.name == kLogSection) {
      readOperatorSettings(section, fileName, settings.operation, problems);
    }
    if (section.name == kMetricsSection) readMetrics(section, fileName, settings, problems);
  }
  return settings;
}
