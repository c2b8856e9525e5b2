#!/usr/bin/env bash
# Builds the browser extension from src/:
#   chrome/                                    unpacked extension for Chrome, Edge, Opera, Yandex
#   dist/ostrel-download-manager-firefox.xpi   the Firefox package
# Needs node and npm (Debian: nodejs, npm) and zip; installs the npm packages from the lock file
# when node_modules is missing.
set -euo pipefail
cd "$(dirname "$0")"

if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx tsc --noEmit -p .
npx tsx tools/build.ts

xpi="$PWD/dist/ostrel-download-manager-firefox.xpi"
rm -f "$xpi"
(cd dist/firefox && find . -type f | LC_ALL=C sort | sed 's|^\./||' | zip -q -X -D "$xpi" -@)
echo "built chrome/ and dist/ostrel-download-manager-firefox.xpi"
