# The documentation as a Windows user opens it, beside kelmo.exe: the manual
# page rendered for Windows as plain text (kelmo.txt), the sample settings
# and the license (LICENSE.txt, so that a double-click opens it), all with
# CR LF line ends for Notepad.
# Run with -P, this file makes one of them:
#   -DGROFF=... -DPAGE=... -DOUT=...  kelmo.txt from the manual page
#   -DTEXT=... -DOUT=...              TEXT with CR LF line ends
if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED GROFF)
    # The page's Windows rendering (the register `windows`), in ASCII without
    # bold or underline by overstriking or escape sequences: what Notepad
    # shows as it is.
    execute_process(
      COMMAND ${GROFF} -man -Tascii -rwindows=1 -P-c -P-b -P-o -P-u ${PAGE}
      OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
      message(FATAL_ERROR "groff could not format ${PAGE}: ${status} ${errors}")
    endif()
  else()
    file(READ ${TEXT} text)
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
  return()
endif()

set(kelmo_windows_docs ${CMAKE_CURRENT_BINARY_DIR}/windows-docs)
set(kelmo_windows_doc_files)
foreach(doc kelmo.config.json:doc/kelmo.config.json LICENSE.txt:LICENSE)
  string(REPLACE ":" ";" doc ${doc})
  list(GET doc 0 name)
  list(GET doc 1 source)
  add_custom_command(
    OUTPUT ${kelmo_windows_docs}/${name}
    COMMAND ${CMAKE_COMMAND} -DTEXT=${PROJECT_SOURCE_DIR}/${source}
            -DOUT=${kelmo_windows_docs}/${name} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_LIST_FILE}
    VERBATIM)
  list(APPEND kelmo_windows_doc_files ${kelmo_windows_docs}/${name})
endforeach()

find_program(KELMO_GROFF groff)
if(KELMO_GROFF)
  add_custom_command(
    OUTPUT ${kelmo_windows_docs}/kelmo.txt
    COMMAND ${CMAKE_COMMAND} -DGROFF=${KELMO_GROFF}
            -DPAGE=${PROJECT_SOURCE_DIR}/doc/kelmo.1
            -DOUT=${kelmo_windows_docs}/kelmo.txt -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/kelmo.1 ${CMAKE_CURRENT_LIST_FILE}
    VERBATIM)
  list(APPEND kelmo_windows_doc_files ${kelmo_windows_docs}/kelmo.txt)
else()
  message(NOTICE "groff was not found: the manual goes into the package as "
    "the roff page share/man/man1/kelmo.1 instead of bin/kelmo.txt")
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
add_custom_target(kelmo-windows-docs ALL DEPENDS ${kelmo_windows_doc_files})
install(FILES ${kelmo_windows_doc_files} DESTINATION ${CMAKE_INSTALL_BINDIR})
