/*
 * Turns markdown text into test scripts in one pass over its lines, with two flags that tell
 * whether a line is inside an example block, inside some other fenced block or in plain text.
 * Inside an example, a line loses its comment and outer blanks, and parseStep then turns what is
 * left into a client number, a kind and perhaps bytes. Nothing is thrown for a malformed step: the
 * reason goes into the example's error field, and parsing resumes with the next block.
 */
#include "docs/example_script.h"

#include <cctype>
#include <sstream>

namespace {

constexpr const char kFence[] = "```";
constexpr const char kExampleTag[] = "example";

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The line without its comment: a # at the start or after a blank.
std::string withoutComment(const std::string& line) {
  // A # inside a word is kept: "07#00" stays whole and parseBytes then rejects it, while "07 #00"
  // becomes "07 ".
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends to bytes, so the caller passes an empty vector. A text without words fails too, which
// makes a bare "C1>" an error.
bool parseBytes(const std::string& text, bool wildcards, std::vector<int>& bytes) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "??" && wildcards) {
      bytes.push_back(-1);
      continue;
    }
    if (word.size() != 2 || hexDigit(word[0]) < 0 || hexDigit(word[1]) < 0) return false;
    // For "1f" this gives 1 << 4 | 15 = 31. Values stay within 0 to 255, so -1 is free to mark the
    // wildcard.
    bytes.push_back(hexDigit(word[0]) << 4 | hexDigit(word[1]));
  }
  return !bytes.empty();
}

// One step line: "C1> ..", "C1< ..", or "C1 WORD".
bool parseStep(const std::string& text, ExampleStep& step, std::string& why) {
  size_t at = 1;
  if (text.empty() || text[0] != 'C') {
    why = "a step starts with Cn";
    return false;
  }
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  // at is 1 when no digit follows the C and at most 4 for three digits. The limit also keeps
  // std::stoi from overflowing.
  if (at == 1 || at > 4) {
    why = "a step starts with Cn";
    return false;
  }
  step.client = std::stoi(text.substr(1, at - 1));
  if (step.client < 1 || step.client > 250) {
    why = "clients are numbered 1 to 250";
    return false;
  }
  const std::string rest = at < text.size() ? text.substr(at + 1) : "";
  const char marker = at < text.size() ? text[at] : '\0';
  if (marker == '>' || marker == '<') {
    step.kind = marker == '>' ? ExampleStep::Send : ExampleStep::Expect;
    if (!parseBytes(rest, marker == '<', step.bytes)) {
      why = marker == '>' ? "bytes are pairs of hex digits" : "bytes are pairs of hex digits or ??";
      return false;
    }
    return true;
  }
  const std::string word = marker == ' ' || marker == '\t' ? trim(rest) : "";
  if (word == "connect") {
    step.kind = ExampleStep::Connect;
  } else if (word == "nothing") {
    step.kind = ExampleStep::Nothing;
  } else if (word == "close") {
    step.kind = ExampleStep::Close;
  } else if (word == "closed") {
    step.kind = ExampleStep::Closed;
  } else {
    why = "expected Cn>, Cn<, or Cn connect|nothing|close|closed";
    return false;
  }
  return true;
}

}  // namespace

std::vector<Example> parseExamples(const std::string& markdown) {
  std::vector<Example> examples;
  std::istringstream lines(markdown);
  std::string line;
  int number = 0;
  bool inExample = false;
  bool inOtherFence = false;
  while (std::getline(lines, line)) {
    ++number;
    const std::string trimmed = trim(line);
    // Any line that begins with the fence closes an open block, whatever follows it, so blocks do
    // not nest.
    if (trimmed.rfind(kFence, 0) == 0) {
      if (inExample || inOtherFence) {
        inExample = inOtherFence = false;
        continue;
      }
      std::istringstream info(trimmed.substr(3));
      std::string tag, name;
      info >> tag >> name;
      if (tag != kExampleTag) {
        inOtherFence = true;
        continue;
      }
      inExample = true;
      Example example;
      example.name = name;
      example.line = number;
      if (name.empty()) example.error = "line " + std::to_string(number) + ": an example needs a name";
      examples.push_back(std::move(example));
      continue;
    }
    if (!inExample) continue;
    Example& example = examples.back();
    const std::string text = trim(withoutComment(line));
    // After the first bad line the rest of the block is skipped, so later lines do not replace its
    // error.
    if (text.empty() || !example.error.empty()) continue;
    ExampleStep step;
    step.line = number;
    step.text = trimmed;
    std::string why;
    if (!parseStep(text, step, why)) {
      example.error = "line " + std::to_string(number) + ": " + why + ": " + trimmed;
      continue;
    }
    example.steps.push_back(std::move(step));
  }
  // A block still open at the end of the text gets this error in place of an earlier one.
  if (inExample) examples.back().error = "the block that starts on line " + std::to_string(examples.back().line) + " is not closed";
  return examples;
}

std::string exampleClientAddress(int client) { return "127.0.0." + std::to_string(client + 1); }
