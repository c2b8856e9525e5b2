#!/usr/bin/env bash
# Download benchmark: ostreldm against aria2c, wget2 and curl on loopback servers.
# Not a test; see bench/README.md. Usage: bench/run.sh [a|b|c|d|e]...   (default: all)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")

SIZE=${SIZE:-1G}                    # size of the generated file (numfmt --from=iec: 64M, 1G)
N=${N:-3}                           # runs per tool and scenario
BENCH_DIR=${BENCH_DIR:-/tmp/ostrel-bench}
PORT=${PORT:-18480}                 # first of five loopback ports (a..e)
RATE=${RATE:-20m}                   # nginx limit_rate per connection in (b) and (c)
TIMEOUT=${TIMEOUT:-900}             # seconds before one run counts as failed
SEED=${SEED:-1}                     # file contents and the flaky server's fates
# TOOL+sync is the tool followed by an fsync of its file: the same promise as ours, that a
# finished file is on the disk, so the wall times compare like with like.
TOOLS=${TOOLS:-"ostreldm aria2c+sync wget2+sync curl+sync"}

usage() {
  sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'
  cat <<EOF

Scenarios:
  a  plain nginx
  b  nginx with limit_rate $RATE per connection (more connections win)
  c  nginx allowing two connections per client (others get 503), limit_rate $RATE
  d  nginx without range support (max_ranges 0)
  e  bench/flaky_server.py: drops, stalls, 503 and 429 now and then (seeded)
  f  nginx over HTTPS (TLS 1.3), a certificate for 127.0.0.1 from a bench CA that the bench
     adds to the system's trust store while it runs (root only)

Environment: SIZE=$SIZE N=$N BENCH_DIR=$BENCH_DIR PORT=$PORT RATE=$RATE TIMEOUT=$TIMEOUT
             SEED=$SEED TOOLS="$TOOLS" OSTRELDM=<binary> (default: build/release, rebuilt)
             FLAKY_ARGS="<options of bench/flaky_server.py>" (fault rates of scenario e)
EOF
}

scenarios=()
for s in "$@"; do
  case "$s" in
    a | b | c | d | e | f) scenarios+=("$s") ;;
    -h | --help) usage; exit 0 ;;
    *) echo "bench: unknown scenario '$s'" >&2; usage >&2; exit 2 ;;
  esac
done
((${#scenarios[@]})) || scenarios=(a b c d e f)

BYTES=$(numfmt --from=iec "$SIZE")
W=$BENCH_DIR
mkdir -p "$W"/{www,out,logs,nginx/tmp}
chmod 755 "$W" "$W/www"

# ---- tools ---------------------------------------------------------------------------------
source "$HERE/lib.sh"
install_packages nginx aria2 wget2 curl python3 time openssl ca-certificates
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

build_ostreldm "$REPO" "$REPO/build/release"

# ---- the file ------------------------------------------------------------------------------
SRC=$W/www/file.bin
make_data "$SRC" "$BYTES" "$SEED" || true
SRC_SHA=$(cat "$SRC.sha256")

free_kb=$(df -Pk "$W/out" | awk 'NR==2 {print $4}')
if ((free_kb * 1024 < BYTES + (64 << 20))); then
  echo "bench: not enough free space in $W/out for a $SIZE download" >&2
  exit 1
fi

# ---- servers -------------------------------------------------------------------------------
P_A=$PORT P_B=$((PORT + 1)) P_C=$((PORT + 2)) P_D=$((PORT + 3)) P_E=$((PORT + 4))
P_F=$((PORT + 5))
NG=$W/nginx
# Scenario f: a CA of the bench's own signs a certificate for 127.0.0.1; the CA goes into the
# system's trust store while the bench runs (every tool trusts it from there, none is told to
# skip verification) and out again at the end.
https_server() {
  [[ " ${scenarios[*]} " == *" f "* ]] || return 0
  echo "  server { listen 127.0.0.1:$P_F ssl; root $W/www; ssl_protocols TLSv1.3;"
  echo "    ssl_certificate $W/tls/server.crt; ssl_certificate_key $W/tls/server.key; }"
}
if [[ " ${scenarios[*]} " == *" f "* ]]; then
  if ((EUID != 0)); then
    echo "bench: scenario f adds a CA to the system's trust store and needs root" >&2
    exit 1
  fi
  T=$W/tls
  mkdir -p "$T"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Ostrel bench CA" -keyout "$T/ca.key" -out "$T/ca.crt" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$T/server.key" -out "$T/server.csr" 2>/dev/null
  openssl x509 -req -in "$T/server.csr" -CA "$T/ca.crt" -CAkey "$T/ca.key" -CAcreateserial \
    -days 2 -extfile <(printf 'subjectAltName=IP:127.0.0.1\n') -out "$T/server.crt" 2>/dev/null
  chmod 644 "$T/server.key"
  cp "$T/ca.crt" /usr/local/share/ca-certificates/ostrel-bench-ca.crt
  update-ca-certificates >/dev/null 2>&1
  cleanup_steps+=("rm -f /usr/local/share/ca-certificates/ostrel-bench-ca.crt; update-ca-certificates >/dev/null 2>&1")
fi
user_line=""
((EUID == 0)) && user_line="user www-data;"
cat >"$NG/nginx.conf" <<EOF
$user_line
worker_processes 2;
pid $NG/nginx.pid;
error_log $NG/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  default_type application/octet-stream;
  client_body_temp_path $NG/tmp/body;
  proxy_temp_path $NG/tmp/proxy;
  fastcgi_temp_path $NG/tmp/fastcgi;
  uwsgi_temp_path $NG/tmp/uwsgi;
  scgi_temp_path $NG/tmp/scgi;
  limit_conn_zone \$binary_remote_addr zone=perclient:1m;

  server { listen 127.0.0.1:$P_A; root $W/www; }
  server { listen 127.0.0.1:$P_B; root $W/www; limit_rate $RATE; }
  server {
    listen 127.0.0.1:$P_C; root $W/www; limit_rate $RATE;
    limit_conn perclient 2; limit_conn_status 503;
  }
  server { listen 127.0.0.1:$P_D; root $W/www; max_ranges 0; }
$(https_server)
}
EOF

need_nginx=0
for s in "${scenarios[@]}"; do [[ $s != e ]] && need_nginx=1; done
if ((need_nginx)); then
  "$NGINX" -p "$NG" -e "$NG/error.log" -c "$NG/nginx.conf"
  cleanup_steps+=("kill \$(cat '$NG/nginx.pid')")
fi

FLAKY_PID=""
start_flaky() {
  : >"$W/logs/flaky-fates.log"
  # shellcheck disable=SC2086 # FLAKY_ARGS is a list of options
  python3 "$HERE/flaky_server.py" --file "$SRC" --port "$P_E" --seed "$SEED" \
    --log "$W/logs/flaky-fates.log" ${FLAKY_ARGS:-} >"$W/logs/flaky-server.log" 2>&1 &
  FLAKY_PID=$!
  cleanup_steps+=("kill $FLAKY_PID")
}

wait_url() {
  local i
  for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null -I "$1" && return 0
    sleep 0.1
  done
  echo "bench: no server answers $1" >&2
  exit 1
}

url_for() {
  case $1 in
    a) echo "http://127.0.0.1:$P_A/file.bin" ;;
    b) echo "http://127.0.0.1:$P_B/file.bin" ;;
    c) echo "http://127.0.0.1:$P_C/file.bin" ;;
    d) echo "http://127.0.0.1:$P_D/file.bin" ;;
    e) echo "http://127.0.0.1:$P_E/file.bin" ;;
    f) echo "https://127.0.0.1:$P_F/file.bin" ;;
  esac
}

# ---- runs ----------------------------------------------------------------------------------
CFG=$W/cfg
DATA="$CFG/Ostrel Download Manager"
mkdir -p "$DATA"
printf '{\n  "downloadDir": "%s",\n  "notify": false\n}\n' "$W/out" >"$DATA/config.json"

RESULTS=$W/results.tsv
printf 'scenario\ttool\trun\tok\twall\tcpu\trss_kib\tnote\n' >"$RESULTS"

run_one() { # scenario tool run
  local s=$1 tool=$2 i=$3 url out=$W/out/file.bin log tf rc=0 cmd
  url=$(url_for "$s")
  log=$W/logs/$s-$tool-$i.log
  tf=$W/logs/$s-$tool-$i.time
  rm -rf "$W/out" && mkdir -p "$W/out"
  local sync=0
  if [[ $tool == *+sync ]]; then
    sync=1
  fi
  case ${tool%+sync} in
    ostreldm)
      rm -f "$DATA/downloads.json"
      cmd=(env "XDG_CONFIG_HOME=$CFG" "$OSTRELDM" --headless --exit-when-done "$url") ;;
    aria2c)
      cmd=(aria2c -x8 -s8 -k1M --max-tries=20 --retry-wait=1 --allow-overwrite=true
        --auto-file-renaming=false --console-log-level=warn --summary-interval=0
        --download-result=hide -d "$W/out" -o file.bin "$url") ;;
    wget2)
      cmd=(wget2 -nv --tries=20 -O "$out" "$url") ;;
    curl)
      cmd=(curl -sS -f --retry 20 --retry-all-errors --retry-delay 1 -C - -o "$out" "$url") ;;
    *) echo "bench: unknown tool $tool" >&2; exit 2 ;;
  esac
  if ((sync)); then
    # shellcheck disable=SC2016 # expanded by the inner shell
    cmd=(sh -c '"$@" && sync "$0"' "$out" "${cmd[@]}")
  fi
  /usr/bin/time -f '%e %U %S %M' -o "$tf" timeout "$TIMEOUT" "${cmd[@]}" >"$log" 2>&1 || rc=$?
  local wall user sys rss ok=1 note=""
  read -r wall user sys rss < <(tail -n 1 "$tf")
  if ((rc != 0)); then
    ok=0 note="exit status $rc"
  elif [[ ! -f $out ]]; then
    ok=0 note="no output file"
  elif [[ $(sha256sum "$out" | cut -d' ' -f1) != "$SRC_SHA" ]]; then
    ok=0 note="SHA-256 differs ($(stat -c %s "$out") bytes)"
  fi
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" "$tool" "$i" "$ok" "$wall" "$cpu" "$rss" "$note" >>"$RESULTS"
  printf '  %-10s #%d  %7.2f s wall  %6.2f s cpu  %7.1f MiB  %s\n' "$tool" "$i" "$wall" "$cpu" \
    "$(awk -v r="$rss" 'BEGIN {print r / 1024}')" "${note:-ok}"
  rm -rf "$W/out" && mkdir -p "$W/out"
  sync
}

echo "bench: $SIZE, $N runs each, tools: $TOOLS; work folder $W"
for s in "${scenarios[@]}"; do
  if [[ $s == e ]]; then
    start_flaky
  fi
  wait_url "$(url_for "$s")"
  echo "scenario $s: $(url_for "$s")"
  for ((i = 1; i <= N; i++)); do
    for tool in $TOOLS; do run_one "$s" "$tool" "$i"; done
  done
  if [[ $s == e ]]; then
    echo "  flaky server: $(tail -n 1 "$W/logs/flaky-fates.log" 2>/dev/null)"
  fi
done

# ---- summary -------------------------------------------------------------------------------
python3 - "$RESULTS" "$N" <<'EOF' | tee "$W/summary.txt"
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
n = int(sys.argv[2])
failures = [r for r in rows if r["ok"] != "1"]
for s in dict.fromkeys(r["scenario"] for r in rows):
    print(f"\nscenario {s}: medians of successful runs")
    print(f"  {'tool':<10} {'ok':>5} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
    med = {}
    for tool in dict.fromkeys(r["tool"] for r in rows if r["scenario"] == s):
        good = [r for r in rows if r["scenario"] == s and r["tool"] == tool and r["ok"] == "1"]
        total = sum(1 for r in rows if r["scenario"] == s and r["tool"] == tool)
        if good:
            m = tuple(statistics.median(float(r[k]) for r in good) for k in ("wall", "cpu", "rss_kib"))
            med[tool] = m
            print(f"  {tool:<10} {len(good):>2}/{total:<2} {m[0]:>8.2f} {m[1]:>8.2f} {m[2] / 1024:>9.1f}")
        else:
            print(f"  {tool:<10} {0:>2}/{total:<2} {'-':>8} {'-':>8} {'-':>9}")
    if "ostreldm" in med:
        ours = med["ostreldm"]
        for tool, m in med.items():
            if tool == "ostreldm":
                continue
            ratio = lambda a, b: f"{a / b:.2f}" if b > 0 else "-"
            print(f"  ostreldm / {tool:<10} wall {ratio(ours[0], m[0])}  cpu {ratio(ours[1], m[1])}"
                  f"  peak memory {ratio(ours[2], m[2])}")
if failures:
    print("\nfailed runs:")
    for r in failures:
        print(f"  {r['scenario']} {r['tool']} #{r['run']}: {r['note']}")
else:
    print("\nevery output matched the source's SHA-256")
EOF

echo "bench: results in $RESULTS, logs in $W/logs"
awk -F'\t' 'NR > 1 && $4 != 1 {bad = 1} END {exit bad}' "$RESULTS"
