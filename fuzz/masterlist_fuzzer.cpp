// masterlist_fuzzer: the texts of the master-list exchange on any bytes.
//
// The input is, in turn, a reference document, a script's answer and a
// value for the registration query:
//   - takeLine() with "\n" cuts the whole document into lines: every call
//     shrinks it, and the lines are the document's pieces between line
//     feeds, each that ended at a line feed without one carriage return at
//     its end (the last piece, without a line feed, keeps it);
//   - takeLine() with a delimiter of 1 to 4 bytes from the input's first
//     byte shrinks the text too and returns what was in front of it;
//   - isOkAnswer() agrees with a plain search for "\nOk\n" (after a header
//     block: in the answer with a line feed in front);
//   - HttpAnswer gives the same result whether the answer comes whole, cut
//     where its first byte says, or a byte at a time; its document stays
//     under the cap, is every byte of an answer without a status line, and
//     ends the answer after one;
//   - percentEncode() leaves only unreserved bytes and "%XX", and decoding
//     gives back the value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "masterlist/take_line.h"
#include "net/http_answer.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "masterlist_fuzzer: %s\n", what);
  std::abort();
}

// The pieces between line feeds, as takeLine() should return them.
std::vector<std::string> expectedLines(const std::string& document) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < document.size()) {
    const size_t end = document.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(document.substr(start));
      break;
    }
    std::string line = document.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void checkLines(const std::string& document) {
  std::string text = document;
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t before = text.size();
    lines.push_back(takeLine(text, "\n"));
    check(text.size() < before, "takeLine did not shrink the text");
  }
  check(lines == expectedLines(document), "the lines are not the document's pieces");
}

void checkDelimiter(const std::string& document) {
  if (document.empty()) return;
  const size_t length = 1 + static_cast<uint8_t>(document[0]) % 4;
  const std::string delimiter = document.substr(1, length);
  std::string text = document.substr(std::min(document.size(), 1 + length));
  while (!text.empty()) {
    const std::string before = text;
    std::string line = takeLine(text, delimiter);
    check(text.size() < before.size(), "takeLine did not shrink the text");
    const size_t at = delimiter.empty() ? std::string::npos : before.find(delimiter);
    if (at == std::string::npos) {
      check(line == before && text.empty(), "without a delimiter the whole text is the line");
    } else {
      std::string front = before.substr(0, at);
      if (!front.empty() && front.back() == '\r') front.pop_back();
      check(line == front, "the line is not the text in front of the delimiter");
      check(text == before.substr(at + 1), "the text does not go on after the delimiter's first byte");
    }
  }
}

bool naiveOk(std::string_view answer) {
  for (size_t i = 0; i + 4 <= answer.size(); ++i) {
    if (answer[i] == '\n' && answer[i + 1] == 'O' && answer[i + 2] == 'k' && answer[i + 3] == '\n') return true;
  }
  return false;
}

// Small, so that inputs reach the cap.
constexpr size_t kAnswerCapBytes = 256;

struct TakenAnswer {
  HttpAnswer::Shape shape;
  std::string statusLine;
  bool refused;
  std::string document;

  bool operator==(const TakenAnswer&) const = default;
};

TakenAnswer takeAnswer(const std::vector<std::string_view>& pieces) {
  HttpAnswer answer(kAnswerCapBytes);
  for (const std::string_view piece : pieces) answer.take(piece);
  answer.finish();
  return {answer.shape(), answer.statusLine(), answer.refused(), answer.document()};
}

void checkAnswer(const std::string& input) {
  const std::string_view bytes = input;
  const TakenAnswer whole = takeAnswer({bytes});
  const size_t at = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) * bytes.size() / 255;
  check(takeAnswer({bytes.substr(0, at), bytes.substr(at)}) == whole, "a cut answer reads otherwise");
  std::vector<std::string_view> single;
  for (size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  check(takeAnswer(single) == whole, "an answer a byte at a time reads otherwise");

  check(whole.document.size() <= kAnswerCapBytes, "the document passed its cap");
  switch (whole.shape) {
    case HttpAnswer::Shape::Bare:
      check(whole.document == input.substr(0, kAnswerCapBytes), "a bare answer is not its document");
      check(whole.statusLine.empty() && !whole.refused, "a bare answer has a status");
      break;
    case HttpAnswer::Shape::Headed:
      check(input.starts_with(whole.statusLine) && input.starts_with("HTTP/"), "the status line is not the start");
      check(whole.document.size() == kAnswerCapBytes || input.ends_with(whole.document),
            "the document does not end the answer");
      break;
    case HttpAnswer::Shape::Overlong:
      check(input.size() >= HttpAnswer::kHeaderBlockMaxBytes && whole.document.empty() && whole.refused,
            "an overlong head that is short or kept");
      break;
    default:
      check(false, "the answer is not judged at its end");
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void checkPercentEncoding(const std::string& value) {
  const std::string encoded = percentEncode(value);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      check(i + 2 < encoded.size(), "a cut escape");
      const int high = hexValue(encoded[i + 1]);
      const int low = hexValue(encoded[i + 2]);
      check(high >= 0 && low >= 0, "an escape that is not %XX");
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    check(unreserved, "a reserved byte left unencoded");
    decoded += c;
  }
  check(decoded == value, "decoding does not give the value back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkLines(input);
  checkDelimiter(input);
  check(isOkAnswer(input) == naiveOk(input), "isOkAnswer disagrees with a plain search");
  check(isOkAnswer(input, true) == naiveOk("\n" + input), "isOkAnswer after headers disagrees with a plain search");
  checkAnswer(input);
  checkPercentEncoding(input);
  return 0;
}
