#!/bin/sh
# Installs what is missing, builds everything and runs every test.
# The plain build runs with -Werror; set EDITOR_SANITIZE ("address,undefined" or "thread")
# to run the suite under sanitizers in a build folder of its own.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"

SAN="${EDITOR_SANITIZE:-}"
BUILD="$ROOT/build"
[ -n "$SAN" ] && BUILD="$ROOT/build-$(echo "$SAN" | tr ',' '-')"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DEDITOR_WERROR=ON -DEDITOR_SANITIZE="$SAN"
cmake --build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 300
