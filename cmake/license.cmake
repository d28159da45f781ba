# LICENSE's copyright notice and license text, which the packages and
# kelmo.exe's version resource repeat.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission.*)$")
  message(FATAL_ERROR "LICENSE holds no copyright line and MIT text")
endif()
set(kelmo_copyright "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" kelmo_license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)
