#!/usr/bin/env bash
# Builds the APRS receive-path fuzz target with clang, libFuzzer, ASan and
# UBSan in build/fuzz, and runs it for a bounded time over the committed seed
# corpus. New inputs go to a scratch folder, so the committed corpus stays as
# it is. A crash, a leak or an allocation over the limit fails the script.
#
#   scripts/fuzz-aprs.sh [seconds]     (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
build_dir=build/fuzz
corpus=src/aprs/fuzz/corpus
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" --target aprs_fuzz

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# -rss_limit_mb and -malloc_limit_mb turn runaway memory into a failure.
"$build_dir/src/aprs/aprs_fuzz" "$scratch" "$corpus" \
  -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
  -malloc_limit_mb=64 -timeout=10 -print_final_stats=1
