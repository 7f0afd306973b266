/*
 * Fetches the system's message into a buffer the system allocates, and trims a copy of it.
 */
#include "common/windows_error.h"

#include <windows.h>

std::string windowsErrorText(unsigned long error) {
  char* text = nullptr;
  // ALLOCATE_BUFFER makes the call store a pointer in text, hence the cast; IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as no arguments are passed.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}
