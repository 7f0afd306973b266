// The lobby's own chat lines: "NAME joined" when a user names itself and
// "NAME is gone" when it is forgotten, sent to every member of
// General_chat as MsgChat frames that carry the text's bytes only. A bench
// payload ends with filler bytes, so it is never taken for one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lobby_bench {

inline constexpr std::string_view kJoinedSuffix = " joined";
inline constexpr std::string_view kGoneSuffix = " is gone";

inline bool chatEndsWith(std::span<const uint8_t> text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.last(suffix.size());
  return std::string_view(reinterpret_cast<const char*>(tail.data()), tail.size()) == suffix;
}

inline bool isLobbyNotice(std::span<const uint8_t> text) {
  return chatEndsWith(text, kJoinedSuffix) || chatEndsWith(text, kGoneSuffix);
}

}  // namespace lobby_bench
