# The time of doc/changelog's latest entry, as seconds since the epoch in
# `var`: what dpkg takes for a package's date, and so ours, whether or not
# the sources are a git checkout.
function(kelmo_changelog_time var)
  set(changelog ${PROJECT_SOURCE_DIR}/doc/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
     ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "doc/changelog's latest entry has no date: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  set(clock ${CMAKE_MATCH_4}*3600+${CMAKE_MATCH_5}*60+${CMAKE_MATCH_6})
  set(offset ${CMAKE_MATCH_7}\(${CMAKE_MATCH_8}*3600+${CMAKE_MATCH_9}*60\))
  if(month LESS 0)
    message(FATAL_ERROR "doc/changelog's latest entry has no month: ${trailer}")
  endif()
  # Days since 1970-01-01 of a proleptic Gregorian date, the year counted
  # from March (month 0) so that a leap day comes last; `month` is 0 for
  # January here.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 10")
  else()
    math(EXPR month "${month} - 2")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR seconds "${days} * 86400 + ${clock} - ${offset}")
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()
