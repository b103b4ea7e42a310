# pellomar_manifest(TARGET NAME DESCRIPTION)
#
# Gives a Windows program its application manifest (cmake/app.manifest.in):
# common controls 6, the Windows versions it is written for, asInvoker, and
# per-monitor (v2) DPI awareness. Embedded as resource 1 of type RT_MANIFEST
# by the toolchain's windres.
include_guard(GLOBAL)

# Global, since the guard keeps this file from being read again in another
# folder's scope.
set_property(GLOBAL PROPERTY PELLOMAR_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/app.manifest.in)

function(pellomar_manifest target name description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(name_out ${target} OUTPUT_NAME)
  if(NOT name_out)
    set(name_out ${target})
  endif()
  set(PELLOMAR_MANIFEST_FILE "${name_out}${CMAKE_EXECUTABLE_SUFFIX}")
  set(PELLOMAR_MANIFEST_NAME "${name}")
  set(PELLOMAR_MANIFEST_DESCRIPTION "${description}")
  set(PELLOMAR_MANIFEST_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(dir ${CMAKE_BINARY_DIR}/manifests)
  get_property(template GLOBAL PROPERTY PELLOMAR_MANIFEST_TEMPLATE)
  configure_file(${template} ${dir}/${target}.manifest @ONLY)
  file(WRITE ${dir}/${target}.manifest.rc.in
       "// The manifest of ${PELLOMAR_MANIFEST_FILE} (cmake/Manifest.cmake).\n#include <winuser.h>\n"
       "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${dir}/${target}.manifest\"\n")
  configure_file(${dir}/${target}.manifest.rc.in ${dir}/${target}.manifest.rc COPYONLY)
  set_source_files_properties(${dir}/${target}.manifest.rc PROPERTIES OBJECT_DEPENDS ${dir}/${target}.manifest)
  target_sources(${target} PRIVATE ${dir}/${target}.manifest.rc)
endfunction()
