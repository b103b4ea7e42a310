# pellomar_version_text(OUT VERSION): the tool's version text that belongs to
# a package version: its major number and its minor one in two digits
# (2.2.0 gives 2.02, 2.10.1 gives 2.10).
function(pellomar_version_text out version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)(\\.[0-9]+)?$")
    message(FATAL_ERROR "Package version ${version} is not MAJOR.MINOR.PATCH")
  endif()
  set(major ${CMAKE_MATCH_1})
  math(EXPR minor "${CMAKE_MATCH_2}")
  if(minor LESS 10)
    set(minor "0${minor}")
  endif()
  set(${out} "${major}.${minor}" PARENT_SCOPE)
endfunction()
