add_library(tidewell_warnings INTERFACE)
add_library(tidewell::warnings ALIAS tidewell_warnings)
target_compile_options(tidewell_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough>
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${TIDEWELL_WERROR}>>:-Werror>)
