# Micro benchmarks of the content primitives (chunker, BLAKE3, zstd) over 64 MiB
# of random and of text-like data. Run a Release build for meaningful figures.
find_package(benchmark REQUIRED)
add_executable(tidewell-micro-bench ${CMAKE_CURRENT_LIST_DIR}/micro_bench.cc)
target_link_libraries(tidewell-micro-bench
  PRIVATE tidewell::content benchmark::benchmark tidewell::warnings)
