# The documentation as a Windows user opens it, beside kelmo.exe: the manual
# page as plain text with CR LF line ends (kelmo.txt), and the license.
# Run with -P, this file makes kelmo.txt: -DGROFF=... -DPAGE=... -DTEXT=...
if(CMAKE_SCRIPT_MODE_FILE)
  # ASCII without bold or underline by overstriking or escape sequences:
  # what Notepad shows as it is.
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${PAGE}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not format ${PAGE}: ${status} ${errors}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${TEXT} "${text}")
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(KELMO_GROFF groff)
if(NOT KELMO_GROFF)
  message(NOTICE "groff was not found: the manual goes into the package as "
    "the roff page share/man/man1/kelmo.1 instead of bin/kelmo.txt")
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  return()
endif()
set(kelmo_text_manual ${CMAKE_CURRENT_BINARY_DIR}/windows-docs/kelmo.txt)
add_custom_command(
  OUTPUT ${kelmo_text_manual}
  COMMAND ${CMAKE_COMMAND} -DGROFF=${KELMO_GROFF}
          -DPAGE=${PROJECT_SOURCE_DIR}/doc/kelmo.1 -DTEXT=${kelmo_text_manual}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/kelmo.1 ${CMAKE_CURRENT_LIST_FILE}
  VERBATIM)
add_custom_target(kelmo-windows-docs ALL DEPENDS ${kelmo_text_manual})
install(FILES ${kelmo_text_manual} DESTINATION ${CMAKE_INSTALL_BINDIR})
