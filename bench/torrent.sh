#!/usr/bin/env bash
# BitTorrent benchmark: ostreldm against qbittorrent-nox as leechers of a loopback seeder.
# Not a test; see bench/README.md. Usage: bench/torrent.sh [a|b]...   (default: both)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")

SIZE=${SIZE:-256M}                  # size of the torrent's one file (numfmt --from=iec)
N=${N:-3}                           # runs per tool and scenario
BENCH_DIR=${BENCH_DIR:-/tmp/ostrel-bench-torrent}
PORT=${PORT:-18490}                 # first of eight loopback ports
LIMIT=${LIMIT:-20480}               # "speedLimit" of ostreldm in (b), KiB/s
TIMEOUT=${TIMEOUT:-600}             # seconds before one run counts as failed
SEED=${SEED:-1}                     # file contents
TOOLS=${TOOLS:-"ostreldm qbittorrent"}
PIECE_KIB=${PIECE_KIB:-0}           # piece size of the torrent; 0 lets libtorrent choose
QBT_UTP=${QBT_UTP:-0}               # 1: the qBittorrent peers use uTP as well as TCP
LINK=${LINK:-file}                  # how the leechers get the torrent: file or magnet
QBT_DISK_IO=${QBT_DISK_IO:-Default} # the qBittorrent leecher's disk I/O: Default (mmap) or Posix
BUILD_DIR=${BUILD_DIR:-$REPO/build/release}
PY=/usr/bin/python3                 # Debian's python3: python3-libtorrent is installed for it

usage() {
  sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'
  cat <<EOF

Scenarios:
  a  download the torrent from a qbittorrent-nox seeder with ostreldm and with qbittorrent-nox,
     alternating; wall time, CPU time, peak memory
  b  ostreldm with "speedLimit" $LIMIT KiB/s downloads the torrent and the same data over HTTP
     (nginx) at once; the combined rate while both run, against the limit

Environment: SIZE=$SIZE N=$N BENCH_DIR=$BENCH_DIR PORT=$PORT LIMIT=$LIMIT TIMEOUT=$TIMEOUT
             SEED=$SEED TOOLS="$TOOLS" PIECE_KIB=$PIECE_KIB QBT_UTP=$QBT_UTP LINK=$LINK
             QBT_DISK_IO=$QBT_DISK_IO
             OSTRELDM=<binary> (default: built in BUILD_DIR=$BUILD_DIR)
EOF
}

scenarios=()
for s in "$@"; do
  case "$s" in
    a | b) scenarios+=("$s") ;;
    -h | --help) usage; exit 0 ;;
    *) echo "bench: unknown scenario '$s'" >&2; usage >&2; exit 2 ;;
  esac
done
((${#scenarios[@]})) || scenarios=(a b)

BYTES=$(numfmt --from=iec "$SIZE")
W=$BENCH_DIR
mkdir -p "$W"/{seed,out,logs,nginx/tmp}
chmod 755 "$W" "$W/seed"

# Ports: tracker, seeder (peers, WebUI), qBittorrent leecher (peers, WebUI), ostreldm (peers,
# bridge), nginx.
P_TRACKER=$PORT P_SEED=$((PORT + 1)) P_SEED_UI=$((PORT + 2)) P_LEECH=$((PORT + 3))
P_LEECH_UI=$((PORT + 4)) P_OSTREL=$((PORT + 5)) P_BRIDGE=$((PORT + 6)) P_HTTP=$((PORT + 7))

# ---- tools ---------------------------------------------------------------------------------
source "$HERE/lib.sh"
install_packages qbittorrent-nox python3-libtorrent python3 nginx curl time
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

want_ostreldm=0
[[ " $TOOLS " == *" ostreldm "* ]] && want_ostreldm=1
for s in "${scenarios[@]}"; do [[ $s == b ]] && want_ostreldm=1; done
((want_ostreldm)) && build_ostreldm "$REPO" "$BUILD_DIR"

# ---- the file and the torrent --------------------------------------------------------------
SRC=$W/seed/torrent.bin
TORRENT=$W/bench.torrent
make_data "$SRC" "$BYTES" "$SEED" || true
SRC_SHA=$(cat "$SRC.sha256")
ANNOUNCE=http://127.0.0.1:$P_TRACKER/announce
stamp="$ANNOUNCE $PIECE_KIB $SEED $BYTES"
if [[ ! -f $TORRENT || $(cat "$TORRENT.stamp" 2>/dev/null) != "$stamp" ]]; then
  "$PY" "$HERE/torrent_make.py" "$SRC" "$ANNOUNCE" "$TORRENT" "$PIECE_KIB" >/dev/null
  echo "$stamp" >"$TORRENT.stamp"
fi
read -r INFO_HASH piece pieces < <("$PY" -c '
import libtorrent as lt, sys
ti = lt.torrent_info(sys.argv[1])
print(ti.info_hashes().v1, ti.piece_length(), ti.num_pieces())' "$TORRENT")
MAGNET="magnet:?xt=urn:btih:$INFO_HASH&dn=torrent.bin&tr=$(printf %s "$ANNOUNCE" | "$PY" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.stdin.read(), safe=""))')&x.pe=127.0.0.1:$P_SEED"

case $LINK in
  file) TORRENT_LINK=$TORRENT magnet=() ;;
  magnet) TORRENT_LINK=$MAGNET magnet=(--magnet "$MAGNET") ;;
  *) echo "bench: LINK must be file or magnet" >&2; exit 2 ;;
esac

free_kb=$(df -Pk "$W/out" | awk 'NR==2 {print $4}')
if ((free_kb * 1024 < 2 * BYTES + (64 << 20))); then
  echo "bench: not enough free space in $W/out for two downloads of $SIZE" >&2
  exit 1
fi

# ---- tracker and seeder --------------------------------------------------------------------
wait_http() { # url
  local i
  for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers $1" >&2
  exit 1
}

TRACKER_LOG=$W/logs/tracker.log
: >"$TRACKER_LOG"
"$PY" "$HERE/torrent_tracker.py" --port "$P_TRACKER" --log "$TRACKER_LOG" >"$W/logs/tracker.out" 2>&1 &
cleanup_steps+=("kill $!")
wait_http "$ANNOUNCE"

utp=()
((QBT_UTP)) && utp=(--utp)
rm -rf "$W/seeder"
"$PY" "$HERE/torrent_qbt.py" profile "$W/seeder" --port "$P_SEED" --webui "$P_SEED_UI" --save "$W/seed" "${utp[@]}"
qbittorrent-nox --profile="$W/seeder" </dev/null >"$W/logs/seeder.log" 2>&1 &
SEEDER_PID=$!
cleanup_steps+=("kill $SEEDER_PID; wait $SEEDER_PID")
"$PY" "$HERE/torrent_qbt.py" add --webui "$P_SEED_UI" --torrent "$TORRENT" --save "$W/seed" \
  --wait-seeding >"$W/logs/seeder-add.log"

# ---- nginx for (b) -------------------------------------------------------------------------
start_nginx() {
  local NG=$W/nginx user_line=""
  ((EUID == 0)) && user_line="user www-data;"
  cat >"$NG/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $NG/nginx.pid;
error_log $NG/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $NG/tmp/body;
  proxy_temp_path $NG/tmp/proxy;
  fastcgi_temp_path $NG/tmp/fastcgi;
  uwsgi_temp_path $NG/tmp/uwsgi;
  scgi_temp_path $NG/tmp/scgi;
  server {
    listen 127.0.0.1:$P_HTTP;
    location = /file.bin { alias $SRC; }
  }
}
EOF
  "$NGINX" -p "$NG" -e "$NG/error.log" -c "$NG/nginx.conf"
  cleanup_steps+=("kill \$(cat '$NG/nginx.pid')")
  wait_http "http://127.0.0.1:$P_HTTP/file.bin"
}

# ---- runs ----------------------------------------------------------------------------------
RESULTS=$W/results.tsv
printf 'scenario\ttool\trun\tok\twall\tcpu\trss_kib\trate_kib\tnote\n' >"$RESULTS"

RUN=$W/run # ostreldm's settings and list, fresh for every run
ostreldm_config() { # speedLimit
  rm -rf "$RUN"
  mkdir -p "$RUN/config/Ostrel Download Manager" "$RUN/data"
  cat >"$RUN/config/Ostrel Download Manager/config.json" <<EOF
{
  "downloadDir": "$W/out",
  "speedLimit": $1,
  "bridgePort": $P_BRIDGE,
  "torrentPort": $P_OSTREL,
  "seedAfter": false,
  "dht": false,
  "notify": false,
  "noUpdateCheck": true
}
EOF
}

check_file() { # path -> prints a note when wrong
  local f=$1
  if [[ ! -f $f ]]; then
    echo "no output file $(basename "$f")"
  elif [[ $(sha256sum "$f" | cut -d' ' -f1) != "$SRC_SHA" ]]; then
    echo "SHA-256 of $(basename "$f") differs ($(stat -c %s "$f") bytes)"
  fi
}

# Announces of a client (by port) after epoch $2, as seconds since then.
announces() { # port start
  awk -v p=":$1" -v t0="$2" '$1 >= t0 && index($3, p) == length($3) - length(p) + 1 {
    printf "%s %.1fs ", ($5 == "event=-" ? "announce" : substr($5, 7)), $1 - t0 }' "$TRACKER_LOG"
}

record() { # scenario tool run ok wall cpu rss rate note
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS"
  printf '  %-11s #%d  %7.2f s wall  %6.2f s cpu  %7.1f MiB  %s\n' "$2" "$3" "${5:-0}" "${6:-0}" \
    "$(awk -v r="${7:-0}" 'BEGIN {print r / 1024}')" "${9:-ok}"
}

fresh_out() {
  rm -rf "$W/out" && mkdir -p "$W/out"
  sync
}

run_ostreldm() { # scenario run limit links...
  local s=$1 i=$2 limit=$3 log tf rc=0 t0 watch_pid
  shift 3
  log=$W/logs/$s-ostreldm-$i.log
  tf=$W/logs/$s-ostreldm-$i.time
  fresh_out
  ostreldm_config "$limit"
  rm -f "$W/logs/$s-ostreldm-$i.state"
  "$PY" "$HERE/torrent_state.py" watch "$RUN/config/Ostrel Download Manager/downloads.json" \
    "$W/logs/$s-ostreldm-$i.state" &
  watch_pid=$!
  t0=$(date +%s.%N)
  /usr/bin/time -f '%e %U %S %M' -o "$tf" timeout "$TIMEOUT" \
    env "XDG_CONFIG_HOME=$RUN/config" "XDG_DATA_HOME=$RUN/data" \
    "$OSTRELDM" --headless --exit-when-done "$@" >"$log" 2>&1 || rc=$?
  sleep 0.3 # the last snapshot of the list
  kill "$watch_pid"
  wait "$watch_pid" 2>/dev/null || true
  local wall user sys rss ok=1 note="" cpu bad f rate=""
  read -r wall user sys rss < <(tail -n 1 "$tf")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
  if ((rc != 0)); then
    ok=0 note="exit status $rc"
  fi
  for f in "$W/out/torrent.bin" ${HTTP_TOO:+"$W/out/file.bin"}; do
    bad=$(check_file "$f")
    [[ -n $bad ]] && ok=0 note="${note:+$note; }$bad"
  done
  echo "  timeline: $(announces "$P_OSTREL" "$t0")$("$PY" "$HERE/torrent_state.py" timeline \
    "$W/logs/$s-ostreldm-$i.state" "$t0")" >>"$log"
  if [[ $s == b ]]; then
    local r
    r=$("$PY" "$HERE/torrent_state.py" rate "$W/logs/$s-ostreldm-$i.state" "$limit" "$#")
    echo "  rate: $r" >>"$log"
    rate=$("$PY" -c 'import json, sys; r = json.loads(sys.argv[1]); print(r.get("rate_kib", ""))' "$r")
    [[ -z $rate ]] && ok=0
    note="${note:+$note; }$("$PY" -c '
import json, sys
r = json.loads(sys.argv[1])
print(r["text"] if r["ok"] else r.get("note", "no overlap"))' "$r")"
  fi
  record "$s" ostreldm "$i" "$ok" "$wall" "$cpu" "$rss" "$rate" "$note"
  sed -n 's/^  timeline: /    /p' "$log"
  fresh_out
}

run_qbittorrent() { # scenario run
  local s=$1 i=$2 prof=$W/leecher res ok=1 note=""
  fresh_out
  rm -rf "$prof"
  "$PY" "$HERE/torrent_qbt.py" profile "$prof" --port "$P_LEECH" --webui "$P_LEECH_UI" \
    --save "$W/out" --disk-io "$QBT_DISK_IO" "${utp[@]}"
  res=$W/logs/$s-qbittorrent-$i.json
  "$PY" "$HERE/torrent_qbt.py" leech --profile "$prof" --webui "$P_LEECH_UI" --torrent "$TORRENT" \
    --save "$W/out" --timeout "$TIMEOUT" --result "$res" --log "$W/logs/$s-qbittorrent-$i.log" \
    --tracker-log "$TRACKER_LOG" --port "$P_LEECH" "${magnet[@]}" >/dev/null || true
  local wall cpu rss detected
  read -r ok wall cpu rss detected note < <("$PY" -c '
import json, sys
r = json.load(open(sys.argv[1]))
print(int(r["ok"]), r.get("wall", 0), r.get("cpu", 0), r.get("rss_kib", 0), r.get("detected", "-"),
      r.get("note", ""))' "$res")
  local bad
  bad=$(check_file "$W/out/torrent.bin")
  [[ -n $bad ]] && ok=0 note="${note:+$note; }$bad"
  ((ok)) && note="done seen by $detected${note:+; $note}"
  record "$s" qbittorrent "$i" "$ok" "$wall" "$cpu" "$rss" "" "$note"
  fresh_out
}

echo "bench: $SIZE torrent ($pieces pieces of $((piece / 1024)) KiB, info-hash $INFO_HASH)," \
  "$N runs each; work folder $W"
for s in "${scenarios[@]}"; do
  case $s in
    a)
      echo "scenario a: leechers of the qbittorrent-nox seeder on 127.0.0.1:$P_SEED, tools: $TOOLS" \
        "(qBittorrent: disk I/O $QBT_DISK_IO, $( ((QBT_UTP)) && echo "TCP and uTP" || echo "TCP only"))"
      HTTP_TOO=""
      read -ra tools <<<"$TOOLS"
      for ((i = 1; i <= N; i++)); do
        # Rounds alternate which tool goes first, so neither always meets the fresher seeder.
        order=("${tools[@]}")
        if ((i % 2 == 0)); then
          order=()
          for ((k = ${#tools[@]} - 1; k >= 0; k--)); do order+=("${tools[k]}"); done
        fi
        for tool in "${order[@]}"; do
          case $tool in
            ostreldm) run_ostreldm a "$i" 0 "$TORRENT_LINK" ;;
            qbittorrent) run_qbittorrent a "$i" ;;
            *) echo "bench: unknown tool $tool" >&2; exit 2 ;;
          esac
        done
      done
      ;;
    b)
      start_nginx
      echo "scenario b: ostreldm with speedLimit $LIMIT KiB/s:" \
        "http://127.0.0.1:$P_HTTP/file.bin and the torrent at once"
      HTTP_TOO=1
      for ((i = 1; i <= N; i++)); do
        run_ostreldm b "$i" "$LIMIT" "http://127.0.0.1:$P_HTTP/file.bin" "$TORRENT_LINK"
      done
      ;;
  esac
done

# ---- summary -------------------------------------------------------------------------------
"$PY" - "$RESULTS" "$LIMIT" <<'EOF' | tee "$W/summary.txt"
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
limit = float(sys.argv[2])
failures = [r for r in rows if r["ok"] != "1"]
for s in dict.fromkeys(r["scenario"] for r in rows):
    print(f"\nscenario {s}: medians of successful runs")
    print(f"  {'tool':<11} {'ok':>5} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}" + ("  combined MiB/s" if s == "b" else ""))
    med = {}
    for tool in dict.fromkeys(r["tool"] for r in rows if r["scenario"] == s):
        mine = [r for r in rows if r["scenario"] == s and r["tool"] == tool]
        good = [r for r in mine if r["ok"] == "1"]
        if not good:
            print(f"  {tool:<11} {0:>2}/{len(mine):<2} {'-':>8} {'-':>8} {'-':>9}")
            continue
        m = tuple(statistics.median(float(r[k]) for r in good) for k in ("wall", "cpu", "rss_kib"))
        med[tool] = m
        line = f"  {tool:<11} {len(good):>2}/{len(mine):<2} {m[0]:>8.2f} {m[1]:>8.2f} {m[2] / 1024:>9.1f}"
        rates = [float(r["rate_kib"]) for r in good if r["rate_kib"]]
        if s == "b" and rates:
            rate = statistics.median(rates)
            verdict = "within 10 %" if abs(rate - limit) <= 0.1 * limit else "off by more than 10 %"
            line += f"  {rate / 1024:>6.1f} = {rate / limit:.2f} of the limit {limit / 1024:.1f} ({verdict})"
        print(line)
    if "ostreldm" in med and "qbittorrent" in med:
        o, q = med["ostreldm"], med["qbittorrent"]
        ratio = lambda a, b: f"{a / b:.2f}" if b > 0 else "-"
        print(f"  ostreldm / qbittorrent: wall {ratio(o[0], q[0])}  cpu {ratio(o[1], q[1])}"
              f"  peak memory {ratio(o[2], q[2])}")
if failures:
    print("\nfailed runs:")
    for r in failures:
        print(f"  {r['scenario']} {r['tool']} #{r['run']}: {r['note']}")
else:
    print("\nevery output matched the source's SHA-256")
EOF

echo "bench: results in $RESULTS, logs in $W/logs"
awk -F'\t' 'NR > 1 && $4 != 1 {bad = 1} END {exit bad}' "$RESULTS"
