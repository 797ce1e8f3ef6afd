#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, checks the C++ formatting, then
# runs the web page's unit tests, builds the Debian package and checks it
# (installed into a throwaway root), then every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then again under ThreadSanitizer (the libraries,
# the service and their tests; no benchmarks, no desktop program), then the
# libraries cross-built for Windows with their tests under Wine.
# Usage: scripts/test.sh [extra ctest arguments, given to every run]
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says how long it took, so that a run's log shows where its time
# went; the step's own exit status is kept (also inside a command
# substitution, where bash does not stop at a failure).
timed() {
  local step=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "test: $step took $((SECONDS - started)) s" >&2
  return "$status"
}

timed setup scripts/setup.sh
timed "format check" scripts/format-check.sh
timed "page tests" scripts/ui-test.sh
# The package is built from the optimised program alone (no tests, no
# benchmarks): the one optimised build CI pays for.
deb="$(timed package scripts/package.sh)"
timed "package check" scripts/package-check.sh "$deb"
jobs=$(nproc)
cmake --preset asan
timed "AddressSanitizer build" cmake --build --preset asan -j "$jobs"
timed "AddressSanitizer tests" ctest --preset asan -j "$jobs" "$@"

# The engine's worker, the notifier's thread and the store's lock meet only at
# run time: ThreadSanitizer checks the same tests for data races and lock-order
# inversions. The desktop program, the page's test host and the tests that run
# them are not part of this build: WebKit's own threads are not built for
# ThreadSanitizer, and the service they drive is checked here by its own tests.
cmake --preset tsan
timed "ThreadSanitizer build" cmake --build --preset tsan -j "$jobs"
timed "ThreadSanitizer tests" ctest --preset tsan -j "$jobs" "$@"

# The libraries below the desktop shell cross-built for Windows with MinGW-w64,
# and their tests under Wine. The dependencies come from Debian's archive and
# are cached; without them the Windows tests cannot run, which fails the run.
started=$SECONDS
if ! scripts/windows-deps.sh >/dev/null; then
  echo "test: the Windows build's dependencies could not be prepared" >&2
  exit 1
fi
echo "test: Windows dependencies took $((SECONDS - started)) s" >&2
# The tests' Wine server and the Wine services it started are detached from
# this script's output, so nothing else would end them: they are ended here,
# however the run ends.
trap 'scripts/wine-stop.sh "$PWD/build/windows-cross/wine-prefix"' EXIT
cmake --preset windows-cross
timed "Windows build" cmake --build --preset windows-cross -j "$jobs"
# Under load a Wine process now and then dies before the test's main (seen a
# few times in thousands of starts, never twice for one test): a test that fails
# is run once more, and one that fails twice fails the run.
timed "Windows tests under Wine" ctest --preset windows-cross -j "$jobs" --repeat until-pass:2 "$@"
