#!/bin/sh
# Keep-alive GETs of static files below /public/ (a 4 KiB style sheet and a 1 MiB file), against a
# release build started in a scratch folder. Every request opens, reads and closes its file.
# Usage: bench/wrk_static.sh [build-folder] [seconds]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
SECONDS_EACH="${2:-10}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target editor-server >/dev/null
DIR="$(mktemp -d)"
trap 'kill "$PID" 2>/dev/null; rm -rf "$DIR"' EXIT
echo '<p>bench</p>' >"$DIR/index.html"
mkdir -p "$DIR/editor.md/css" "$DIR/uploads"
head -c 4096 /dev/zero | tr '\0' 'a' >"$DIR/editor.md/css/bench.css"
head -c 1048576 /dev/urandom >"$DIR/editor.md/big.bin"
(cd "$DIR" && SERVER_MODE=release exec "$BUILD/editor-server" >/dev/null 2>&1) &
PID=$!
sleep 0.5
# Another program on port 8080 would be measured instead: make sure this server answers.
kill -0 "$PID" 2>/dev/null || { echo "the server did not start (port 8080 taken?)" >&2; exit 1; }
[ "$(wc -c <"$DIR/editor.md/big.bin")" -eq 1048576 ]
wrk -t1 -c1 -d1s http://127.0.0.1:8080/public/css/bench.css | grep -q 'Non-2xx' &&
    { echo "port 8080 answers with errors" >&2; exit 1; }
echo "== 4 KiB style sheet"
wrk -t4 -c64 -d"${SECONDS_EACH}s" http://127.0.0.1:8080/public/css/bench.css
echo "== 1 MiB file"
wrk -t4 -c64 -d"${SECONDS_EACH}s" http://127.0.0.1:8080/public/big.bin
