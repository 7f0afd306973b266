// The log file's stream, opened the platform's way (log_file_posix.cpp,
// log_file_windows.cpp).
#pragma once

#include <cstdio>

// Opens name for appending, emptied first when truncate is set; null when
// it cannot be opened. Every write lands at the file's current end, so a
// file truncated in place by someone else is written again from offset 0,
// not past a hole. The stream is in text mode: on Windows each newline
// reaches the file as CR LF. Not inherited by child processes.
FILE* openAppending(const char* name, bool truncate);
