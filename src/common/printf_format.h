// LOBBY_PRINTF_FORMAT(f, a): the compiler checks the calls of a
// printf-style function whose format is parameter f and whose values start
// at parameter a. MinGW-w64 checks plain "printf" against the old Windows
// runtime, which knows no %zu or %lld; the Windows build formats with
// MinGW's own C99 printf (__USE_MINGW_ANSI_STDIO), so it checks against
// that.
#pragma once

#ifdef __MINGW32__
#define LOBBY_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define LOBBY_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif
