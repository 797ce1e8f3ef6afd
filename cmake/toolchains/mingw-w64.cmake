# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, which std::thread and std::mutex need). Executables are linked
# statically, so they run under Wine or on Windows without any DLL of the
# tool chain beside them.
#
# The libraries come from the folder scripts/windows-deps.sh prepares:
# TIDEWELL_WINDOWS_DEPS (a cache entry or environment variable), by default the
# "current" folder of that script's cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_tw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tw_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_tw_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_tw_triple}-windres)
set(CMAKE_AR ${_tw_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tw_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Compiler checks run in projects of their own, which get the folder as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TIDEWELL_WINDOWS_DEPS)
if(NOT TIDEWELL_WINDOWS_DEPS)
  if(DEFINED ENV{TIDEWELL_WINDOWS_DEPS})
    set(_tw_cache "$ENV{TIDEWELL_WINDOWS_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(_tw_cache "$ENV{XDG_CACHE_HOME}/tidewell-windows-deps")
  else()
    set(_tw_cache "$ENV{HOME}/.cache/tidewell-windows-deps")
  endif()
  set(TIDEWELL_WINDOWS_DEPS "${_tw_cache}/current" CACHE PATH
    "The cross-built libraries (scripts/windows-deps.sh)")
endif()
if(NOT EXISTS "${TIDEWELL_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "No Windows libraries in ${TIDEWELL_WINDOWS_DEPS}: "
    "run scripts/windows-deps.sh first")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_tw_triple} ${TIDEWELL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
