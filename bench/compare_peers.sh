#!/usr/bin/env bash
# compare_peers.sh [--runs N] [--keep] WORK_DIR [TIDEWELL_BENCH]
#
# First capture and unchanged re-capture of one corpus by tidewell-bench,
# restic and borg (zstd level 3, Tidewell's own compression), side by side in
# one run, N runs each (default 3), medians printed last. Also times a stat-only
# walk of the tree (find -printf of size, times and inode), the floor of any
# rescan that reads only what changed.
#
# The corpus is made by shared/bench/make-corpus.sh into WORK_DIR/corpus unless
# it is there already; CORPUS=DIR names one made elsewhere. restic and borgbackup are installed from Debian here
# (this script only; never in CI). Caches stay warm: every tool reads the
# same corpus from the page cache, so the figures compare the tools' own work.
set -euo pipefail
export LC_ALL=C

runs=3
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) break ;;
  esac
done
work="${1:?usage: compare_peers.sh [--runs N] [--keep] WORK_DIR [TIDEWELL_BENCH]}"
here="$(cd "$(dirname "$0")" && pwd)"
tool="${2:-$here/../build/release/bench/tidewell-bench}"
corpus_maker="${CORPUS_MAKER:-/work/shared/bench/make-corpus.sh}"

need=()
command -v restic >/dev/null || need+=(restic)
command -v borg >/dev/null || need+=(borgbackup)
if [[ ${#need[@]} -gt 0 ]]; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi
[[ -x "$tool" ]] || { echo "no tidewell-bench at $tool" >&2; exit 2; }

mkdir -p "$work"
corpus="${CORPUS:-$work/corpus}"
if [[ ! -d "$corpus" ]]; then
  bash "$corpus_maker" "$corpus" | tail -1
fi
files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" | cut -f1)
echo "corpus: $files files, $bytes bytes; load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"

results="$work/results.tsv"
: >"$results"

# timed NAME COMMAND...: one line "NAME wall user sys" in the results.
timed() {
  local name="$1"; shift
  local t="$work/time.txt"
  /usr/bin/time -f "%e %U %S" -o "$t" "$@" >/dev/null 2>"$work/last-stderr.txt" || {
    echo "$name failed:" >&2; tail -5 "$work/last-stderr.txt" >&2; exit 1; }
  echo "$name $(cat "$t")" >>"$results"
}

repo_bytes() { echo "$1 $(du -sb "$2" | cut -f1) 0 0" >>"$results"; }

export RESTIC_PASSWORD=bench BORG_PASSPHRASE="" BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
for run in $(seq 1 "$runs"); do
  echo "run $run of $runs (load $(cut -d' ' -f1 /proc/loadavg))"
  rm -rf "$work/tw" "$work/restic" "$work/borg"
  timed stat-walk find "$corpus" -printf '%s %T@ %C@ %i\n'

  timed tidewell-first "$tool" capture --data-root "$work/tw" "$corpus"
  timed tidewell-again "$tool" capture --data-root "$work/tw" "$corpus"
  repo_bytes tidewell-repo "$work/tw"

  restic init --repo "$work/restic" >/dev/null
  timed restic-first restic --repo "$work/restic" backup --quiet "$corpus"
  timed restic-again restic --repo "$work/restic" backup --quiet "$corpus"
  repo_bytes restic-repo "$work/restic"

  borg init --encryption none "$work/borg" >/dev/null
  timed borg-first borg create --compression zstd,3 "$work/borg::first" "$corpus"
  timed borg-again borg create --compression zstd,3 "$work/borg::again" "$corpus"
  repo_bytes borg-repo "$work/borg"
done
[[ $keep -eq 1 ]] || rm -rf "$work/tw" "$work/restic" "$work/borg"

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *values = line.split()
    rows.setdefault(name, []).append([float(v) for v in values])
def med(name, i):
    return statistics.median(r[i] for r in rows[name])
print("\nmedians of %d runs" % len(rows["stat-walk"]))
print("%-10s %12s %12s %16s" % ("tool", "first s", "unchanged s", "repository MB"))
for tool in ("tidewell", "restic", "borg"):
    print("%-10s %12.2f %12.2f %16.1f" % (tool, med(tool + "-first", 0), med(tool + "-again", 0),
                                          med(tool + "-repo", 0) / 1e6))
print("stat-only walk (find -printf): %.2f s" % med("stat-walk", 0))
print("tidewell first capture cpu: user %.1f s, sys %.1f s" %
      (med("tidewell-first", 1), med("tidewell-first", 2)))
PY
