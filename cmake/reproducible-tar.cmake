# Run by cpack once it has made the tarball: its entries in name order, with
# the changelog's time, without the builder's owner and umask, compressed
# without a name or time, whatever file system and user built it.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  set(unpacked ${archive}.unpacked)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  set(time)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(time --mtime=@$ENV{SOURCE_DATE_EPOCH})
  endif()
  execute_process(COMMAND tar -xzf ${archive} -C ${unpacked}
    RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(GLOB top RELATIVE ${unpacked} ${unpacked}/*)
    execute_process(
      COMMAND tar --sort=name ${time} --owner=0 --group=0 --numeric-owner
              --mode=u=rwX,go=rX --format=gnu -C ${unpacked} -cf - ${top}
      COMMAND gzip -9n
      OUTPUT_FILE ${archive}.reproducible
      RESULTS_VARIABLE status)
  endif()
  if(NOT status MATCHES "^0(;0)*$")
    message(FATAL_ERROR "could not make ${archive} reproducible: ${status}")
  endif()
  file(RENAME ${archive}.reproducible ${archive})
  file(REMOVE_RECURSE ${unpacked})
endforeach()
