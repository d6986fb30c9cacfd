# Hardening of the release builds (Release, RelWithDebInfo, MinSizeRel): the
# program reads archives from anyone, so it gets the protections Debian
# builds its own packages with.
#
#   -D_FORTIFY_SOURCE=3: checked string and memory functions (2 where the
#       compiler has no __builtin_dynamic_object_size; SKETCH_FORTIFY_SOURCE
#       picks a level)
#   -fstack-protector-strong, -fstack-clash-protection
#   -fcf-protection (x86: indirect branches only to marked targets, where
#       the processor and the system enforce it; the program is marked only
#       when every object linked in is, which Debian 12's C start files are
#       not, so there it has no effect yet)
#   -Wl,-z,relro -Wl,-z,now: full RELRO, symbols bound at start-up (ELF)
#
# and, in every configuration, a position-independent executable (PIE).
# The sanitizer and fuzzing builds go without _FORTIFY_SOURCE: the
# sanitizers replace the very functions it checks. SKETCH_HARDEN=OFF leaves
# out everything but PIE, to measure what the rest costs.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(SKETCH_HARDEN "Hardening flags in the release configurations" ON)
set(SKETCH_FORTIFY_SOURCE "" CACHE STRING
  "Level of _FORTIFY_SOURCE (empty: 3 where the compiler supports it, else 2)")

# PIE. SKETCH_STATIC makes every object position-independent itself (for
# -static-pie). Otherwise the objects are compiled as for an executable
# (-fPIE, which most compilers do by default, rather than CMake's -fPIC for
# static libraries, which would let calls between the program's own
# libraries be interposed and so keep them from being inlined) and
# executables are linked with -pie.
if(CMAKE_POSITION_INDEPENDENT_CODE)
  # SKETCH_STATIC links with -static-pie. Once check_pie_supported has found
  # -pie supported (in this build directory, ever: the result is cached),
  # CMake adds -pie after it to every position-independent executable, and
  # the program would be dynamically linked again; these variables say no.
  set(CMAKE_C_LINK_PIE_SUPPORTED OFF)
  set(CMAKE_CXX_LINK_PIE_SUPPORTED OFF)
else()
  check_pie_supported(LANGUAGES C CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    add_compile_options(${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    add_link_options(
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CXX_LINK_OPTIONS_PIE}>")
  endif()
endif()

set(SKETCH_HARDENING_COMPILE_FLAGS "")
set(SKETCH_HARDENING_LINK_FLAGS "")
if(SKETCH_HARDEN)
  if(NOT SKETCH_SANITIZE AND NOT SKETCH_SANITIZE_THREAD AND NOT SKETCH_FUZZ)
    set(_fortify "${SKETCH_FORTIFY_SOURCE}")
    if(_fortify STREQUAL "")
      check_cxx_source_compiles([[
        #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
        #error no __builtin_dynamic_object_size
        #endif
        int main() { return 0; }]] SKETCH_HAVE_DYNAMIC_OBJECT_SIZE)
      if(SKETCH_HAVE_DYNAMIC_OBJECT_SIZE)
        set(_fortify 3)
      else()
        set(_fortify 2)
      endif()
    endif()
    # A compiler may define it already (Ubuntu's does).
    list(APPEND SKETCH_HARDENING_COMPILE_FLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${_fortify})
  endif()
  set(_flags -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    list(APPEND _flags -fcf-protection)
  endif()
  foreach(_flag ${_flags})
    string(MAKE_C_IDENTIFIER "SKETCH_HAVE${_flag}" _var)
    check_cxx_compiler_flag(${_flag} ${_var})
    if(${_var})
      list(APPEND SKETCH_HARDENING_COMPILE_FLAGS ${_flag})
    endif()
  endforeach()
  if(NOT APPLE)
    list(APPEND SKETCH_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  set(_release Release,RelWithDebInfo,MinSizeRel)
  add_compile_options("$<$<CONFIG:${_release}>:${SKETCH_HARDENING_COMPILE_FLAGS}>")
  add_link_options("$<$<CONFIG:${_release}>:${SKETCH_HARDENING_LINK_FLAGS}>")
  list(JOIN SKETCH_HARDENING_COMPILE_FLAGS " " _compile)
  list(JOIN SKETCH_HARDENING_LINK_FLAGS " " _link)
  message(STATUS "Hardening (${_release}): ${_compile} ${_link}")
endif()
