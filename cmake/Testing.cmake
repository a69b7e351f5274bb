# Test helpers: add_gtest(NAME LABEL src... [LIBS lib...]) builds a GoogleTest program and registers
# each of its cases with CTest under the label (unit, e2e, fuzz), so cases run in parallel.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

function(add_gtest name label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()
