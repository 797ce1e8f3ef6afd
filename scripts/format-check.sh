#!/usr/bin/env bash
# Fails, naming the lines, when a C++ source differs from the project's
# clang-format style. With --fix, formats them in place instead.
# Files are found by name rather than through git, so a tree without .git
# (an unpacked archive) is checked the same way.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(find apps bench common platform storage time-engine \
  -name node_modules -prune -o -type f \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z)

if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
