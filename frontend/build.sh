#!/usr/bin/env bash
# Builds the pages.
#   bash build.sh        -> dist/
#   bash build.sh OUT    -> OUT/dist/ and OUT/pages.cc, the source that embeds them in the
#                           executable (see tools/embed.ts), and OUT/dictionary.cc, the
#                           interface dictionary for the shell (see tools/dict.ts)
# Needs node and npm; installs the npm packages from the lock file when node_modules is missing.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx tsc --noEmit -p .
if [[ $# -gt 0 ]]; then
  mkdir -p "$1"
  out="$(cd "$1" && pwd)"
  npx tsx tools/build.ts "$out/dist"
  npx tsx tools/embed.ts "$out/dist" "$out/pages.cc.new"
  npx tsx tools/dict.ts "$out/dictionary.cc.new"
  # Only a changed source is compiled again.
  for f in pages.cc dictionary.cc; do
    if cmp -s "$out/$f.new" "$out/$f"; then rm "$out/$f.new"; else mv "$out/$f.new" "$out/$f"; fi
  done
else
  npx tsx tools/build.ts dist
fi
