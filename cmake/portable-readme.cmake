# Writes the portable tarball's README from TEMPLATE into README, with the
# oldest glibc that BINARY runs on: the newest GLIBC_ version among the
# symbols it binds, which must be no newer than NEWEST. -DBINARY=...
# -DOBJDUMP=... -DVERSION=... -DPROCESSOR=... -DNEWEST=... -DTEMPLATE=...
# -DREADME=...
execute_process(COMMAND ${OBJDUMP} -T ${BINARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -T ${BINARY} failed: ${status}")
endif()
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions
       "${symbols}")
set(glibc 0)
foreach(version IN LISTS versions)
  string(REPLACE GLIBC_ "" version ${version})
  if(version VERSION_GREATER glibc)
    set(glibc ${version})
  endif()
endforeach()
if(glibc STREQUAL 0)
  message(FATAL_ERROR "${BINARY} binds no versioned glibc symbol")
endif()
if(glibc VERSION_GREATER NEWEST)
  message(FATAL_ERROR "kelmo: the portable kelmo needs glibc ${glibc}, newer "
    "than the ${NEWEST} it is for: build it with tools/portable-build")
endif()
configure_file(${TEMPLATE} ${README} @ONLY)
# Newer than BINARY even when its text stays the same.
file(TOUCH ${README})
