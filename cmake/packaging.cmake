# Install rules, and the .deb (Linux) or .zip (Windows) that cpack builds from them.
include(GNUInstallDirs)

set(KELMO_PACKAGE_MAINTAINER "kelmo maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer named in the packages")

# A Windows build without JsonCpp has no kelmo to install.
if(TARGET kelmo)
  install(TARGETS kelmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# kelmo.exe reads its settings from beside itself, so an unpacked .zip
# works as it is; elsewhere the sample is documentation to copy.
if(WIN32)
  set(kelmo_sample_destination ${CMAKE_INSTALL_BINDIR})
else()
  set(kelmo_sample_destination ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.config.json
        DESTINATION ${kelmo_sample_destination})

# The license goes beside kelmo.exe, where an unpacked .zip shows it.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  include(cmake/debian-docs.cmake)
endif()

set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VENDOR "kelmo maintainers")
set(CPACK_PACKAGE_CONTACT "${KELMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "propose a window size from the monitors and the virtual desktop")
# Broken by hand: Debian wants description lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
kelmo prints one line per monitor and the size of the virtual desktop that
encloses them all, reduces that size to its aspect ratio in lowest terms,
and proposes a width and height from a few integer settings in
kelmo.config.json. A commented sample of that file comes with it.]])
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Depends comes from the libraries the binary really links (JsonCpp, X11),
  # in the versions this machine built against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Two builds of one commit give the same .deb: its times are the commit's.
  set(CPACK_PROJECT_CONFIG_FILE
      ${CMAKE_CURRENT_BINARY_DIR}/kelmo-cpack-options.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-options.cmake.in
                 ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
  # And on any file system: Installed-Size from the files' sizes alone.
  set(CPACK_POST_BUILD_SCRIPTS
      ${PROJECT_SOURCE_DIR}/cmake/deb-installed-size.cmake)
endif()

include(CPack)
