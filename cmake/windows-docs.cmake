# The documentation as a Windows user opens it, beside kelmo.exe at the top
# of the zip's folder: the manual page rendered for Windows as plain text
# (kelmo.txt), the sample settings with a comment that speaks of Windows
# paths, and the license (LICENSE.txt, so that a double-click opens it), all
# with CR LF line ends for Notepad.
# Run with -P, this file makes one of them:
#   -DGROFF=... -DPAGE=... -DOUT=...  kelmo.txt from the manual page
#   -DSAMPLE=... -DOUT=...            the sample settings for Windows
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
    # Without the page's header and footer lines, KELMO(1) at either end, and
    # the blank lines that set them apart: a text file starts with its text.
    if(NOT text MATCHES "^KELMO\\(1\\)[^\n]*\n\n*(.*[^\n])\n\n*[^\n]*KELMO\\(1\\)\n$")
      message(FATAL_ERROR "groff's rendering of ${PAGE} has no header and "
              "footer to leave out")
    endif()
    set(text "${CMAKE_MATCH_1}\n")
  elseif(DEFINED SAMPLE)
    # The sample's opening comment, up to the keys' one, speaks of Linux
    # paths; the rest holds on both.
    file(READ ${SAMPLE} text)
    string(FIND "${text}" "// Every key is optional" keys)
    if(keys LESS 0)
      message(FATAL_ERROR "${SAMPLE} has no comment on its keys")
    endif()
    string(SUBSTRING "${text}" ${keys} -1 text)
    string(PREPEND text [[
// Sample kelmo.config.json. kelmo.exe reads it from the folder in the path
// it was started by: C:\tools\kelmo.exe reads C:\tools\kelmo.config.json, and
// so does a double-click on kelmo.exe in Explorer. Started by its bare name
// (kelmo.exe, from the current folder or through PATH), it reads the
// current folder's kelmo.config.json.
]])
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
foreach(doc kelmo.config.json:SAMPLE:doc/kelmo.config.json
            LICENSE.txt:TEXT:LICENSE)
  string(REPLACE ":" ";" doc ${doc})
  list(GET doc 0 name)
  list(GET doc 1 kind)
  list(GET doc 2 source)
  add_custom_command(
    OUTPUT ${kelmo_windows_docs}/${name}
    COMMAND ${CMAKE_COMMAND} -D${kind}=${PROJECT_SOURCE_DIR}/${source}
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
    "the roff page share/man/man1/kelmo.1 instead of kelmo.txt")
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kelmo.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
add_custom_target(kelmo-windows-docs ALL DEPENDS ${kelmo_windows_doc_files})
install(FILES ${kelmo_windows_doc_files} DESTINATION .)
