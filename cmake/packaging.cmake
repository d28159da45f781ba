# Install rules, and the .deb (Linux) or .zip (Windows) that cpack builds from them.
include(GNUInstallDirs)

set(KELMO_PACKAGE_MAINTAINER "kelmo maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer named in the packages")

# A Windows build without JsonCpp has no kelmo to install. Windows zips of
# command-line programs hold the .exe at the top of their folder, beside
# its text files; Linux packages put it in bin/.
if(WIN32)
  set(kelmo_program_destination .)
else()
  set(kelmo_program_destination ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET kelmo)
  install(TARGETS kelmo RUNTIME DESTINATION ${kelmo_program_destination})
endif()
# kelmo reads its settings from beside itself when started by its path, so
# an unpacked .zip or portable tarball works as it is; elsewhere the sample
# is documentation to copy. The .zip's, with CR LF, is windows-docs.cmake's.
if(KELMO_PORTABLE)
  set(kelmo_sample_destination ${CMAKE_INSTALL_BINDIR})
else()
  set(kelmo_sample_destination ${CMAKE_INSTALL_DOCDIR})
endif()
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.config.json
          DESTINATION ${kelmo_sample_destination})
endif()

# The manual and the license: on Windows beside kelmo.exe, as text with
# CR LF; in the portable tarball at its top with the licenses of the
# libraries linked in; elsewhere as Debian lays out a package's
# documentation.
if(WIN32)
  include(cmake/windows-docs.cmake)
elseif(KELMO_PORTABLE)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${kelmo_portable_readme}
          DESTINATION .)
  install(DIRECTORY ${kelmo_portable_licenses}/ DESTINATION licenses)
else()
  include(cmake/debian-docs.cmake)
endif()

set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VENDOR "kelmo maintainers")
set(CPACK_PACKAGE_CONTACT "${KELMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Broken by hand: Debian wants description lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
kelmo prints one line per monitor and the size of the virtual desktop that
encloses them all, reduces that size to its aspect ratio in lowest terms,
and proposes a width and height from a few integer settings in
kelmo.config.json. A commented sample of that file comes with it.]])
set(CPACK_STRIP_FILES ON)

# Two builds of one commit give the same package: its times are the
# changelog's.
include(${PROJECT_SOURCE_DIR}/cmake/changelog-time.cmake)
kelmo_changelog_time(KELMO_CHANGELOG_TIME)
set(CPACK_PROJECT_CONFIG_FILE
    ${CMAKE_CURRENT_BINARY_DIR}/kelmo-cpack-options.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-options.cmake.in
               ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # cpack's .zip holds its files in the order the file system lists them,
  # and the builder's user and group: written again without them.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(CPACK_KELMO_PYTHON ${Python3_EXECUTABLE})
    set(CPACK_POST_BUILD_SCRIPTS
        ${PROJECT_SOURCE_DIR}/cmake/reproducible-zip.cmake)
  else()
    message(NOTICE "Python 3 was not found: the .zip keeps the order of the "
      "file system and the builder's user, and is not reproducible")
  endif()
elseif(KELMO_PORTABLE)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${kelmo_portable_name})
  # Like the .zip: written again in name order, with the changelog's time and
  # no owner.
  set(CPACK_POST_BUILD_SCRIPTS
      ${PROJECT_SOURCE_DIR}/cmake/reproducible-tar.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # A cross build's package is for its target, under dpkg's name for it
  # (arm64 for aarch64-linux-gnu); cpack would name this machine's.
  if(CMAKE_CROSSCOMPILING)
    execute_process(
      COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status
      # (i386-linux-gnu is not i386's default name, i686-linux-gnu: a warning)
      ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
      message(FATAL_ERROR "dpkg-architecture has no Debian architecture for "
              "${CMAKE_LIBRARY_ARCHITECTURE}")
    endif()
  endif()
  # Depends comes from the libraries the binary really links (JsonCpp, X11),
  # in the versions this machine built against (where they are in a root of
  # their own, found there), and libXdmcp, which it loads for an
  # XDM-AUTHORIZATION-1 entry: unversioned, as its shlibs file has it
  # (doc/HACKING.md says why Depends).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libxdmcp6)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_SYSROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        ${CMAKE_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}
        ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  # The same .deb on any file system: Installed-Size from the files alone.
  set(CPACK_POST_BUILD_SCRIPTS
      ${PROJECT_SOURCE_DIR}/cmake/deb-installed-size.cmake)
endif()

# Last: the packages are final only now.
list(APPEND CPACK_POST_BUILD_SCRIPTS
     ${PROJECT_SOURCE_DIR}/cmake/release-checksums.cmake)

include(CPack)
