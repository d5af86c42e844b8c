#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Brindlemarsh
# need. Safe to run again: only what is missing is installed.
set -euo pipefail

packages=(
  # Toolchain
  build-essential cmake ninja-build pkg-config git
  # Libraries the program links
  libsqlite3-dev libzstd-dev liblzma-dev zlib1g-dev libssl-dev
  libcurl4-openssl-dev libboost-dev nlohmann-json3-dev libre2-dev libicu-dev
  libfmt-dev libzip-dev libexpat1-dev libpoppler-cpp-dev
  libkainjow-mustache-dev libctemplate-dev
  # Build-time generators of the map assets: FreeType for the glyph ranges
  # of Noto Sans (Regular and Italic in fonts-noto-core, Medium only in
  # fonts-noto-extra), librsvg with cairo to rasterise the sprite icons
  libfreetype-dev fonts-noto-core fonts-noto-extra librsvg2-dev libcairo2-dev
  # Tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl
  # libzim, the peer reader and searcher of the benchmarks
  libzim-dev
  clang libclang-rt-14-dev
  # Real peers the tests talk to
  zim-tools direwolf socat calibre python3-sgp4 python3-pil
  # Headless browser for the web application's tests; kiwix-serve for the
  # serving benchmarks
  chromium kiwix-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node for the browser tests. A node and npm already on the machine are
# used as they are; Debian's nodejs and npm are installed only where there
# is no node at all, so Debian's npm never lands beside another Node.
if ! command -v node >/dev/null 2>&1; then
  echo "install-deps: installing nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: node is installed without npm; install the npm that" \
       "belongs to it (the browser tests need it)" >&2
  exit 1
fi

# The npm packages, exactly as each lockfile names them, whenever the
# lockfile is newer than what is there: the browser tests' (playwright-core,
# axe-core) and the map libraries that the build copies into the program
# (MapLibre GL JS, maplibre-contour, the Protomaps basemap style, Maki).
root="$(cd "$(dirname "$0")/.." && pwd)"
for dir in "$root/tests/browser" "$root/src/server/mapgen"; do
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
     [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "install-deps: npm ci in ${dir#"$root"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
