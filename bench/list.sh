#!/usr/bin/env bash
# What a long list costs while one download runs (see list.py and bench/README.md). Builds
# ostreldm in BUILD_DIR (Release, no tests) unless OSTRELDM names a binary.
# Usage: bench/list.sh [SECONDS] [SIZES...]   e.g. bench/list.sh 10 0 5000 50000
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
BUILD=${BUILD_DIR:-$REPO/build/release}
if [[ -z ${OSTRELDM:-} ]]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target ostreldm >/dev/null
  OSTRELDM=$BUILD/ostreldm
fi
exec python3 "$HERE/list.py" "$OSTRELDM" "$@"
