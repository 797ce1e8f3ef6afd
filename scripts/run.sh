#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds the optimised program and
# starts the desktop program tidewell-desktop with the given arguments, for
# example `scripts/run.sh --background`. It needs a graphical session (X11 or
# Wayland); the store's command-line tool is built beside it at
# build/release/bench/tidewell-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2
cmake --preset release >&2
cmake --build --preset release -j "$(nproc)" --target tidewell-desktop tidewell-bench >&2
exec build/release/apps/desktop/shell/tidewell-desktop "$@"
