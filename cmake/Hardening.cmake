# Debian's hardening flags for every target: the programs read files that
# come from anywhere. The flags are dpkg-buildflags' with hardening=+all
# (stack protector, _FORTIFY_SOURCE, format-string checks, full RELRO),
# or the same written out where dpkg-buildflags is missing; positions are
# independent (PIE programs) through CMake's own switch; -fcf-protection on
# x86, which dpkg-buildflags of Debian 12 leaves out.
#
# dpkg-buildflags' -g, -O and path maps are left out: the build type sets
# the first two, and a path map would hide the sources from a debugger.
# _FORTIFY_SOURCE is given only in the configurations that optimise, as it
# needs the optimiser (glibc warns and checks nothing without); -U first,
# so that a compiler that predefines it is not warned of a redefinition.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

# The words of dpkg-buildflags --get NAME with hardening=+all, in out; empty
# without dpkg-buildflags.
function(vellmark_dpkg_buildflags name out)
  set(${out} "" PARENT_SCOPE)
  find_program(VELLMARK_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT VELLMARK_DPKG_BUILDFLAGS)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${VELLMARK_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed: ${result}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O|f(file|debug|macro)-prefix-map=)")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# Adds the flags to every target defined after the call.
function(vellmark_harden)
  find_program(VELLMARK_DPKG_BUILDFLAGS dpkg-buildflags)
  if(VELLMARK_DPKG_BUILDFLAGS)
    vellmark_dpkg_buildflags(CPPFLAGS cppflags)
    vellmark_dpkg_buildflags(CXXFLAGS cxxflags)
    vellmark_dpkg_buildflags(LDFLAGS ldflags)
    set(from "dpkg-buildflags")
  else()
    set(cppflags -D_FORTIFY_SOURCE=2)
    set(cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
    set(ldflags -Wl,-z,relro -Wl,-z,now)
    set(from "the built-in list (no dpkg-buildflags)")
  endif()
  set(fortify ${cppflags})
  list(FILTER fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
  list(FILTER cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$"
     AND NOT cxxflags MATCHES "-fcf-protection")
    check_cxx_compiler_flag(-fcf-protection VELLMARK_HAS_CF_PROTECTION)
    if(VELLMARK_HAS_CF_PROTECTION)
      list(APPEND cxxflags -fcf-protection)
    endif()
  endif()

  add_compile_options(${cppflags} ${cxxflags})
  foreach(flag -U_FORTIFY_SOURCE ${fortify})
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  endforeach()
  add_link_options(${ldflags})
  list(JOIN cppflags " " compile)
  list(JOIN cxxflags " " compile_more)
  list(JOIN fortify " " optimised)
  list(JOIN ldflags " " link)
  message(STATUS "Hardening flags from ${from}: ${compile} ${compile_more}; optimised: "
                 "-U_FORTIFY_SOURCE ${optimised}; link: ${link}")
endfunction()
