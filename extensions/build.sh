#!/usr/bin/env bash
# Builds the browser extension from src/.
#   bash build.sh        -> chrome/ (unpacked, for Chrome, Edge, Opera, Yandex) and
#                           dist/ostrel-download-manager-firefox.xpi
#   bash build.sh DEST   -> DEST/chrome and DEST/ostrel-download-manager-firefox.xpi, the layout
#                           of the "extensions" folder next to the executable
# Needs node and npm, and zip; installs the npm packages from the lock file when node_modules is
# missing.
set -euo pipefail
cd "$(dirname "$0")"

if [[ $# -gt 0 ]]; then
  mkdir -p "$1"
  dest="$(cd "$1" && pwd)"
  chrome_out="$dest/chrome"
  stage="$(mktemp -d)"
  trap 'rm -rf "$stage"' EXIT
  firefox_out="$stage/firefox"
  xpi="$dest/ostrel-download-manager-firefox.xpi"
else
  chrome_out="$PWD/chrome"
  firefox_out="$PWD/dist/firefox"
  xpi="$PWD/dist/ostrel-download-manager-firefox.xpi"
fi

if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx tsc --noEmit -p .
npx tsx tools/build.ts "$chrome_out" "$firefox_out"

rm -f "$xpi"
(cd "$firefox_out" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | zip -q -X -D "$xpi" -@)
echo "built $chrome_out and $xpi"
