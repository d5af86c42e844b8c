#!/usr/bin/env bash
# Checks that every C++ file in the tree is formatted as the root
# .clang-format says, and names each one that is not.
#
#   scripts/check-format.sh          check; exits 1 when a file differs
#   scripts/check-format.sh --fix    rewrite the files that differ
#
# The files are git's tracked and new (not ignored) *.h, *.cpp and *.cc
# files, outside testdata/ and corpus/ folders (fixtures are kept byte for
# byte).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) sed -n '5,6s/^# *//p' "$0" >&2; exit 2 ;;
esac

format="${CLANG_FORMAT:-clang-format}"
command -v "$format" >/dev/null || {
  echo "check-format.sh: $format not found (Debian package clang-format)" >&2
  exit 2
}

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard \
  -- '*.h' '*.cpp' '*.cc' ':!:**/testdata/**' ':!:**/corpus/**')

bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted but not yet staged
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    if [ "$fix" = 1 ]; then
      "$format" -i "$f"
      echo "formatted $f"
    else
      echo "not formatted: $f"
      bad=1
    fi
  fi
done
if [ "$bad" = 1 ]; then
  echo "check-format.sh: run scripts/check-format.sh --fix" >&2
fi
exit "$bad"
