#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, then configures, builds and runs
# every test under AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" "$@"
