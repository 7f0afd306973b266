# The Windows zip (cpack in build-windows/): lobby-server-VERSION-win64.zip
# with the two programs, README-windows.txt, an example lobby.ini and the
# licences of what is linked in, every text with CR LF line ends so that
# any Windows editor shows it right.
#
# The licences of the runtime come from the cross toolchain's Debian
# packages: libstdc++ and libgcc (GPL 3 with the GCC runtime library
# exception) in gcc-mingw-w64-base's copyright file, winpthread and the
# C runtime's start-up code in mingw-w64-common's.
set(windowsText ${CMAKE_BINARY_DIR}/windows-text)

# Copies source to destination with CR LF line ends; a change of source
# makes the next build configure again.
function(lobby_crlf_copy source destination)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
endfunction()

lobby_crlf_copy(${PROJECT_SOURCE_DIR}/contrib/windows/README-windows.txt ${windowsText}/README-windows.txt)
lobby_crlf_copy(${PROJECT_SOURCE_DIR}/contrib/settings/lobby.ini ${windowsText}/lobby.ini)
lobby_crlf_copy(${PROJECT_SOURCE_DIR}/contrib/debian/copyright ${windowsText}/licences/lobby-server.txt)
set(windowsLicences
  "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime-libstdc++-libgcc.txt"
  "/usr/share/common-licenses/GPL-3=GPL-3.txt"
  "/usr/share/doc/mingw-w64-common/copyright=mingw-w64-winpthread.txt")
foreach(pair ${windowsLicences})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: the zip needs the licence it holds (scripts/windows-packages.txt)")
  endif()
  lobby_crlf_copy(${source} ${windowsText}/licences/${name})
endforeach()

install(FILES ${windowsText}/README-windows.txt ${windowsText}/lobby.ini DESTINATION .)
install(DIRECTORY ${windowsText}/licences DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lobby-server)
set(CPACK_PACKAGE_VERSION ${LOBBY_PACKAGE_VERSION})
set(CPACK_PACKAGE_FILE_NAME lobby-server-${LOBBY_PACKAGE_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
