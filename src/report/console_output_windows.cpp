// The console writer's steps on Windows: the C runtime's _write, which in
// the console's text mode ends each line with CR LF. Windows has no signal
// masks: the console's control events run on a thread the system makes
// for them, so any thread may be made as it is.
#include <io.h>

#include <climits>

#include "report/console_output.h"

size_t writeToConsole(int fd, std::string_view text) {
  const auto count = static_cast<unsigned>(text.size() < INT_MAX ? text.size() : INT_MAX);
  const int n = ::_write(fd, text.data(), count);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::thread startThreadWithoutSignals(std::function<void()> body) { return std::thread(std::move(body)); }
