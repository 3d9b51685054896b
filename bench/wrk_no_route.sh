#!/bin/sh
# Keep-alive GETs of a path with no route, against a release build started in a scratch folder.
# Usage: bench/wrk_no_route.sh [build-folder]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target editor-server >/dev/null
DIR="$(mktemp -d)"
trap 'kill "$PID" 2>/dev/null; rm -rf "$DIR"' EXIT
echo '<p>bench</p>' >"$DIR/index.html"
(cd "$DIR" && SERVER_MODE=release exec "$BUILD/editor-server" >/dev/null 2>&1) &
PID=$!
sleep 0.5
wrk -t4 -c64 -d10s http://127.0.0.1:8080/missing
