# Wayland protocol code that wayland-scanner generates from wayland-protocols
# at build time: kelmo_add_xdg_output(target side).
enable_language(C)
pkg_get_variable(wayland_protocols_dir wayland-protocols pkgdatadir)
pkg_get_variable(wayland_scanner wayland-scanner wayland_scanner)
set(xdg_output_xml
  ${wayland_protocols_dir}/unstable/xdg-output/xdg-output-unstable-v1.xml)
if(NOT wayland_scanner OR NOT EXISTS ${xdg_output_xml})
  message(FATAL_ERROR "kelmo needs wayland-scanner (libwayland-bin) and "
          "the xdg-output protocol (wayland-protocols)")
endif()

# Adds the xdg-output code of `side` (client or server) to `target`.
function(kelmo_add_xdg_output target side)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/protocols-${side})
  set(header ${dir}/xdg-output-unstable-v1-${side}-protocol.h)
  set(code ${dir}/xdg-output-unstable-v1-protocol.c)
  add_custom_command(
    OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${wayland_scanner} ${side}-header ${xdg_output_xml} ${header}
    COMMAND ${wayland_scanner} private-code ${xdg_output_xml} ${code}
    DEPENDS ${xdg_output_xml}
    COMMENT "Generating the xdg-output protocol's ${side} code")
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
