# Times thinning, pruning and orphan collection on a synthetic store of 100,000
# versions. Run a Release build for meaningful figures.
add_executable(tidewell-prune-bench
  ${CMAKE_CURRENT_LIST_DIR}/prune_bench.cc
  ${CMAKE_CURRENT_LIST_DIR}/synthetic_store.cc)
target_link_libraries(tidewell-prune-bench PRIVATE tidewell::storage_internals tidewell::warnings)
