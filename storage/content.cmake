# Content primitives of the version store: content-defined chunking, BLAKE3
# hashing and zstd compression. zstd and BLAKE3 stay private: no public header
# includes theirs.
add_library(tidewell_content
  ${CMAKE_CURRENT_LIST_DIR}/content/src/chunker.cc
  ${CMAKE_CURRENT_LIST_DIR}/content/src/compression.cc
  ${CMAKE_CURRENT_LIST_DIR}/content/src/content_hash.cc)
add_library(tidewell::content ALIAS tidewell_content)
target_include_directories(tidewell_content
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}/content/include
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/content/src)
target_link_libraries(tidewell_content
  PUBLIC tidewell::common
  PRIVATE tidewell::platform tidewell::blake3 tidewell::zstd tidewell::warnings)

if(TIDEWELL_BUILD_TESTS)
  tidewell_add_test(tidewell_content_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/content/tests/chunker_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/content/tests/compression_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/content/tests/content_hash_test.cc
    LIBS tidewell::content tidewell::platform tidewell::platform_testing tidewell::zstd)
  # The chunker test checks the fast loop against the plain definition, using
  # the private gear table.
  target_include_directories(tidewell_content_tests
    PRIVATE ${CMAKE_CURRENT_LIST_DIR}/content/src ${CMAKE_CURRENT_LIST_DIR}/tests)
endif()
