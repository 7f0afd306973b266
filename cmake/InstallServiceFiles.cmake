# Run by "cmake --install" and by cpack (install(SCRIPT) of
# Packaging.cmake): installs the service's files where the prefix of THIS
# install says. Under the prefix /usr (a package, which cpack always
# installs under /usr whatever the build was configured with, or an install
# into the system) they go where Debian keeps them: /etc/default,
# /etc/logrotate.d, /lib/systemd/system. Under any other prefix they stay
# under it (PREFIX/etc/..., PREFIX/lib/systemd/system), so that
# "cmake --install --prefix DIR" writes nothing outside DIR.
# LOBBY_SOURCE_DIR is set by the install(CODE) before this script.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(lobbyEtcDir /etc)
  set(lobbyUnitDir /lib/systemd/system)
else()
  set(lobbyEtcDir "${CMAKE_INSTALL_PREFIX}/etc")
  set(lobbyUnitDir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
file(INSTALL DESTINATION "${lobbyUnitDir}" TYPE FILE FILES "${LOBBY_SOURCE_DIR}/contrib/systemd/lobby-server.service")
file(INSTALL DESTINATION "${lobbyEtcDir}/default" TYPE FILE RENAME lobby-server
     FILES "${LOBBY_SOURCE_DIR}/contrib/systemd/lobby-server.default")
file(INSTALL DESTINATION "${lobbyEtcDir}/logrotate.d" TYPE FILE FILES "${LOBBY_SOURCE_DIR}/contrib/logrotate/lobby-server")
