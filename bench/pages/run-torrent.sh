#!/usr/bin/env bash
# The torrent dialog with 10,000 files in Chromium (see torrentdialog.ts). OSTRELDM names the
# ostreldm executable.
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
exec npx tsx ../bench/pages/torrentdialog.ts "$@"
