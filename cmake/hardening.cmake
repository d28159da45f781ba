# Debian's hardening flags for every target of ours in optimised builds:
# fortified functions, the stack protector, read-only relocations bound at
# start-up. Debug builds stay without them: fortification needs optimisation.
add_library(kelmo-hardening INTERFACE)
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  find_program(KELMO_DPKG_BUILDFLAGS dpkg-buildflags)
  # kelmo_buildflags(KIND VAR): dpkg-buildflags --get KIND without the
  # optimisation and debug flags, which are the build type's to choose.
  # Bindnow too: the table of library addresses is then read-only before
  # any settings or display reply is read.
  function(kelmo_buildflags kind var)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow $ENV{DEB_BUILD_MAINT_OPTIONS}"
              ${KELMO_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
    set(${var} ${flags} PARENT_SCOPE)
  endfunction()
  if(KELMO_DPKG_BUILDFLAGS)
    kelmo_buildflags(CPPFLAGS hardening_compile_flags)
    kelmo_buildflags(CXXFLAGS hardening_cxx_flags)
    list(APPEND hardening_compile_flags ${hardening_cxx_flags})
    kelmo_buildflags(LDFLAGS hardening_link_flags)
  else()
    set(hardening_compile_flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong
        -Wformat -Werror=format-security)
    set(hardening_link_flags -Wl,-z,relro -Wl,-z,now)
  endif()
  set(optimised
      "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
  target_compile_options(kelmo-hardening INTERFACE
    "$<${optimised}:${hardening_compile_flags}>")
  target_link_options(kelmo-hardening INTERFACE
    "$<${optimised}:${hardening_link_flags}>")
endif()
