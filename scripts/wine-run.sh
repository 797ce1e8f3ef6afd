#!/usr/bin/env bash
# Runs one program of the Windows cross build under Wine: the build's test
# discovery and ctest call it in place of the program itself.
# Usage: scripts/wine-run.sh WINEPREFIX PROGRAM [ARGUMENTS...]
#
# The prefix is made once per build folder. Its server is started here, detached
# from whatever pipes the caller holds, and kept for a while after its last
# client: otherwise every test would pay Wine's start-up (seconds), and a server
# or a Wine service started by a test would hold ctest's output pipes open, so
# that ctest waits for them forever.
set -euo pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask. No
# menu builder either: the prefix's start menu and file types are not the
# user's desktop's business.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
pid_file="$WINEPREFIX.server"
if ! { [[ -s "$pid_file" ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null &&
  grep -q wineserver "/proc/$(cat "$pid_file")/cmdline" 2>/dev/null; }; then
  # Neither may keep the lock's descriptor: the next caller would wait for
  # the server to end.
  setsid wineserver -f -p120 </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$pid_file"
  # The prefix's first start makes it; later starts bring up its services. Both
  # are left behind by wineboot, so they too must not inherit our pipes.
  setsid wine wineboot </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-
exec wine "$@"
