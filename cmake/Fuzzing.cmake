# libFuzzer targets (configure with clang and -DFUZZ=ON): url_category/tests/fuzz_NAME.cc
# fuzzes url_category/NAME.cc and is built from the two files alone, instrumented with
# AddressSanitizer and UndefinedBehaviorSanitizer, with the headers of the common pieces the
# service uses.  ./dev test runs each for a bounded time.
file(GLOB _fuzzers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/url_category/tests/fuzz_*.cc)
foreach(src IN LISTS _fuzzers)
  get_filename_component(n ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" unit ${n})
  add_executable(${n} ${src} ${CMAKE_SOURCE_DIR}/url_category/${unit}.cc)
  target_include_directories(${n} PRIVATE ${CMAKE_SOURCE_DIR}/url_category
    ${CMAKE_SOURCE_DIR}/common/request_action ${CMAKE_SOURCE_DIR}/common/log)
  target_link_libraries(${n} PRIVATE CIcap::api)
  target_compile_options(${n} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${n} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
