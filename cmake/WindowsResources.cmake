# The Windows programs carry the program icon and a version record (file and product version
# from project(VERSION)), which Explorer shows and the About box reads.

if(WIN32)
  enable_language(RC)
endif()

# pelwin_windows_resources(<executable> <description>): nothing where the system has no
# resources. The resource script is compiled in an object library of its own, so that the
# compiler warnings of the executable never reach the resource compiler.
function(pelwin_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(PELWIN_RC_FILE "${target}")
  set(PELWIN_RC_DESCRIPTION "${description}")
  set(PELWIN_RC_ICON "${PROJECT_SOURCE_DIR}/resources/windows/pelwin.ico")
  string(REPLACE "." "," PELWIN_RC_VERSION_WORDS "${PROJECT_VERSION}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/resources/windows/version.rc.in" "${script}" @ONLY)
  add_library(${target}_resources OBJECT "${script}")
  set_source_files_properties("${script}" PROPERTIES OBJECT_DEPENDS "${PELWIN_RC_ICON}")
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()
