# Run by cpack once the .deb is built. cpack's Installed-Size adds up what
# stat says of every file and directory, and a directory's size is the file
# system's own (4096 on ext4, a few bytes per entry on tmpfs), so the same
# files gave other bytes elsewhere. This counts them as dpkg-gencontrol
# does: each file or symlink its size in KiB rounded up, 1 KiB for anything
# else, the top directory included; then puts that in the control file.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.installed-size")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/data" "${work}/control")

  execute_process(COMMAND dpkg-deb -x "${deb}" "${work}/data"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${work}/data/*")
  set(kib 1)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
      file(READ_SYMLINK "${entry}" target)
      string(LENGTH "${target}" size)
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
      continue()
    else()
      file(SIZE "${entry}" size)
    endif()
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
  endforeach()

  # The control member, made again with only that line changed, and put
  # back in its place in the archive.
  execute_process(COMMAND ar x "${deb}" control.tar.gz
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ar could not take control.tar.gz out of ${deb}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${work}/control.tar.gz"
       DESTINATION "${work}/control")
  file(READ "${work}/control/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n"
         control "${control}")
  file(TIMESTAMP "${work}/control/control" time "%s" UTC)
  file(WRITE "${work}/control/control" "${control}")
  file(GLOB members RELATIVE "${work}/control" "${work}/control/*")
  list(SORT members)
  list(TRANSFORM members PREPEND "./")
  execute_process(
    COMMAND tar -cf - --format=gnu --owner=root:0 --group=root:0
            --mode=u=rw,go=r --mtime=@${time} --no-recursion
            ${members}
    COMMAND gzip -9n
    WORKING_DIRECTORY "${work}/control"
    OUTPUT_FILE "${work}/control.tar.gz" RESULTS_VARIABLE statuses)
  execute_process(COMMAND ar rD "${deb}" control.tar.gz
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
  if(NOT statuses MATCHES "^0(;0)*$" OR NOT status EQUAL 0)
    message(FATAL_ERROR "could not write the control member of ${deb}")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
