#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, checks the C++ formatting, then
# runs the web page's unit tests, builds the Debian package and checks it
# (installed into a throwaway root), then every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then again under ThreadSanitizer (the libraries,
# the service and their tests; no benchmarks, no desktop program). The Windows
# cross build is run on its own (see the README).
# Usage: scripts/test.sh [extra ctest arguments, given to every run]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/format-check.sh
scripts/ui-test.sh
# The package is built from the optimised program alone (no tests, no
# benchmarks): the one optimised build CI pays for.
deb="$(scripts/package.sh)"
scripts/package-check.sh "$deb"
jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" "$@"

# The engine's worker, the notifier's thread and the store's lock meet only at
# run time: ThreadSanitizer checks the same tests for data races and lock-order
# inversions. The desktop program, the page's test host and the tests that run
# them are not part of this build: WebKit's own threads are not built for
# ThreadSanitizer, and the service they drive is checked here by its own tests.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" "$@"
