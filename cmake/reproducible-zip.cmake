# Run by cpack once it has made the .zip: its entries in name order, with the
# changelog's time and without the builder's owner, whatever file system and user
# built it (cpack takes them from the files).
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CPACK_KELMO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible-zip.py
            ${zip} "$ENV{SOURCE_DATE_EPOCH}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not make ${zip} reproducible: ${status}")
  endif()
endforeach()
