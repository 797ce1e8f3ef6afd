#!/usr/bin/env bash
# Runs the real desktop program under a virtual X server and a private session
# bus (Debian's python3 with python3-xlib), with temporary HOME and XDG folders, so nothing touches the user's
# session, autostart entries or a copy that already runs.
# Usage: gui_test.sh TIDEWELL_DESKTOP BRIDGE_APP ARTIFACT_FOLDER TIDEWELL_DESKTOP_WEBDRIVER
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- /usr/bin/python3 "$here/gui_test.py" "$@"
