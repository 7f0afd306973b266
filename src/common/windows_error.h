// The system's text for a Windows error code (GetLastError(),
// WSAGetLastError()), on one line without the final full stop; "error N"
// when it has none. Windows builds only (windows_error.cpp).
#pragma once

#include <string>

std::string windowsErrorText(unsigned long error);
