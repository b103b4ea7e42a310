# pellomar_version_resource(TARGET DESCRIPTION)
#
# Gives a Windows program its version information (what Explorer shows
# under Properties > Details and what deployment tools read): the package
# version as FileVersion and ProductVersion, the product name, the publisher
# and DESCRIPTION. Compiled by the toolchain's windres. A target gets it
# once; a second call for it changes nothing.
include_guard(GLOBAL)

set(PELLOMAR_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(pellomar_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(done ${target} PELLOMAR_VERSION_RESOURCE)
  if(done)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(PELLOMAR_RC_DESCRIPTION "${description}")
  set(PELLOMAR_RC_FILENAME "${name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(PELLOMAR_RC_INTERNAL_NAME "${name}")
  set(PELLOMAR_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${PELLOMAR_VERSION_RESOURCE_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES PELLOMAR_VERSION_RESOURCE ${rc})
endfunction()
