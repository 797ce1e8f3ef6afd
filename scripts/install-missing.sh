#!/usr/bin/env bash
# Installs those of the named Debian packages that are not installed yet, with
# one apt-get update, and only when something is missing. Writes to standard
# error alone, so callers may keep their standard output for their result.
# Usage: scripts/install-missing.sh PACKAGE...
set -euo pipefail

missing=()
for p in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "install-missing: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
  "${missing[@]}" >&2
