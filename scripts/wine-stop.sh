#!/usr/bin/env bash
# Ends the Wine server that scripts/wine-run.sh keeps for a prefix, and with it
# every Wine process of that prefix (the services wineboot started included),
# then waits until the server is gone. Does nothing when none runs.
# Usage: scripts/wine-stop.sh WINEPREFIX
set -euo pipefail
export WINEPREFIX="$1"
export WINEDEBUG=-all
[[ -d "$WINEPREFIX" ]] || exit 0

# The server kills its clients when told to end, but answers before it has
# gone itself.
wineserver -k 2>/dev/null || true
pid_file="$WINEPREFIX.server"
[[ -s "$pid_file" ]] || exit 0
pid=$(cat "$pid_file")
for _ in $(seq 100); do
  grep -q wineserver "/proc/$pid/cmdline" 2>/dev/null || exit 0
  sleep 0.1
done
echo "wine-stop: the Wine server $pid of $WINEPREFIX did not end; killing it" >&2
kill -KILL "$pid"
