# c-icap build flags: the imported target CIcap::api (headers and -licapapi).
execute_process(COMMAND c-icap-config --cflags OUTPUT_VARIABLE CICAP_CFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "c-icap-config not found: run ./dev deps")
endif()
execute_process(COMMAND c-icap-libicapapi-config --libs OUTPUT_VARIABLE CICAP_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND c-icap-config --modulesdir OUTPUT_VARIABLE CICAP_MODULESDIR OUTPUT_STRIP_TRAILING_WHITESPACE)
# The folder against which c-icap reads a relative Include path.
execute_process(COMMAND c-icap-config --configdir OUTPUT_VARIABLE CICAP_CONFDIR OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "/+$" "" CICAP_CONFDIR "${CICAP_CONFDIR}")

# Keep only include dirs and defines from the cflags; our own warning and optimisation flags stay.
separate_arguments(_cflags UNIX_COMMAND "${CICAP_CFLAGS}")
set(_incs "")
set(_defs "")
foreach(f IN LISTS _cflags)
  if(f MATCHES "^-I(.+)")
    list(APPEND _incs "${CMAKE_MATCH_1}")
  elseif(f MATCHES "^-D(.+)")
    list(APPEND _defs "${CMAKE_MATCH_1}")
  endif()
endforeach()
separate_arguments(_libs UNIX_COMMAND "${CICAP_LIBS}")

add_library(CIcap::api INTERFACE IMPORTED GLOBAL)
target_include_directories(CIcap::api INTERFACE ${_incs})
target_compile_definitions(CIcap::api INTERFACE ${_defs})
target_link_libraries(CIcap::api INTERFACE ${_libs})
set(CICAP_MODULESDIR "${CICAP_MODULESDIR}" CACHE INTERNAL "c-icap modules folder")
set(CICAP_CONFDIR "${CICAP_CONFDIR}" CACHE INTERNAL "c-icap configuration folder")
