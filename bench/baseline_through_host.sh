#!/usr/bin/env bash
# baseline_through_host.sh [--runs N] [--skip-capture] CORPUS [BUILD_DIR]
#
# The program's first protection of CORPUS, timed to its end through the test
# host (the program's own start-up and command dispatcher behind loopback HTTP,
# in temporary XDG folders): completing onboarding with CORPUS as the one
# protected folder starts the baseline scan, and the scan status is polled
# until the scan has ended. The CPU time of every thread of the host is read
# from /proc at each poll (utime and stime, with the thread's name) and summed
# by name at the end, beside the process's total (which also holds what a
# thread spent after its last poll). Then
# `tidewell-bench capture` of the same corpus into a fresh data root, and the
# goal: the first protection within 2x that capture plus the baseline scan's
# 2 ms pause after each file. Prints one JSON object per measurement, the
# medians of N runs (default 1) last.
#
# Make the corpus with ../shared/bench/make-corpus.sh. BUILD_DIR defaults
# to build/release beside this script; it must hold tidewell-test-host and
# bench/tidewell-bench (an optimised build).
set -euo pipefail
export LC_ALL=C

runs=1
skip_capture=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --skip-capture) skip_capture=1; shift ;;
    *) break ;;
  esac
done
corpus="$(cd "${1:?usage: baseline_through_host.sh [--runs N] [--skip-capture] CORPUS [BUILD_DIR]}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${2:-$here/../build/release}" && pwd)"
host_binary="$(find "$build" -name tidewell-test-host -type f -perm -u+x | head -n 1)"
bench_binary="$build/bench/tidewell-bench"
[[ -x "$host_binary" ]] || { echo "no tidewell-test-host under $build" >&2; exit 2; }
[[ $skip_capture -eq 1 || -x "$bench_binary" ]] || { echo "no $bench_binary" >&2; exit 2; }

work="$(mktemp -d)"
host_pid=
cleanup() {
  if [[ -n $host_pid ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid"
    wait "$host_pid" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
files=$(find "$corpus" -type f | wc -l)
# The pause the scan takes after each file, in seconds.
pauses=$(awk -v n="$files" 'BEGIN { printf "%.1f", n * 0.002 }')

now() { date +%s.%N; }

# Keeps the newest stat line of every thread of the process seen so far, so
# that threads that end before the scan does (capture helpers) still count.
sample_threads() {  # PID DIR
  local task
  for task in /proc/"$1"/task/*; do
    cat "$task/stat" >"$2/${task##*/}.tmp" 2>/dev/null && mv "$2/${task##*/}.tmp" "$2/${task##*/}"
  done
  rm -f "$2"/*.tmp
}

# Per thread name: "name threads utime_s stime_s" summed over every thread
# sampled, then the process's own total as "(process) - utime_s stime_s".
thread_cpu() {  # PID DIR
  local line comm rest file
  for file in "$2"/*; do
    line=$(cat "$file")
    comm=${line#*(}
    comm=${comm%)*}
    rest=${line##*) }
    # Fields after the name: state is 3, utime 14, stime 15 (counted from 1).
    awk -v c="$comm" -v t="$ticks" '{ printf "%s\t%.2f\t%.2f\n", c, $12 / t, $13 / t }' <<<"$rest"
  done | awk -F'\t' '{ u[$1] += $2; s[$1] += $3; n[$1]++ }
      END { for (k in u) printf "%s\t%d\t%.2f\t%.2f\n", k, n[k], u[k], s[k] }' | sort
  line=$(cat /proc/"$1"/stat)
  rest=${line##*) }
  awk -v t="$ticks" '{ printf "(process)\t-\t%.2f\t%.2f\n", $12 / t, $13 / t }' <<<"$rest"
}

one_protection() {  # RUN: prints the seconds the first protection took
  local run=$1 home="$work/home-$1" tasks="$work/tasks-$1" url token started ended status
  mkdir -p "$home" "$tasks"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    "$host_binary" >"$work/out" 2>"$work/err" &
  host_pid=$!
  for _ in $(seq 200); do [[ -s $work/out ]] && break; sleep 0.05; done
  read -r url token <"$work/out"
  post() {
    curl -s -f -X POST -H 'Content-Type: application/json' -H "X-Tidewell-Token: $token" \
      --data-binary "$2" "$url${1#/}"
  }
  started=$(now)
  post /invoke/save_settings \
    "{\"input\":{\"onboarding_complete\":true,\"protected_roots\":[\"$corpus\"],\"storage_mode\":\"automatic\"}}" \
    >/dev/null
  while :; do
    status=$(post /invoke/get_scan_status '{}')
    # The status reads "running" from the save's answer on; idle would mean no
    # scan was started at all.
    if [[ $status == *'"outcome":"idle"'* ]]; then echo "no baseline scan started" >&2; exit 1; fi
    sample_threads "$host_pid" "$tasks"
    if [[ $status == *'"running":false'* ]]; then break; fi
    sleep 0.2
  done
  ended=$(now)
  echo "$status" >"$work/scan-$run.json"
  sample_threads "$host_pid" "$tasks"
  thread_cpu "$host_pid" "$tasks" >"$work/cpu-$run.tsv"
  kill -TERM "$host_pid"
  wait "$host_pid" || true
  host_pid=
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }'
}

one_capture() {  # RUN: prints the seconds tidewell-bench capture took
  local data="$work/capture-$1" started ended
  started=$(now)
  "$bench_binary" capture --data-root "$data" "$corpus" >"$work/capture-$1.out"
  ended=$(now)
  rm -rf "$data"
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

protections=()
captures=()
for run in $(seq "$runs"); do
  seconds=$(one_protection "$run")
  protections+=("$seconds")
  echo "{\"measurement\":\"first_protection_through_host\",\"run\":$run,\"files\":$files,\"s\":$seconds,\"scan\":$(cat "$work/scan-$run.json")}"
  echo "{\"measurement\":\"thread_cpu_at_scan_end\",\"run\":$run,\"threads\":["
  awk -F'\t' 'NR > 1 { printf ",\n" }
      { printf "  {\"name\":\"%s\",\"count\":\"%s\",\"user_s\":%s,\"system_s\":%s}", $1, $2, $3, $4 }
      END { printf "\n" }' "$work/cpu-$run.tsv"
  echo "]}"
  if [[ $skip_capture -eq 0 ]]; then
    seconds=$(one_capture "$run")
    captures+=("$seconds")
    echo "{\"measurement\":\"tidewell_bench_capture\",\"run\":$run,\"s\":$seconds}"
  fi
done

protection=$(printf '%s\n' "${protections[@]}" | median)
echo "{\"median\":\"first_protection_through_host\",\"runs\":$runs,\"s\":$protection}"
if [[ $skip_capture -eq 0 ]]; then
  capture=$(printf '%s\n' "${captures[@]}" | median)
  awk -v p="$protection" -v c="$capture" -v z="$pauses" -v r="$runs" 'BEGIN {
    printf "{\"median\":\"tidewell_bench_capture\",\"runs\":%d,\"s\":%.2f}\n", r, c
    printf "{\"floor\":\"capture_plus_pauses\",\"pauses_s\":%.1f,\"s\":%.2f}\n", z, c + z
    printf "{\"ratio\":\"protection_over_capture_plus_pauses\",\"value\":%.2f,\"goal\":2.0}\n", p / (c + z)
  }'
fi
