#!/usr/bin/env bash
# Saving cost: adds COUNT links to a fresh engine in a burst and reports the time each Add takes
# and how often the list is written. Not a test; see bench/README.md. Usage: bench/adds.sh [COUNT]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
BUILD=${BUILD:-$REPO/build/release}
COUNT=${1:-1000}
ROUNDS=${N:-3}
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target bench_adds >/dev/null
for i in $(seq "$ROUNDS"); do
  echo "round $i:"
  "$BUILD/bench/adds/bench_adds" "$COUNT" | sed 's/^/  /'
done
