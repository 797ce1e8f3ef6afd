add_library(tidewell_warnings INTERFACE)
add_library(tidewell::warnings ALIAS tidewell_warnings)
target_compile_options(tidewell_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough>
  # GCC 12 at -O2/-O3 reports members of tl::expected's union storage as "maybe
  # uninitialized" when an Error moves through it; a known false positive.
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${TIDEWELL_WERROR}>>:-Werror>)
