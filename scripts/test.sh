#!/usr/bin/env bash
# Sets up the machine and checks that every C++ file is clang-formatted; builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test; fuzzes each reader of
# outside input for 8 s (scripts/fuzz.sh, with clang); builds everything in
# Release with warnings as errors; runs the browser extension's tests in Chromium and Firefox and
# the pages' tests in Node and in Chromium;
# then builds the engine and the bridge with ThreadSanitizer and runs their tests.
# Set OSTREL_SKIP_TSAN=1 to skip the last build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# The cheap check first.
git ls-files -z -- 'src/*.cc' 'src/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h' |
  xargs -0 --no-run-if-empty clang-format --dry-run --Werror

# The page tests answer the proxy test's echo request from a proxy on the loopback: a plain http
# echo address reaches it as a request (an https one would be a tunnel it cannot answer).
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=address -DOSTREL_WERROR=ON \
  -DOSTREL_IP_ECHO_URL=http://ip-echo.invalid/ >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

# A short run of every fuzz target from its seed corpus; scripts/fuzz.sh alone runs longer.
rm -rf build/fuzz/short
OSTREL_FUZZ_OUT=build/fuzz/short bash scripts/fuzz.sh 8

# Release: the optimiser's warnings differ from a Debug build's. Built; of its tests only the
# program's own run again, since a release executable is built as users get it (its windows in a
# module that headless runs never load; sanitizer builds load the toolkit with the executable).
cmake -S . -B build/release-werror -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=ON -DOSTREL_WERROR=ON >/dev/null
cmake --build build/release-werror -j "$jobs"
ctest --test-dir build/release-werror --output-on-failure -j "$jobs" -L shell

# The browser extension: its logic, and take-over and fallback in Chromium and Firefox.
(cd extensions && OSTRELDM="$PWD/../build/asan/ostreldm" npm test)

# The pages: type check and the logic in Node, then the pages in Chromium against the real program.
(cd frontend && npm test && OSTRELDM="$PWD/../build/asan/ostreldm" npm run e2e)

if [[ "${OSTREL_SKIP_TSAN:-}" != 1 ]]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=thread -DOSTREL_WERROR=ON >/dev/null
  cmake --build build/tsan -j "$jobs" --target engine_tests engine_http_tests engine_torrent_tests fileio_tests bridge_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L "engine|bridge"
fi
