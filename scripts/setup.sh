#!/usr/bin/env bash
# Installs everything the program and its tests need on Debian 12 (run as root).
# Quiet and quick when all is already there: apt is only asked when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libssl-dev nlohmann-json3-dev libglib2.0-dev libcurl4-openssl-dev libcpp-httplib-dev
  libgtest-dev googletest media-types libtorrent-rasterbar-dev
  zip chromium firefox-esr
  clang-19 libclang-rt-19-dev llvm-19
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth dbus dbus-x11 xdotool imagemagick x11-utils openbox weston
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The browser extension is built and tested with Node.js; the machine's own one is used when present.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The build tools of the extension and of the pages come from the npm registry, pinned by their
# lock files.
for dir in extensions frontend; do
  pkg="$(dirname "$0")/../$dir"
  if [[ ! -d "$pkg/node_modules" || "$pkg/package-lock.json" -nt "$pkg/node_modules/.package-lock.json" ]]; then
    (cd "$pkg" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
done
