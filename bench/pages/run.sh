#!/usr/bin/env bash
# Speed of the pages in Chromium (see bench.ts). OSTRELDM names the ostreldm executable for the
# start-up figure; without it that figure is left out.
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
exec npx tsx ../bench/pages/bench.ts "$@"
