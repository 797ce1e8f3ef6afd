# Runs the cross-built programs under Wine: test discovery at build time and
# ctest both go through scripts/wine-run.sh, with one Wine prefix inside the
# build folder, so a build never touches the user's own ~/.wine.
find_program(TIDEWELL_WINE wine REQUIRED)
set(TIDEWELL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
  ${TIDEWELL_WINE_PREFIX})
