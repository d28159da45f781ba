# The portable Linux build (KELMO_PORTABLE): kelmo linked -static-pie against
# everything, glibc included, so that one binary with no program interpreter
# runs on any Linux kernel as new as glibc's floor, whatever libc the system
# has or lacks, and the licenses of what it links in, gathered for the
# tarball. tools/portable-build configures it in a Debian 12 root; the static
# JsonCpp and wayland come from tools/static-deps linux there, whose prefix
# is KELMO_STATIC_PREFIX.
set(KELMO_STATIC_PREFIX "${PROJECT_SOURCE_DIR}/build-static/prefix" CACHE PATH
    "Where tools/static-deps installed the static libraries Debian lacks")

# glibc's own libraries, which the compiler's -static-pie link takes from
# glibc's archives.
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
        "build it with tools/portable-build, whose root has the -dev packages")
    endif()
    list(APPEND libraries ${kelmo_archive_${name}})
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES
    ${libraries} Threads::Threads)
  set(kelmo_portable_archives ${kelmo_portable_archives} ${libraries}
      PARENT_SCOPE)
endfunction()
# Every pkg-config target that kelmo links, directly or through our
# libraries, goes static.
# The queue is walked by its length: a list whose last item ends in
# -NOTFOUND is false to while().
set(kelmo_linked kelmo)
set(kelmo_seen)
list(LENGTH kelmo_linked kelmo_queued)
while(kelmo_queued GREATER 0)
  list(POP_FRONT kelmo_linked linked)
  list(LENGTH kelmo_linked kelmo_queued)
  if(NOT TARGET ${linked} OR linked IN_LIST kelmo_seen)
    continue()
  endif()
  list(APPEND kelmo_seen ${linked})
  if(linked MATCHES "^PkgConfig::(.+)$")
    kelmo_link_statically(${linked} ${CMAKE_MATCH_1})
    continue()
  endif()
  set(properties INTERFACE_LINK_LIBRARIES)
  get_target_property(type ${linked} TYPE)
  get_target_property(imported ${linked} IMPORTED)
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
    list(APPEND properties LINK_LIBRARIES)
  endif()
  foreach(property IN LISTS properties)
    get_target_property(libraries ${linked} ${property})
    if(NOT libraries)
      continue()
    endif()
    foreach(library IN LISTS libraries)
      if(library MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(library ${CMAKE_MATCH_1})
      endif()
      list(APPEND kelmo_linked ${library})
    endforeach()
  endforeach()
  list(LENGTH kelmo_linked kelmo_queued)
endwhile()

if(NOT TARGET jsoncpp_static)
  message(FATAL_ERROR "No static JsonCpp for the portable build; build it "
    "with tools/portable-build")
endif()

# No loader, no shared object: the start-up that the dynamic loader's
# relocations cost goes, and no libc is needed where it runs. Position-
# independent where glibc has the start file for it (rcrt1.o): Debian's
# armhf glibc has none, and its kelmo is static at a fixed address.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
  OUTPUT_VARIABLE kelmo_static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE)
if(IS_ABSOLUTE "${kelmo_static_pie_start}")
  target_link_options(kelmo PRIVATE -static-pie)
  # Its relative relocations packed (DT_RELR, glibc 2.36): the start-up that
  # applies them to itself reads a bitmap, not a table of them, 23 k
  # instructions fewer. Binutils 2.40 packs them for x86-64 alone.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    target_link_options(kelmo PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
else()
  target_link_options(kelmo PRIVATE -static)
endif()
# Static glibc would load the machine's NSS modules for the sources its
# nsswitch.conf names: the hosts lookup keeps to the built-in ones.
target_compile_definitions(kelmo-posix PRIVATE KELMO_STATIC_GLIBC)
# The newest kernel floor the tarball may have: glibc's ELF note names the
# oldest Linux it was configured for, which the README names.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(kelmo_kernel_floor 3.7.0)
else()
  set(kelmo_kernel_floor 3.2.0)
endif()
set(KELMO_PORTABLE_KERNEL ${kelmo_kernel_floor} CACHE STRING
    "The newest Linux version the portable kelmo may need")
foreach(runtime libstdc++.a libgcc.a libgcc_eh.a libc.a libm.a)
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
  get_filename_component(archive ${archive} REALPATH)
  execute_process(COMMAND dpkg-query -S ${archive}
    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)(:[a-z0-9]+)?[:,]")
    message(FATAL_ERROR "No Debian package holds ${archive}: its license "
      "cannot go into the portable tarball")
  endif()
  set(package ${CMAKE_MATCH_1})
  set(qualified ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
  # glibc's package and source package, which the README names for
  # relinking.
  if(archive MATCHES "/libc\\.a$")
    execute_process(COMMAND dpkg-query -W
      "-f=\${Package} \${Version} (source package \${source:Package} \${source:Version})"
      ${qualified} OUTPUT_VARIABLE kelmo_glibc_version)
  endif()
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

# glibc's copyright file names the licenses it holds by their files in
# Debian's common-licenses: the texts go in beside it.
foreach(license LGPL-2.1 GPL-2)
  configure_file(/usr/share/common-licenses/${license}
    ${kelmo_portable_licenses}/${license} COPYONLY)
endforeach()

# The tarball's README, which names the oldest kernel the binary runs on.
set(kelmo_portable_readme ${CMAKE_CURRENT_BINARY_DIR}/portable-docs/README)
add_custom_command(
  OUTPUT ${kelmo_portable_readme}
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:kelmo>
          -DREADELF=${CMAKE_READELF} -DVERSION=${PROJECT_VERSION}
          -DPROCESSOR=${kelmo_portable_processor}
          -DNEWEST=${KELMO_PORTABLE_KERNEL}
          -DGLIBC=${kelmo_glibc_version}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/portable-readme.in
          -DREADME=${kelmo_portable_readme}
          -P ${PROJECT_SOURCE_DIR}/cmake/portable-readme.cmake
  DEPENDS kelmo ${PROJECT_SOURCE_DIR}/cmake/portable-readme.in
          ${PROJECT_SOURCE_DIR}/cmake/portable-readme.cmake
  VERBATIM)
add_custom_target(kelmo-portable-readme ALL DEPENDS ${kelmo_portable_readme})
