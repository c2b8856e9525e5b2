# Shared steps of the benchmark scripts; sourced, not run.

# Commands run at exit, last added first.
cleanup_steps=()
cleanup() {
  local i
  for ((i = ${#cleanup_steps[@]} - 1; i >= 0; i--)); do eval "${cleanup_steps[i]}" || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Installs the Debian packages among the arguments that are not installed yet (as root).
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "bench: missing ${missing[*]}; install them (apt-get install ${missing[*]}) or run as root" >&2
    exit 1
  fi
  echo "bench: installing ${missing[*]}" >&2
  # Keep apt from starting the distribution's own nginx service on port 80.
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    cleanup_steps+=("rm -f /usr/sbin/policy-rc.d")
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Builds ostreldm (Release, no tests) in the folder $2 of the repository $1 unless OSTRELDM
# already names a binary; sets OSTRELDM.
build_ostreldm() {
  [[ -n ${OSTRELDM:-} ]] && return 0
  echo "bench: building ostreldm (Release) in $2" >&2
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
  cmake --build "$2" --target ostreldm -j2 >/dev/null
  OSTRELDM=$2/ostreldm
}

# Writes $2 bytes of seeded random data ($3) to the file $1 unless it is there already; keeps
# the seed in "$1.seed" and the SHA-256 in "$1.sha256". Returns 0 when it wrote the file.
make_data() {
  if [[ -f $1 && $(stat -c %s "$1") == "$2" && $(cat "$1.seed" 2>/dev/null) == "$3" ]]; then
    chmod 644 "$1"
    return 1
  fi
  echo "bench: generating $(numfmt --to=iec "$2") of data" >&2
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import random, sys
path, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(seed)
with open(path, "wb") as f:
    while n > 0:
        k = min(n, 1 << 22)
        f.write(r.randbytes(k))
        n -= k
PY
  echo "$3" >"$1.seed"
  sha256sum "$1" | cut -d' ' -f1 >"$1.sha256"
  chmod 644 "$1"
}
