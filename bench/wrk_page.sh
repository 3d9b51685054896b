#!/bin/sh
# Keep-alive GETs of the page "/" rendered from a 40 KiB index.html (text, a few actions and a
# defined template), against a release build started in a scratch folder: once in release mode
# (the set parsed at start-up, escaped at the first answer) and once in debug mode (the file read,
# parsed and escaped again for every answer).
# Usage: bench/wrk_page.sh [build-folder] [seconds]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
SECONDS_EACH="${2:-10}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target editor-server >/dev/null
DIR="$(mktemp -d)"
PID=
trap '[ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$DIR"' EXIT
mkdir -p "$DIR/editor.md" "$DIR/uploads"
{
    echo '{{define "row"}}<tr><td title="{{.}}">{{.}}</td><td><a href="/pub/{{.}}">link</a></td></tr>{{end}}'
    echo '<!DOCTYPE html><html><head><title>{{"bench"}}</title>'
    echo '<style>td { padding: 2px; color: #333; }</style></head><body><table>'
    i=0
    while [ "$i" -lt 460 ]; do
        echo "<tr><td>row $i of the page, plain text that the template writes as it stands</td></tr>"
        if [ $((i % 40)) -eq 0 ]; then echo "{{template \"row\" \"r$i\"}}"; fi
        i=$((i + 1))
    done
    echo '</table><script>var rows = {{len "0123456789"}};</script></body></html>'
} >"$DIR/index.html"
echo "page template: $(wc -c <"$DIR/index.html") bytes"

run() {
    (cd "$DIR" && SERVER_MODE="$1" exec "$BUILD/editor-server" >/dev/null 2>&1) &
    PID=$!
    sleep 0.5
    # Another program on port 8080 would be measured instead: make sure this server answers.
    kill -0 "$PID" 2>/dev/null || { echo "the server did not start (port 8080 taken?)" >&2; exit 1; }
    curl -s http://127.0.0.1:8080/ | grep -q 'row 459 of the page' || { echo "no page" >&2; exit 1; }
    echo "== GET / in $1 mode"
    wrk -t4 -c64 -d"${SECONDS_EACH}s" http://127.0.0.1:8080/
    kill "$PID"
    wait "$PID" 2>/dev/null || true
    PID=
}
run release
run debug
