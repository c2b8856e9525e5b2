#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: Content-Disposition and Content-Range values, records and whole
# "downloads.json" files, "config.json", the bridge's request bodies and raw requests (fuzz/).
#
#   bash scripts/fuzz.sh [seconds per target, default 600] [target...]
#
# Builds the targets with clang in build/fuzz, then runs each in turn from its seed corpus
# (fuzz/corpus/<target>, never changed here). What a run finds is kept in build/fuzz-findings
# (or $OSTREL_FUZZ_OUT), one folder per target: corpus/ (inputs that reached new code; later runs
# start from them too), log, and crash-*, leak-*, timeout-* or oom-* for an input that broke the
# target. Reproduce one with `build/fuzz/<target>_fuzz <file>`. Each finding, once fixed, becomes
# a table case in the unit test of its reader (disposition_test.cc, request_test.cc,
# state_test.cc, config_test.cc, bridge_test.cc), and its input a file in fuzz/corpus/<target>/.
# Exits 1 when any target crashed, leaked, hung or broke one of its properties.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(disposition contentrange record statefile config bodies request)
out="${OSTREL_FUZZ_OUT:-build/fuzz-findings}"

bash scripts/setup.sh
# Debian's default clang (14) lacks what the library's std::expected needs; clang 19 has it.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Debug \
  -DOSTREL_FUZZ=ON >/dev/null
cmake --build build/fuzz --target "${targets[@]/%/_fuzz}" -- --quiet

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  dir="$out/$t"
  mkdir -p "$dir/corpus"
  if build/fuzz/"${t}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/" "$dir/corpus" "fuzz/corpus/$t" >"$dir/log" 2>&1; then
    echo "fuzz: $t: $(grep -o 'Done [0-9]* runs' "$dir/log" | tail -n 1 || true), nothing found"
  else
    echo "fuzz: $t FAILED; the report ($dir/log):" >&2
    report=$(grep -a -v -e '^#[0-9]' -e '^INFO:' "$dir/log" |
      sed -n '/ERROR:\|runtime error:\|broken property:\|ALARM:/,$p' | head -n 60 || true)
    [[ -n "$report" ]] || report=$(tail -n 40 "$dir/log")
    echo "$report" >&2
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: ${failed[*]} found faults; inputs in $out/<target>/" >&2
  exit 1
fi
