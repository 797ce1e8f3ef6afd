# BLAKE3's official C implementation with its x86-64 SIMD kernels, as Debian
# ships the sources with librust-blake3-dev. Built here as a small static library.
# The Windows build takes the copy that scripts/windows-deps.sh keeps with its
# other libraries, and the kernels written for the Windows calling convention.
if(WIN32)
  set(_blake3_dirs ${TIDEWELL_WINDOWS_DEPS}/src/blake3)
  set(_blake3_abi windows_gnu)
else()
  file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
  list(SORT _blake3_dirs)
  list(REVERSE _blake3_dirs)
  set(_blake3_abi unix)
endif()
find_path(BLAKE3_SOURCE_DIR blake3.h HINTS ${_blake3_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT BLAKE3_SOURCE_DIR)
  message(FATAL_ERROR "BLAKE3 C sources not found; install librust-blake3-dev")
endif()
set(_b ${BLAKE3_SOURCE_DIR})
add_library(tidewell_blake3 STATIC
  ${_b}/blake3.c ${_b}/blake3_dispatch.c ${_b}/blake3_portable.c
  ${_b}/blake3_sse2_x86-64_${_blake3_abi}.S ${_b}/blake3_sse41_x86-64_${_blake3_abi}.S
  ${_b}/blake3_avx2_x86-64_${_blake3_abi}.S ${_b}/blake3_avx512_x86-64_${_blake3_abi}.S)
add_library(tidewell::blake3 ALIAS tidewell_blake3)
target_include_directories(tidewell_blake3 SYSTEM PUBLIC ${_b})
set_target_properties(tidewell_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
# The C files take the build's flags, sanitizers included. The assembly kernels
# are never instrumented: no compiler rewrites hand-written assembly, so the
# sanitizers see none of their memory accesses (the C dispatch bounds them).
# -O3 keeps the portable fallback fast in every build type.
target_compile_options(tidewell_blake3 PRIVATE -O3)
