#!/usr/bin/env bash
# Runs the web page's unit tests (Vitest), installing the locked npm packages
# first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../apps/desktop/ui"

if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund
fi
npx vitest run "$@"
