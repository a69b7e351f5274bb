# Where `cmake --install build` puts the deliverables: where the c-icap the build was
# made against looks for them.  Under the prefix (c-icap's own, /usr on Debian, unless
# CMAKE_INSTALL_PREFIX says otherwise):
#   CICAP_INSTALL_MODULESDIR   the two plug-ins (c-icap-config --modulesdir: lib/x86_64-linux-gnu/c_icap)
#   CICAP_INSTALL_TEMPLATEDIR  the block page templates (c-icap's data folder: share/c_icap/templates)
#   CMAKE_INSTALL_BINDIR       the four programs (bin)
#   CMAKE_INSTALL_LIBDIR       the stand-in classification library (lib/x86_64-linux-gnu)
# The installed files never name the build tree: what links the library finds it through a
# RUNPATH relative to $ORIGIN (gateway_install_runpath), and the debug information names the
# build folder ".".
execute_process(COMMAND c-icap-config --prefix OUTPUT_VARIABLE _cicap_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND c-icap-config --datarootdir OUTPUT_VARIABLE _cicap_data OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "/+$" "" _cicap_prefix "${_cicap_prefix}")
string(REGEX REPLACE "/+$" "" _cicap_data "${_cicap_data}")
string(REGEX REPLACE "/+$" "" _cicap_modules "${CICAP_MODULESDIR}")

# c-icap's prefix is the default.  A tree configured before there was anything to install
# holds CMake's own default, /usr/local, which nobody chose: it gets c-icap's too.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt" AND NOT DEFINED CACHE{CICAP_INSTALL_MODULESDIR} AND
    CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX "${_cicap_prefix}" CACHE PATH "Install path prefix, prepended onto install directories."
      FORCE)
endif()
include(GNUInstallDirs)

# c-icap's folders, relative to its prefix where they lie under it.
function(_cicap_relative var path)
  string(FIND "${path}/" "${_cicap_prefix}/" _at)
  if(_at EQUAL 0)
    file(RELATIVE_PATH path "${_cicap_prefix}" "${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
_cicap_relative(_modules "${_cicap_modules}")
_cicap_relative(_templates "${_cicap_data}/templates")
set(CICAP_INSTALL_MODULESDIR "${_modules}" CACHE STRING "Where the plug-ins are installed (under the prefix)")
set(CICAP_INSTALL_TEMPLATEDIR "${_templates}" CACHE STRING "Where the templates are installed (under the prefix)")

add_compile_options(-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)

# The installed target, put into `folder` (under the prefix), finds the stand-in library
# from where it lies, wherever the tree was installed (a DESTDIR, a moved copy).
function(gateway_install_runpath target folder)
  if(IS_ABSOLUTE "${folder}")
    set(_runpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH _up "/prefix/${folder}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    string(REGEX REPLACE "/+$" "" _up "${_up}")
    set(_runpath "\$ORIGIN/${_up}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_runpath}")
endfunction()
