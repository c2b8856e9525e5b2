#!/usr/bin/env bash
# The main window's start-up on a virtual display: time from process start to the first frame,
# and resident memory of the program with its web processes (empty list, then 1,000 downloads),
# next to a bare WebKitGTK window of the same size as the baseline: shown when its page says it is
# ready, as the main window is (webwindow_probe bare), and shown at once (bare-now). A measurement,
# not a test. Needs the packages of scripts/setup.sh; builds ostreldm and webwindow_probe in
# build/dev (configured as Release when it does not exist yet) unless OSTRELDM and PROBE name them.
#   bench/desktop.sh [rounds]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-5}

if [[ "${OSTREL_IN_XVFB:-}" != 1 ]]; then
  if [[ -z "${OSTRELDM:-}" || -z "${PROBE:-}" ]]; then
    [[ -f build/dev/CMakeCache.txt ]] ||
      cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_EXTENSIONS=OFF >/dev/null
    cmake --build build/dev --target ostreldm webwindow_probe >/dev/null
  fi
  export OSTRELDM=${OSTRELDM:-$PWD/build/dev/ostreldm} PROBE=${PROBE:-$PWD/build/dev/src/platform/webwindow_probe}
  export OSTREL_IN_XVFB=1
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash "$0" "$@" 2>&1 |
    grep -v -e '^dbus-daemon' -e 'SpiRegistry'
  exit "${PIPESTATUS[0]}"
fi

T=$(mktemp -d /tmp/ostrel-bench-desktop-XXXXXX)
trap 'rm -rf "$T"' EXIT
export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_DATA_HOME=$T/home/.local/share
export XDG_CACHE_HOME=$T/home/.cache XDG_RUNTIME_DIR=$T/run
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# rss PID: the resident memory in MiB of PID and all its descendants.
rss() {
  local all=$1 next=$1 kids
  while [[ -n "$next" ]]; do
    kids=$(for p in $next; do pgrep -P "$p"; done | tr '\n' ' ')
    all="$all $kids"
    next=$kids
  done
  local kb=0
  for p in $all; do kb=$((kb + $(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0))); done
  echo $((kb / 1024))
}

# launch OUT COMMAND...: starts the command (its pid in $pid, its start in $t0, ms since the epoch).
launch() {
  local out=$1
  shift
  t0=$(($(date +%s%N) / 1000000))
  "$@" >"$out" 2>&1 &
  pid=$!
}

# frame_ms OUT: waits for "frame <ms>" in OUT or the trace and prints the time from $t0 to it.
frame_ms() {
  for _ in $(seq 1 400); do
    grep -q '^frame ' "$1" "$T/trace" 2>/dev/null && break
    sleep 0.025
  done
  local f
  f=$(grep -h '^frame ' "$1" "$T/trace" 2>/dev/null | head -1 | cut -d' ' -f2)
  echo $((f - t0))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

bare_ms=() now_ms=() main_ms=()
for _ in $(seq 1 "$N"); do
  : >"$T/trace"
  launch "$T/now.out" "$PROBE" bare-now 1280 800
  now_ms+=("$(frame_ms "$T/now.out")")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  : >"$T/trace"
  launch "$T/bare.out" "$PROBE" bare 1280 800
  bare_ms+=("$(frame_ms "$T/bare.out")")
  sleep 2
  bare_mb=$(rss "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  rm -rf "$XDG_CONFIG_HOME"
  : >"$T/trace"
  OSTRELDM_TRACE=$T/trace launch "$T/main.out" "$OSTRELDM"
  main_ms+=("$(frame_ms "$T/main.out")")
  sleep 2
  main_mb=$(rss "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done

# 1,000 downloads: handed over by a second launch (to a closed port, so they stay in the list).
rm -rf "$XDG_CONFIG_HOME"
OSTRELDM_TRACE=$T/trace "$OSTRELDM" >"$T/main.out" 2>&1 &
pid=$!
sleep 3
links=()
for i in $(seq 1 1000); do links+=("http://127.0.0.1:9/file-$i.bin"); done
"$OSTRELDM" "${links[@]}" >/dev/null
sleep 5
list_mb=$(rss "$pid")
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

echo "first frame, median of $N (ms):" \
  "bare WebKitGTK window shown at once $(printf '%s\n' "${now_ms[@]}" | median)," \
  "shown at page-ready $(printf '%s\n' "${bare_ms[@]}" | median)," \
  "ostreldm main window $(printf '%s\n' "${main_ms[@]}" | median)"
echo "resident memory with web processes (MiB): bare $bare_mb, ostreldm empty list $main_mb," \
  "ostreldm 1,000 downloads $list_mb"
