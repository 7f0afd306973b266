// The two steps of the console writer (console_writer.h) that each
// platform does its own way, one file per platform
// (console_output_posix.cpp, console_output_windows.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

// Writes the start of text (not empty) to the console descriptor fd,
// waiting as long as the console has no room. Returns the count of bytes
// written, at least 1, or 0 when the console failed for good (a closed
// pipe, a hung-up terminal, a full disk ...).
size_t writeToConsole(int fd, std::string_view text);

// A thread running body that takes no signal, so signals reach the
// threads that expect them. Throws std::system_error like std::thread.
std::thread startThreadWithoutSignals(std::function<void()> body);
