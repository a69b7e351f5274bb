# libFuzzer targets: add_fuzz_target(NAME SOURCES src... [INCLUDES dir...] [LIBS lib...])
# builds fuzz_NAME from its sources, the first of which is the target's own (fuzz_NAME.cc, in
# the tests folder beside the code it fuzzes), and the libraries it needs; its seeds are in the
# folder fuzz_seeds/NAME beside that first source.
#
# Only in a tree configured with clang and -DFUZZ=ON ("./dev fuzz" makes build-fuzz); elsewhere
# the call does nothing.  There every object is built for libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the target "fuzzers" builds every fuzz target (not the rest of
# the tree).  build-fuzz/fuzz_targets.txt lists "NAME SEED_FOLDER": "./dev fuzz" runs each target
# for a bounded time, "./dev fuzz NAME..." the ones named.
set(FUZZ_TARGETS_FILE ${CMAKE_BINARY_DIR}/fuzz_targets.txt)
if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_custom_target(fuzzers)
  file(WRITE ${FUZZ_TARGETS_FILE} "")
endif()

function(add_fuzz_target name)
  if(NOT FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  set(target fuzz_${name})
  list(GET F_SOURCES 0 own)
  get_filename_component(own "${own}" ABSOLUTE)
  get_filename_component(dir "${own}" DIRECTORY)
  add_executable(${target} ${F_SOURCES})
  # testkit/fuzz_support.h serves every target.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/testkit ${F_INCLUDES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_compile_definitions(${target} PRIVATE SOURCE_DIR="${CMAKE_SOURCE_DIR}" BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(fuzzers ${target})
  file(APPEND ${FUZZ_TARGETS_FILE} "${name} ${dir}/fuzz_seeds/${name}\n")
endfunction()
