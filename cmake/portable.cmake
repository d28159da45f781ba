# The portable Linux build (KELMO_PORTABLE): kelmo linked statically against
# everything but glibc, so that one binary runs on any distribution with a
# recent enough glibc, and the licenses of what it links in, gathered for the
# tarball. The static JsonCpp and libwayland-client come from
# tools/static-deps linux, whose prefix is KELMO_STATIC_PREFIX.
set(KELMO_STATIC_PREFIX "${PROJECT_SOURCE_DIR}/build-static/prefix" CACHE PATH
    "Where tools/static-deps installed the static libraries Debian lacks")

# The libraries glibc itself provides stay shared: they are the platform.
set(kelmo_glibc_libraries c m pthread rt dl)
set(kelmo_portable_archives)

# kelmo_link_statically(TARGET PREFIX): the pkg-config imported TARGET, made
# by pkg_check_modules(PREFIX ...), links the static archives of its modules
# and of everything they need privately, in pkg-config's order, repeats and
# all: an archive comes after each one that needs it.
function(kelmo_link_statically target prefix)
  set(libraries)
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(name IN_LIST kelmo_glibc_libraries)
      list(APPEND libraries ${name})
      continue()
    endif()
    find_library(kelmo_archive_${name} NAMES lib${name}.a
      HINTS ${KELMO_STATIC_PREFIX}/lib ${${prefix}_STATIC_LIBRARY_DIRS})
    if(NOT kelmo_archive_${name})
      message(FATAL_ERROR "No static lib${name}.a for the portable build; "
        "run tools/static-deps linux, or install its -dev package")
    endif()
    list(APPEND libraries ${kelmo_archive_${name}})
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES
    ${libraries} Threads::Threads)
  set(kelmo_portable_archives ${kelmo_portable_archives} ${libraries}
      PARENT_SCOPE)
endfunction()
kelmo_link_statically(PkgConfig::xau xau)
kelmo_link_statically(PkgConfig::WaylandClient WaylandClient)

if(NOT TARGET jsoncpp_static)
  message(FATAL_ERROR "No static JsonCpp for the portable build; run "
    "tools/static-deps linux and configure with the preset linux-portable")
endif()

target_link_options(kelmo PRIVATE -static-libstdc++ -static-libgcc)
foreach(runtime libstdc++.a libgcc.a libgcc_eh.a)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND kelmo_portable_archives ${archive})
endforeach()

# The copyright file of each Debian package that holds an archive linked in,
# and those of the source packages tools/static-deps built.
set(kelmo_portable_licenses ${CMAKE_CURRENT_BINARY_DIR}/portable-licenses)
file(REMOVE_RECURSE ${kelmo_portable_licenses})
foreach(archive IN LISTS kelmo_portable_archives)
  string(FIND "${archive}" "${KELMO_STATIC_PREFIX}/" in_prefix)
  if(NOT IS_ABSOLUTE "${archive}" OR in_prefix EQUAL 0)
    continue()
  endif()
  file(REAL_PATH ${archive} archive)
  execute_process(COMMAND dpkg-query -S ${archive}
    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)[:,]")
    message(FATAL_ERROR "No Debian package holds ${archive}: its license "
      "cannot go into the portable tarball")
  endif()
  set(package ${CMAKE_MATCH_1})
  configure_file(/usr/share/doc/${package}/copyright
    ${kelmo_portable_licenses}/${package}.copyright COPYONLY)
endforeach()
file(GLOB kelmo_built_copyrights ${KELMO_STATIC_PREFIX}/share/doc/*/copyright)
foreach(copyright IN LISTS kelmo_built_copyrights)
  get_filename_component(package ${copyright} DIRECTORY)
  get_filename_component(package ${package} NAME)
  configure_file(${copyright}
    ${kelmo_portable_licenses}/${package}.copyright COPYONLY)
endforeach()

# The tarball's README, which names the oldest glibc the binary runs on.
set(kelmo_portable_readme ${CMAKE_CURRENT_BINARY_DIR}/portable-docs/README)
add_custom_command(
  OUTPUT ${kelmo_portable_readme}
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:kelmo>
          -DOBJDUMP=${CMAKE_OBJDUMP} -DVERSION=${PROJECT_VERSION}
          -DPROCESSOR=${kelmo_portable_processor}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/portable-readme.in
          -DREADME=${kelmo_portable_readme}
          -P ${PROJECT_SOURCE_DIR}/cmake/portable-readme.cmake
  DEPENDS kelmo ${PROJECT_SOURCE_DIR}/cmake/portable-readme.in
          ${PROJECT_SOURCE_DIR}/cmake/portable-readme.cmake
  VERBATIM)
add_custom_target(kelmo-portable-readme ALL DEPENDS ${kelmo_portable_readme})
