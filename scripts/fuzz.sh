#!/usr/bin/env bash
# Builds and runs the fuzz targets of the parsers of outside data with clang,
# libFuzzer, ASan and UBSan, in the build folder build/fuzz.
#
#   scripts/fuzz.sh --list               the fuzz targets of the tree
#   scripts/fuzz.sh <target> [seconds]   runs one target (default 20 s)
#   scripts/fuzz.sh --all [seconds]      runs every target in turn
#
# The targets are found by the configure step (cmake/BrmFuzz.cmake): every
# executable named *_fuzz, with its seeds in corpus/ beside its source. Each
# run starts from the committed seeds and writes new inputs to a scratch
# folder, so the committed corpus stays as it is. A crash, a leak, a
# sanitizer report, one allocation over 64 MiB or more than 1 GiB in all
# fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '5,7s/^# *//p' "$0" >&2
  exit 2
}

[ $# -ge 1 ] || usage
what="$1"
seconds="${2:-20}"
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number: $seconds" >&2; exit 2 ;;
esac

build_dir=build/fuzz
list="$build_dir/fuzz-targets.txt"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

targets() { cut -d' ' -f1 "$list"; }

run_one() {
  local name="$1" bin corpus
  read -r _ bin corpus < <(grep "^$name " "$list") || {
    echo "fuzz.sh: no fuzz target $name (scripts/fuzz.sh --list names them)" >&2
    return 2
  }
  if [ ! -d "$corpus" ]; then
    echo "fuzz.sh: $name has no seed corpus at $corpus" >&2
    return 2
  fi
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "$name"
  local scratch
  scratch="$(mktemp -d)"
  # -rss_limit_mb and -malloc_limit_mb turn runaway memory into a failure.
  local status=0
  "$bin" "$scratch" "$corpus" \
    -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 \
    -timeout=10 -print_final_stats=1 || status=$?
  rm -rf "$scratch"
  return "$status"
}

case "$what" in
  --list) targets ;;
  --all)
    for t in $(targets); do
      echo "== $t ($seconds s)"
      run_one "$t"
    done
    ;;
  -*) usage ;;
  *) run_one "$what" ;;
esac
