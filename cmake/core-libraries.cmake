# The libraries that need neither a display nor a platform's SDK: base/, the
# settings with the size proposal, the decoders of the X server's messages
# and the protocol core that frames them, the POSIX deadline and connect,
# and kelmo's X client with the survey over it. kelmo and the fuzzers both
# build them from here. The including project defines kelmo-warnings, the
# flags every target of ours takes, and looks for JsonCpp first: without it
# there is no settings library.
set(kelmo_source_dir ${CMAKE_CURRENT_LIST_DIR}/..)
if(WIN32)
  set(kelmo_platform_suffix win32)
else()
  set(kelmo_platform_suffix posix)
endif()

# What every module may use, and which uses nothing of ours.
# The standard streams are platform code.
add_library(kelmo-base STATIC
  ${kelmo_source_dir}/base/console-${kelmo_platform_suffix}.cc
  ${kelmo_source_dir}/base/out-of-memory.cc
  ${kelmo_source_dir}/base/printable.cc)
target_include_directories(kelmo-base PUBLIC ${kelmo_source_dir})
target_link_libraries(kelmo-base PUBLIC kelmo-warnings)

# Reading the settings file's bytes is platform code.
set(kelmo_settings_sizing_sources
  ${kelmo_source_dir}/config/config.cc
  ${kelmo_source_dir}/config/settings-file-${kelmo_platform_suffix}.cc
  ${kelmo_source_dir}/config/utf16.cc
  ${kelmo_source_dir}/sizing/proposal.cc
  ${kelmo_source_dir}/sizing/ratio.cc
  ${kelmo_source_dir}/sizing/setting.cc
)
if(TARGET JsonCpp::JsonCpp)
  add_library(kelmo-settings-sizing STATIC ${kelmo_settings_sizing_sources})
  target_link_libraries(kelmo-settings-sizing PUBLIC kelmo-base
    JsonCpp::JsonCpp)
endif()

if(NOT WIN32)
  # The protocol on bytes alone: its messages and the core that frames them.
  add_library(kelmo-x11-messages STATIC
    ${kelmo_source_dir}/display/x11/messages.cc
    ${kelmo_source_dir}/display/x11/protocol.cc)
  target_link_libraries(kelmo-x11-messages PUBLIC kelmo-base)

  # What both POSIX surveys share: the deadline and the connect before it.
  add_library(kelmo-posix STATIC
    ${kelmo_source_dir}/display/posix/deadline.cc
    ${kelmo_source_dir}/display/posix/hosts-sources.cc
    ${kelmo_source_dir}/display/posix/socket-connect.cc)
  target_link_libraries(kelmo-posix PUBLIC kelmo-base)

  # The X client: its socket, its authorization (libXau parses the
  # authority file, libXdmcp wraps XDM-AUTHORIZATION-1) and the survey.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(xau REQUIRED IMPORTED_TARGET xau)
  pkg_check_modules(xdmcp REQUIRED IMPORTED_TARGET xdmcp)
  find_package(Threads REQUIRED)
  add_library(kelmo-x11 STATIC
    ${kelmo_source_dir}/display/x11/authority.cc
    ${kelmo_source_dir}/display/x11/client.cc
    ${kelmo_source_dir}/display/x11/connection.cc
    ${kelmo_source_dir}/display/x11/display-name.cc
    ${kelmo_source_dir}/display/x11/error-lines.cc
    ${kelmo_source_dir}/display/x11/socket.cc
    ${kelmo_source_dir}/display/x11/survey.cc)
  target_link_libraries(kelmo-x11 PUBLIC kelmo-x11-messages kelmo-posix
    PRIVATE PkgConfig::xau Threads::Threads)
  # Debian's servers refuse XDM-AUTHORIZATION-1, and libXdmcp brings libbsd
  # and libmd: a shared kelmo loads it only for such an entry. The portable
  # one, linked statically, has it linked in.
  if(KELMO_PORTABLE)
    target_sources(kelmo-x11 PRIVATE
      ${kelmo_source_dir}/display/x11/xdmcp-wrap-linked.cc)
    target_link_libraries(kelmo-x11 PRIVATE PkgConfig::xdmcp)
  else()
    target_sources(kelmo-x11 PRIVATE
      ${kelmo_source_dir}/display/x11/xdmcp-wrap-loaded.cc)
    target_include_directories(kelmo-x11 PRIVATE ${xdmcp_INCLUDE_DIRS})
    target_compile_options(kelmo-x11 PRIVATE ${xdmcp_CFLAGS_OTHER})
    target_link_libraries(kelmo-x11 PRIVATE ${CMAKE_DL_LIBS})
  endif()
endif()
