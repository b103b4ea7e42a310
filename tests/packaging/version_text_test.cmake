# The version text that belongs to a package version, row by row:
#   cmake -P version_text_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/VersionText.cmake)
set(rows
  "release 2.2.0 2.02"
  "patch-release-keeps-the-text 2.2.7 2.02"
  "two-digit-minor 2.10.1 2.10"
  "minor-zero 3.0.0 3.00"
  "leading-zero-minor 2.02.0 2.02")
set(failed 0)
foreach(row IN LISTS rows)
  separate_arguments(row)
  list(GET row 0 name)
  list(GET row 1 version)
  list(GET row 2 expected)
  pellomar_version_text(got ${version})
  if(got STREQUAL expected)
    message(STATUS "ok: ${name}: ${version} -> ${got}")
  else()
    message(STATUS "FAILED: ${name}: ${version} -> ${got}, expected ${expected}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "version text rows failed")
endif()
