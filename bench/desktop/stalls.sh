#!/usr/bin/env bash
# The longest stall of the desktop program's main loop (its own 10 ms probe
# timeout) and the tray menu's round trips while it captures a large file,
# restores one, saves settings during a baseline scan, and saves settings over
# a tree of many folders; two builds side by side.
# Usage: bench/desktop/stalls.sh [RUNS] [BEFORE_BUILD_FOLDER] [--only SCENARIO]...
#   (after building the release preset's tidewell-desktop-webdriver; a second
#   build folder, of an older tree, is measured beside it; "-" for none)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
after="$here/../../build/release/apps/desktop/shell/tests/tidewell-desktop-webdriver"
args=(--after "$after" --runs "${1:-3}")
if [ -n "${2:-}" ] && [ "$2" != "-" ]; then
  args+=(--before "$2/apps/desktop/shell/tests/tidewell-desktop-webdriver")
fi
args+=("${@:3}")
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 \
  "$here/stalls.py" "${args[@]}"
