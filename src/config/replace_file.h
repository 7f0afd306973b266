// replaceFile: rewrites a small file whole, so that a failed or interrupted
// write never leaves it half-written.
#pragma once

#include <string>
#include <string_view>

// Writes content to a new temporary file in the same folder as path, syncs
// it and renames it over path; an existing file's permission bits are kept,
// and a path that is a symbolic link keeps it: the file behind it is replaced.
// Afterwards path holds either its old content or all of content, even
// after a crash or power loss. On failure (temporary file not creatable,
// write, sync, close or rename failed) the result is false, path is as it
// was and the temporary file is gone. Costs one fsync.
//
// The file is text: on Windows (replace_file_windows.cpp) each newline of
// content is written as CR LF, and a symbolic link is replaced by the file
// rather than followed.
bool replaceFile(const std::string& path, std::string_view content);
