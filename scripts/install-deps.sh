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
  # Tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl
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

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
