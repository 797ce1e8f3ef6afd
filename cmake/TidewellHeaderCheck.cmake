# Proves that every public header of the content library, the store, the engine
# and the service compiles on its own against public include folders alone: one
# translation unit per header, each including just that header. A header that
# leans on a private one (src/) or on something it does not include itself
# breaks the normal build here.
function(tidewell_add_header_check)
  set(include_dirs
    ${PROJECT_SOURCE_DIR}/storage/content/include
    ${PROJECT_SOURCE_DIR}/storage/include
    ${PROJECT_SOURCE_DIR}/time-engine/include
    ${PROJECT_SOURCE_DIR}/apps/desktop/service/include)
  set(out_dir ${PROJECT_BINARY_DIR}/header_check)
  set(sources)
  foreach(dir IN LISTS include_dirs)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    foreach(header IN LISTS headers)
      string(REGEX REPLACE "\\.h$" ".cc" source ${header})
      file(CONFIGURE OUTPUT ${out_dir}/${source} CONTENT "#include \"${header}\"\n" @ONLY)
      list(APPEND sources ${out_dir}/${source})
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${out_dir}/main.cc CONTENT "int main() { return 0; }\n" @ONLY)
  add_executable(tidewell_header_check ${out_dir}/main.cc ${sources})
  target_link_libraries(tidewell_header_check PRIVATE tidewell::service tidewell::warnings)
endfunction()
