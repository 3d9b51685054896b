#!/bin/sh
# Checks that every tracked C++ source (web/, tests/, bench/, fuzz/ and main.cpp) is laid out as
# .clang-format says; names each file that differs, with the lines clang-format would change.
# --fix rewrites those files in place instead.
#
# Usage: scripts/check-format.sh [--fix]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
FORMAT="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$FORMAT" >/dev/null 2>&1; then
    echo "$FORMAT is missing: scripts/install-deps.sh test installs it" >&2
    exit 1
fi
mode="--dry-run -Werror"
case "${1:-}" in
--fix) mode="-i" ;;
"") ;;
*)
    echo "usage: $0 [--fix]" >&2
    exit 2
    ;;
esac
# shellcheck disable=SC2086
git ls-files -z -- 'web/*.h' 'web/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
    'fuzz/*.h' 'fuzz/*.cpp' main.cpp | xargs -0 "$FORMAT" $mode
