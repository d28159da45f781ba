# Writes the portable tarball's README from TEMPLATE into README, with the
# oldest Linux that BINARY runs on: the kernel version of its ELF ABI note,
# which must be no newer than NEWEST. BINARY must be one static program: no
# shared object needed, no program interpreter. -DBINARY=... -DREADELF=...
# -DVERSION=... -DPROCESSOR=... -DNEWEST=... -DGLIBC=... -DTEMPLATE=...
# -DREADME=...
execute_process(COMMAND ${READELF} -dlnW ${BINARY}
  OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -dlnW ${BINARY} failed: ${status}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${elf}")
if(needed)
  message(FATAL_ERROR "kelmo: the portable kelmo needs shared objects "
    "(${needed}): build it with tools/portable-build")
endif()
if(elf MATCHES "Requesting program interpreter: ([^]\n]*)")
  message(FATAL_ERROR "kelmo: the portable kelmo asks for the program "
    "interpreter ${CMAKE_MATCH_1}: build it with tools/portable-build")
endif()
if(NOT elf MATCHES "NT_GNU_ABI_TAG [(]ABI version tag[)][ \t\n]*OS: Linux, ABI: ([0-9.]+)")
  message(FATAL_ERROR "kelmo: ${BINARY} has no ELF note naming the oldest "
    "Linux it runs on")
endif()
set(kernel ${CMAKE_MATCH_1})
if(kernel VERSION_GREATER NEWEST)
  message(FATAL_ERROR "kelmo: the portable kelmo needs Linux ${kernel}, newer "
    "than the ${NEWEST} it is for: build it with tools/portable-build")
endif()
configure_file(${TEMPLATE} ${README} @ONLY)
# Newer than BINARY even when its text stays the same.
file(TOUCH ${README})
