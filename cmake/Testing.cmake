# Test helpers: add_gtest(NAME LABEL src... [LIBS lib...]) builds a GoogleTest program and registers
# each of its cases with CTest under the label (unit, e2e), so cases run in parallel.
#
# In the sanitized tree (SANITIZE=ON) every test runs under testkit/sanitized-run, which fails
# it on any sanitizer report from any process it started; TEST_LAUNCHER holds that command
# line (empty otherwise) for tests added with add_test.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

set(TEST_LAUNCHER "")
if(SANITIZE)
  # What c-icap, a C program, gets preloaded: the runtime, and the C++ library, which the
  # runtime must see at its start to catch the plug-ins' exceptions.
  set(_preload "")
  foreach(_lib libasan.so libstdc++.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_lib}
                    OUTPUT_VARIABLE _name OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${_name}" _path)
    if(NOT EXISTS "${_path}")
      message(FATAL_ERROR "${_lib} not found (${_name})")
    endif()
    if(_preload)
      string(APPEND _preload ":")
    endif()
    string(APPEND _preload "${_path}")
  endforeach()
  # And a library that keeps c-icap's own modules loaded to its exit (testkit/keep_cicap_modules.c),
  # so that their frames in leak reports keep their names.  It is built without the sanitizers.
  add_library(keep_cicap_modules SHARED ${CMAKE_SOURCE_DIR}/testkit/keep_cicap_modules.c)
  target_compile_options(keep_cicap_modules PRIVATE -fno-sanitize=all)
  target_link_options(keep_cicap_modules PRIVATE -fno-sanitize=all)
  target_compile_definitions(keep_cicap_modules PRIVATE CICAP_MODULESDIR="${CICAP_MODULESDIR}")
  string(APPEND _preload ":${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libkeep_cicap_modules.so")
  set(TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/testkit/sanitized-run ${_preload}
      ${CMAKE_SOURCE_DIR}/testkit/cicap-leaks.txt)
endif()

function(add_gtest name label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(TEST_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${TEST_LAUNCHER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()
