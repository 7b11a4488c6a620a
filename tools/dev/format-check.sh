#!/bin/bash
# Fails when a tracked C++ file is not laid out as .clang-format says, and
# names each file with the lines clang-format would change.
#
#   tools/dev/format-check.sh         check every tracked *.cpp and *.h
#   tools/dev/format-check.sh FILE..  check only these files
#
# To fix a file: clang-format-14 -i FILE. clang-format is pinned to 14
# (Debian 12's), because its layout changes between major versions.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
formatter="${CLANG_FORMAT:-clang-format-14}"
command -v "$formatter" >/dev/null || {
  echo "format check: $formatter is missing (Debian package clang-format, tools/dev/packages.d/base.txt)"
  exit 1
}
if (($#)); then
  files=("$@")
else
  # Tracked sources only: build trees are ignored, and the fuzz seed corpora
  # hold bytes, not code.
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!tests/fuzz/corpus')
fi
status=0
bad=0
for f in "${files[@]}"; do
  if ! "$formatter" --dry-run --Werror "$f" 2>/dev/null; then
    bad=$((bad + 1))
    status=1
    echo "$f: $("$formatter" "$f" | diff "$f" - | grep -c '^[<>]') lines differ"
  fi
done
if ((status)); then
  echo "format check: $bad of ${#files[@]} files are not laid out as .clang-format says" \
    "(fix with clang-format-14 -i FILE)"
else
  echo "format check: ${#files[@]} files clean"
fi
exit $status
