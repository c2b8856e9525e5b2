#!/usr/bin/env bash
# Desktop tests: drive the real ostreldm (and the window host's probe) on a virtual display.
#   desktop_test.sh OSTRELDM WEBWINDOW_PROBE [SCREENSHOT_OUT]
# Exits 77 (skipped) when xvfb-run, dbus-run-session or xdotool is missing.
set -uo pipefail

if [[ "${OSTREL_IN_XVFB:-}" != 1 ]]; then
  for tool in xvfb-run dbus-run-session xdotool import openbox; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is missing (bash scripts/setup.sh installs it)"
      exit 77
    fi
  done
  export OSTREL_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    dbus-run-session -- bash "$0" "$@" 2>&1
fi

EXE=$1
PROBE=$2
# Under AddressSanitizer: what GTK and WebKitGTK keep until the process ends is no leak of ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/desktop.lsan:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
SHOT_OUT=${3:-}
T=$(mktemp -d /tmp/ostrel-desktop-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT

failures=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAIL: $name"
    failures=$((failures + 1))
  fi
}
# until SECONDS COMMAND...: true once the command succeeds within the time.
until_ok() {
  local limit=$(($(date +%s) + $1))
  shift
  while ! "$@" 2>/dev/null; do
    (($(date +%s) >= limit)) && return 1
    sleep 0.1
  done
}
has() { grep -qF -- "$2" "$1" 2>/dev/null; }
lacks() { ! grep -qF -- "$2" "$1" 2>/dev/null; }
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_DATA_HOME=$T/home/.local/share
export XDG_CACHE_HOME=$T/home/.cache XDG_RUNTIME_DIR=$T/run
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 LANG=C.UTF-8 LANGUAGE=en
mkdir -p "$HOME/Downloads" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Ostrel Download Manager"
chmod 700 "$XDG_RUNTIME_DIR"
CFG="$XDG_CONFIG_HOME/Ostrel Download Manager"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# --- The window host: dialogs, drops, the scheme's fence --------------------------------------
"$PROBE" page >"$T/probe.out" 2>"$T/probe.err" &
probe=$!
pids+=($probe)
check "probe page is ready" until_ok 20 has "$T/probe.out" "ready"
check "the folder dialog opens" until_ok 10 visible '^Probe folder$'
sleep 1
dlg=$(xdotool search --onlyvisible --name '^Probe folder$' | head -1)
xdotool windowactivate --sync "$dlg" 2>/dev/null
xdotool key Escape
check "a cancelled folder dialog answers an empty path" until_ok 10 has "$T/probe.out" "folder []"
check "the clipboard round-trips" has "$T/probe.out" "clipboard probe-clip"
check "links to other schemes never load in the view" until_ok 5 has "$T/probe.out" \
  "alive ostrel://app/index.html"
echo "dropped" >"$T/dropped file.txt"
"$PROBE" drag "$T/dropped file.txt" >"$T/drag.out" 2>&1 &
pids+=($!)
until_ok 10 has "$T/drag.out" "drag ready"
sleep 0.5
xdotool mousemove 60 40 mousedown 1 sleep 0.2 mousemove 80 60 sleep 0.2 mousemove 400 300 \
  sleep 0.2 mousemove 900 450 sleep 0.3 mousemove 905 455 sleep 0.3 mouseup 1
check "a dropped file reaches the host" until_ok 5 has "$T/probe.out" "files [\"$T/dropped file.txt\"]"
check "and the page" until_ok 5 has "$T/probe.out" "event files [\"$T/dropped file.txt\"]"
kill "$probe"

# --- The program ------------------------------------------------------------------------------
TRACE=$T/trace
export OSTRELDM_TRACE=$TRACE
start_main() {  # start_main NAME ARGS...: the main instance in the background, pid in $main
  local name=$1
  shift
  : >"$TRACE"
  "$EXE" "$@" >"$T/$name.out" 2>"$T/$name.err" &
  main=$!
  pids+=($main)
}
main_window() { xdotool search --onlyvisible --name '^Ostrel Download Manager$' | head -1; }

# A saved placement is where the window shows, at page-ready and not before.
echo '{"normal":{"L":200,"T":150,"R":1480,"B":950},"maximized":false}' >"$CFG/window-main.json"
start_main first
check "the main window shows at page-ready" until_ok 20 has "$TRACE" "show"
check "not before" bash -c "grep -v '^frame' '$TRACE' | head -1 | grep -qx ready"
until_ok 5 visible '^Ostrel Download Manager$'
W=$(main_window)
geo=$(xdotool getwindowgeometry "$W" 2>/dev/null)
check "with the saved placement" grep -q "Position: 200,150" <<<"$geo"
check "and size" grep -q "Geometry: 1280x800" <<<"$geo"
sleep 1.5  # the first frame of the list
import -window "$W" "$T/main.png"
size=$(identify -format '%wx%h' "$T/main.png")
colours=$(convert "$T/main.png" -format '%k' info:)
corner() { convert "$T/main.png" -format "%[fx:int(255*u.r)],%[fx:int(255*u.g)],%[fx:int(255*u.b)]" \
  -crop "1x1+$1+$2" info:; }
near_bar() {  # the theme's header and status bar colour, rgb(52,52,54), give or take a little
  IFS=, read -r r g b <<<"$1"
  ((r >= 45 && r <= 60 && g >= 45 && g <= 60 && b >= 45 && b <= 62))
}
check "the screenshot has the window's size" test "$size" = 1280x800
check "and is not blank ($colours colours)" test "$colours" -gt 20
check "its corners have the theme's header and status bar colour" \
  bash -c "$(declare -f near_bar); near_bar $(corner 1 1) && near_bar $(corner 1278 1) && near_bar $(corner 1 798) && near_bar $(corner 1278 798)"
[[ -n "$SHOT_OUT" ]] && cp "$T/main.png" "$SHOT_OUT"

# The add-links dialog (Ctrl+N): its browse button opens the folder dialog; cancelled, the field
# keeps its folder, and Ctrl+Enter adds the typed link there (seen in the saved list below).
xdotool windowactivate --sync "$W" key --clearmodifiers ctrl+n
sleep 0.5  # the dialog opens and focuses its links field 50 ms later
xdotool type --delay 5 "http://127.0.0.1:9/kept.bin"
xdotool key Tab Tab Tab Return
check "the add dialog's browse button opens the folder dialog" until_ok 10 has "$TRACE" "dialog Select a folder"
fd=$(xdotool search --onlyvisible --name '^Select a folder$' | head -1)
xdotool windowactivate --sync "$fd" 2>/dev/null
xdotool key Escape
check "which is cancelled" until_ok 10 has "$TRACE" "dialog closed"
xdotool windowactivate --sync "$W" 2>/dev/null
sleep 0.3
xdotool key --clearmodifiers ctrl+Return

# A .torrent dragged onto the window opens the torrent dialog with its Download button focused:
# Enter adds it (seen in the saved list below).
printf 'd4:infod6:lengthi1e4:name8:drop.bin12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee' \
  >"$T/dropped.torrent"
"$PROBE" drag "$T/dropped.torrent" >"$T/drag2.out" 2>&1 &
pids+=($!)
until_ok 10 has "$T/drag2.out" "drag ready"
sleep 0.5
xdotool mousemove 60 40 mousedown 1 sleep 0.2 mousemove 80 60 sleep 0.2 mousemove 400 300 \
  sleep 0.2 mousemove 900 450 sleep 0.3 mousemove 905 455 sleep 0.3 mouseup 1
check "a .torrent dropped onto the main window reaches its page" until_ok 5 has "$TRACE" "event files delivered"
xdotool windowactivate --sync "$W" 2>/dev/null
sleep 0.5  # the program reads the file, the dialog opens and focuses its button
xdotool key Return

# A second launch: --open reaches the page; a link is handed over at once.
"$EXE" --open=settings >"$T/open.out" 2>&1
check "a second launch with --open ends 0" test $? -eq 0
check "--open=settings reaches the page" until_ok 5 has "$TRACE" "event command delivered"
check "and says what it did" has "$T/open.out" "opened settings in the running instance's window"
check "and counts no links" lacks "$T/open.out" "handed"
t0=$(date +%s%N)
"$EXE" "http://127.0.0.1:9/second.bin" >"$T/second.out" 2>&1
rc=$?
ms=$((($(date +%s%N) - t0) / 1000000))
# Its link cannot connect, and the engine retries it for minutes (20 retries, backing off up to
# 30 s): a launch that waited for the download would not end within the bound, which is loose
# enough for a loaded machine running the sanitizer build.
check "a second launch with a link ends without waiting for the download (${ms} ms)" \
  test $rc -eq 0 -a $ms -lt 20000
check "and hands its link over" has "$T/second.out" "handed 1 link"

# Closing the window with close-to-tray on keeps the program running.
xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4 2>/dev/null
check "close-to-tray hides the window" until_ok 5 has "$TRACE" "hide"
check "it is no longer visible" until_ok 5 bash -c "! xdotool search --onlyvisible --name '^Ostrel Download Manager$' >/dev/null"
check "the program runs on" kill -0 "$main"

# Exit (SIGTERM takes the same road as the page's Quit): the list is saved, every process ends.
children=$(pgrep -P "$main" | tr '\n' ' ')
kill -TERM "$main"
wait "$main"
check "Exit ends 0" test $? -eq 0
check "the list is saved" grep -q "second.bin" "$CFG/downloads.json"
check "the link added with the folder dialog cancelled went to the download folder" \
  python3 -c 'import json,sys; l=json.load(open(sys.argv[1]))["items"]; sys.exit(not any(v["url"].endswith("/kept.bin") and v["dir"]==sys.argv[2] for v in l))' \
  "$CFG/downloads.json" "$HOME/Downloads"
check "the dropped torrent was added from its dialog" grep -q '"drop.bin"' "$CFG/downloads.json"
check "the placement is saved" grep -q '"normal"' "$CFG/window-main.json"
gone() { for c in $children; do kill -0 "$c" 2>/dev/null && return 1; done; return 0; }
check "no web process outlives it ($children)" until_ok 5 gone

# Six simultaneous cold starts: one main instance, no link lost.
: >"$TRACE"
six=()
for i in 1 2 3 4 5 6; do
  "$EXE" "http://127.0.0.1:9/cold$i.bin" >"$T/cold$i.out" 2>&1 &
  six+=($!)
  pids+=($!)
done
# The five that are not the main instance hand their links over and end; under the sanitizer
# on a loaded machine six WebKit starts at once take a while.
alive_six() {
  alive=()
  for p in "${six[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
  test ${#alive[@]} -le 1
}
until_ok 60 alive_six
until_ok 60 has "$TRACE" "ready"  # the main instance's page
sleep 1  # none ends late
alive_six
check "six cold starts leave one main instance (${#alive[@]})" test ${#alive[@]} -eq 1
main=${alive[0]:-}
# kill -9 of the main instance: the next start takes over.
[[ -n "$main" ]] && kill -9 "$main"
sleep 0.3
start_main takeover --tray
check "after kill -9 the next start takes over" until_ok 20 has "$TRACE" "ready"
check "and stays the main instance" kill -0 "$main"
sleep 1
check "with --tray the window stays hidden after page-ready" bash -c "! grep -qx show '$TRACE'"
"$EXE" >/dev/null 2>&1
check "until a later launch brings it up" until_ok 5 visible '^Ostrel Download Manager$'
# The page's process crashes: the page comes back in a new one.
pkill -KILL -P "$main" WebKitWebProces
check "a crashed page is loaded again" until_ok 20 bash -c "grep -qx 'page process ended' '$TRACE' && test \$(grep -cx ready '$TRACE') -ge 2"
kill -TERM "$main"
wait "$main"
# A page that never says it is ready (its process stopped before it could): the window shows
# all the same once the wait for it runs out.
start_main stalled
web=""
for _ in $(seq 1 500); do
  web=$(pgrep -P "$main" WebKitWebProces) && break
  sleep 0.02
done
[[ -n "$web" ]] && kill -STOP $web
check "a page that never gets ready still gets its window" until_ok 15 bash -c "grep -qx 'ready time-out' '$TRACE' && grep -qx show '$TRACE'"
check "before it was ready" bash -c "! grep -qx ready '$TRACE'"
check "and the window is visible" until_ok 5 visible '^Ostrel Download Manager$'
[[ -n "$web" ]] && kill -CONT $web
kill -TERM "$main"
wait "$main"
lost=0
for i in 1 2 3 4 5 6; do grep -q "cold$i.bin" "$CFG/downloads.json" || lost=$((lost + 1)); done
check "no link of the six is lost ($lost lost)" test $lost -eq 0

# A download window: its size, centred on the monitor under the pointer and cascaded by its slot;
# a second launch with its id raises it and ends.
xdotool mousemove 960 540
: >"$TRACE"
"$EXE" --win=abc --kind=torrent --slot=3 --lang=de >"$T/win.out" 2>&1 &
child=$!
pids+=($child)
check "a download window shows at page-ready" until_ok 20 has "$TRACE" "show"
until_ok 5 visible '^Ostrel — Download$'
geo=$(xdotool getwindowgeometry "$(xdotool search --onlyvisible --name '^Ostrel — Download$' | head -1)")
check "with its size, cascaded by slot 3" grep -q "Position: 810,462" <<<"$geo"
check "and the torrent height" grep -q "Geometry: 480x336" <<<"$geo"
"$EXE" --win=abc >"$T/win2.out" 2>&1
check "a second launch with the same id ends 0" test $? -eq 0
check "and raises the window" until_ok 5 has "$TRACE" "raise"
kill -TERM "$child"
wait "$child"

# A desktop launch while a headless instance serves the pages: it is told where.
"$EXE" --headless --web=0 >"$T/web.out" 2>"$T/web.err" &
web=$!
pids+=($web)
until_ok 20 has "$T/web.err" "the pages are served at"
"$EXE" >"$T/toweb.out" 2>&1
check "a desktop launch prints the address the running instance serves" \
  has "$T/toweb.out" "the running instance serves its pages at http://127.0.0.1:"
kill -TERM "$web"
wait "$web"

# On Wayland (a headless weston), where windows have no known position: the window shows, a
# second launch hands over, and the placement keeps the size only.
if command -v weston >/dev/null; then
  rm -f "$CFG/window-main.json"
  weston --backend=headless-backend.so --socket=ostrel-wl --width=1920 --height=1080 \
    >"$T/weston.out" 2>&1 &
  wl=$!
  pids+=($wl)
  until_ok 10 test -S "$XDG_RUNTIME_DIR/ostrel-wl"
  export WAYLAND_DISPLAY=ostrel-wl GDK_BACKEND=wayland
  : >"$TRACE"
  (unset DISPLAY; exec "$EXE") >"$T/wayland.out" 2>"$T/wayland.err" &
  main=$!
  pids+=($main)
  check "on Wayland the main window shows at page-ready" until_ok 20 has "$TRACE" "show"
  (unset DISPLAY; exec "$EXE" "http://127.0.0.1:9/wayland.bin") >"$T/wayland2.out" 2>&1
  check "and a second launch hands its link over" has "$T/wayland2.out" "handed 1 link"
  kill -TERM "$main"
  wait "$main"
  check "the placement keeps the size without a position" \
    grep -q '"normal":{"B":800,"L":0,"R":1280,"T":0}' "$CFG/window-main.json"
  unset WAYLAND_DISPLAY GDK_BACKEND
  kill "$wl"
fi

if ((failures > 0)); then
  echo "$failures desktop check(s) failed"
  for f in "$T"/*.err "$T"/*.out; do echo "== $f"; tail -5 "$f"; done
  exit 1
fi
echo "all desktop checks passed"
