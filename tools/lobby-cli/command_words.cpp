/*
 * Splits a line into words in one pass, and separately cuts off the first word to keep the rest as
 * typed. The second function does not interpret quotes or backslashes: for it the first word
 * simply ends at the first blank.
 */
#include "lobby-cli/command_words.h"

namespace lobby_cli {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool splitWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 == line.size()) return false;
      word += line[++i];
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (isBlank(c) && !quoted) {
      // inWord and not the length decides, so that "" counts as a word. The clear that follows is
      // needed because a moved-from string has no specified content.
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return false;
  if (inWord) words.push_back(std::move(word));
  return true;
}

std::string_view textAfterFirstWord(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  while (at < line.size() && !isBlank(line[at])) ++at;
  while (at < line.size() && isBlank(line[at])) ++at;
  // Only line ends are cut from the back; trailing blanks and tabs stay.
  std::string_view rest = line.substr(at);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
  return rest;
}

}  // namespace lobby_cli
