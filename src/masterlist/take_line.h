// Texts of the master-list exchange: cutting lines off a fetched document,
// the registration queries, and the test of the script's answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/http_answer.h"

// Cuts the first line off text and returns it: the part before the first
// delimiter, without one carriage return at its end. text keeps what follows
// the delimiter's first character. Without a delimiter the whole text is the
// line and text becomes empty.
std::string takeLine(std::string& text, std::string_view delimiter);

// Percent-encodes every byte except the unreserved characters
// (A-Z a-z 0-9 - . _ ~), so a value can neither end the request line nor
// start another query field.
std::string percentEncode(std::string_view value);

// "?version=V&action=reg&name=N&port=P&cont=C", each value percent-encoded.
std::string registrationQuery(std::string_view version, std::string_view name, std::string_view port,
                              std::string_view continent);

// "?action=unreg&port=P", P percent-encoded, so that the script removes only
// the caller's server on that port; "?action=unreg" (every server of the
// caller's address) when port is empty.
std::string unregistrationQuery(std::string_view port);

// The script accepted the request: its answer holds "\nOk\n" somewhere.
// afterHeaders: the answer is what followed a header block, whose last line
// feed stands right before it, so it may also begin with "Ok\n" (the test
// accepts what it accepted when the headers were part of the answer).
bool isOkAnswer(std::string_view answer, bool afterHeaders = false);

// A refusal's reason is shown this long at most (see kShownLineMaxChars).
inline constexpr size_t kMaxReasonChars = kShownLineMaxChars;

// The first line of an answer (as takeLine() cuts it), for a log line:
// shownLine() of it.
std::string answerReason(std::string_view answer);
