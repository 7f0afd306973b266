# Cross-building the Windows programs (64-bit) on Debian with MinGW-w64's
# posix-threads compilers (g++-mingw-w64-x86-64-posix; see
# scripts/windows-packages.txt). The programs are linked statically
# (libgcc, libstdc++ and winpthread), so a copied .exe runs without DLLs
# of ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LOBBY_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LOBBY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOBBY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LOBBY_MINGW_TRIPLE}-windres)

# Libraries and headers only from the cross toolchain; programs (gzip,
# perl) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LOBBY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine when a build step or a test asks.
find_program(LOBBY_WINE wine)
if(LOBBY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOBBY_WINE})
endif()
