// Splitting a command line of lobby-cli into words.
//
// Words are separated by blanks; double quotes group a word that holds
// blanks ("Race 1"), and a backslash takes the next character as it is
// (\" and \\). An empty pair of quotes is an empty word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lobby_cli {

// False when a quote is left open or the line ends in a lone backslash.
bool splitWords(std::string_view line, std::vector<std::string>& words);

// The line after its first word and the blanks that follow it, unchanged:
// the text of a chat line keeps its quotes and inner blanks.
std::string_view textAfterFirstWord(std::string_view line);

}  // namespace lobby_cli
