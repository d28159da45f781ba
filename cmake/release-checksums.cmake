# Run by cpack after the other scripts, once the packages are as they ship
# but before it copies them out of its working folder: SHA256SUMS in the
# folder they go to, as `sha256sum -c SHA256SUMS` checks them there. The
# packages that earlier cpack runs left in that folder are listed too, each
# hashed again, so that one file covers all the folder holds.
set(folder ${CPACK_OUTPUT_FILE_PREFIX})
if(NOT folder)
  set(folder ${CPACK_PACKAGE_DIRECTORY})
endif()
set(sums ${folder}/SHA256SUMS)
set(names)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  set(path_${name} ${package})
  list(APPEND names ${name})
endforeach()
if(EXISTS ${sums})
  file(STRINGS ${sums} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+  (.+)$" AND NOT DEFINED path_${CMAKE_MATCH_1}
       AND EXISTS ${folder}/${CMAKE_MATCH_1})
      set(path_${CMAKE_MATCH_1} ${folder}/${CMAKE_MATCH_1})
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()
list(SORT names)
set(text)
foreach(name IN LISTS names)
  file(SHA256 ${path_${name}} hash)
  string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE ${sums} "${text}")
