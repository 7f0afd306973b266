// printf-style formatting into a std::string, and the escaping of text that
// clients chose before it goes into a log line.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "common/printf_format.h"

// text becomes the printf-style result, whatever its length; a null format
// gives an empty text.
void formatText(std::string& text, const char* format, ...) LOBBY_PRINTF_FORMAT(2, 3);
void formatTextV(std::string& text, const char* format, va_list arguments);

// Returns text with every control byte (below 0x20, and 0x7f) written as
// \xNN, so that a name a client chose can never start a new log line or
// move the terminal's cursor. Printable bytes, 0x80 and above included,
// stay as they are.
std::string escapeControlBytes(std::string_view text);
