# Shared settings for every target of our own.

if(PELWIN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PELWIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Strict warnings in our code, errors with PELWIN_WERROR; Qt's and GoogleTest's headers come in
# as system headers.
function(pelwin_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wcast-qual -Wformat=2)
  if(PELWIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One library per folder; headers are included as "<folder>/<header>".
function(pelwin_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  pelwin_strict(${target})
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake")

# A GoogleTest suite, registered test by test so that ctest can run them in parallel. FILTER
# (a --gtest_filter) leaves out the tests that a suite registers otherwise.
include(GoogleTest)
function(pelwin_test target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;FILTER" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  pelwin_strict(${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Listing a suite's tests runs it; under an emulator (Wine) a start takes seconds.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(discovery_timeout 120)
  else()
    set(discovery_timeout 5)
  endif()
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  else()
    set(filter)
  endif()
  gtest_discover_tests(${target}
    ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELWIN_LANG=ja;PELWIN_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()

# The shared write-control program folder as seen from the installed programs' folder, so that
# a relocated or unpacked installation finds its own (normally ../share/pelwin/wrctrl). A Windows
# installation keeps it beside the programs, where the programs look first anyway.
if(WIN32)
  set(PELWIN_WRCTRL_INSTALL_DIR "${CMAKE_INSTALL_BINDIR}/wrctrl")
  set(PELWIN_SHARED_WRCTRL_FROM_BIN "wrctrl")
else()
  set(PELWIN_WRCTRL_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/pelwin/wrctrl")
  file(RELATIVE_PATH PELWIN_SHARED_WRCTRL_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}"
       "${CMAKE_INSTALL_FULL_DATADIR}/pelwin/wrctrl")
endif()
