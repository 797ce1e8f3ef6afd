#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds the optimised programs and
# runs the store's command-line tool with the given arguments, for example:
#   scripts/run.sh capture --data-root /tmp/store ~/Documents
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2
cmake --preset release >&2
cmake --build --preset release -j "$(nproc)" --target tidewell-bench >&2
exec build/release/bench/tidewell-bench "$@"
