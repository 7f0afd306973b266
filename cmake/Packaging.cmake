# Installation beyond the programs and the documents, and the Debian
# package (cpack -G DEB in a Release build; no install prefix needed).
#
# The service's files (unit, defaults, logrotate) are placed when the
# install runs, by cmake/InstallServiceFiles.cmake, as the prefix of that
# install says: /etc and /lib/systemd/system under /usr, which is what
# cpack installs the package under; under the prefix otherwise.
install(CODE "set(LOBBY_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")")
install(SCRIPT cmake/InstallServiceFiles.cmake)
install(FILES contrib/settings/lobby.ini DESTINATION ${LOBBY_DOC_DESTINATION}/examples)
install(DIRECTORY contrib/prometheus/ DESTINATION ${LOBBY_DOC_DESTINATION}/examples/prometheus)
install(FILES contrib/debian/copyright DESTINATION ${LOBBY_DOC_DESTINATION})

# Manual pages and the changelog, compressed as Debian wants them
# (gzip -9n: no name or time stamp, so the build is reproducible).
find_program(LOBBY_GZIP gzip REQUIRED)
set(compressed)
foreach(source man/lobby-server.8 man/lobby-cli.1 contrib/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND ${LOBBY_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/compressed/lobby-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_BINARY_DIR}/compressed/lobby-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz DESTINATION ${LOBBY_DOC_DESTINATION})

# The Debian package: its dependencies come from dpkg-shlibdeps, the
# files under /etc are conffiles (an operator's edits survive upgrades).
set(CPACK_PACKAGE_NAME lobby-server)
set(CPACK_PACKAGE_VERSION ${LOBBY_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Lobby server maintainers <lobby-server@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dedicated lobby server of the game")
# The synopsis is the summary; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The lobby where players of the game meet, chat and make games, for the
local network or listed on the internet master list. It runs as a
sandboxed systemd service, serves Prometheus metrics and a health check
when asked to, and comes with lobby-cli, a command-line client for checks
and scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
file(WRITE ${CMAKE_BINARY_DIR}/debian-control/conffiles
     "/etc/default/lobby-server\n/etc/logrotate.d/lobby-server\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
