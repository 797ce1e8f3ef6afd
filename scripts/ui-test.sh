#!/usr/bin/env bash
# Checks the web page's formatting (Prettier) and lints it (ESLint), as the C++
# format check does for the rest, then runs its unit tests (Vitest); installs
# the locked npm packages first when they are missing.
# Usage: scripts/ui-test.sh [--fix] [extra Vitest arguments]
#   --fix  rewrites the files Prettier would change and applies ESLint's fixes
set -euo pipefail
cd "$(dirname "$0")/../apps/desktop/ui"

if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund
fi
if [[ "${1:-}" == "--fix" ]]; then
  shift
  npx prettier --write --log-level warn .
  npx eslint --fix .
else
  npx prettier --check --log-level warn . || {
    echo "ui-test: formatting differs; run scripts/ui-test.sh --fix" >&2
    exit 1
  }
  npx eslint --max-warnings 0 .
fi
npx vitest run "$@"
