#!/usr/bin/env bash
# The desktop program's resident memory (tray only, window shown) and start-up
# time to the booted page, under a virtual X server and a private session bus.
# Usage: bench/desktop/footprint.sh [RUNS]   (after building the release preset:
#   cmake --build --preset release --target tidewell-desktop tidewell-desktop-webdriver)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
shell="$here/../../build/release/apps/desktop/shell"
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 \
  "$here/footprint.py" "$shell/tidewell-desktop" "$shell/tests/tidewell-desktop-webdriver" "${1:-5}"
