# The documentation as Debian lays it out: the manual page and the changelog
# compressed without names or times, the license as a machine-readable
# copyright file.
set(debian_docs ${CMAKE_CURRENT_BINARY_DIR}/debian-docs)

file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kelmo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "The latest entry of doc/changelog is not for "
          "kelmo ${PROJECT_VERSION}: ${changelog_head}")
endif()

# LICENSE's notice and text, the text indented with blank lines as " .".
include(cmake/license.cmake)
string(REPLACE "\n\n" "\n.\n" kelmo_license_text "${kelmo_license_text}")
string(REPLACE "\n" "\n " kelmo_license_text " ${kelmo_license_text}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in
               ${debian_docs}/copyright @ONLY)

set(compressed)
foreach(doc kelmo.1 changelog)
  add_custom_command(
    OUTPUT ${debian_docs}/${doc}.gz
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh
            ${PROJECT_SOURCE_DIR}/doc/${doc} ${debian_docs}/${doc}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${doc}
    VERBATIM)
  list(APPEND compressed ${debian_docs}/${doc}.gz)
endforeach()
add_custom_target(kelmo-debian-docs ALL DEPENDS ${compressed})

install(FILES ${debian_docs}/kelmo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian_docs}/changelog.gz ${debian_docs}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
