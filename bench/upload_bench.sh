#!/bin/sh
# Uploads through POST /upload against a release build started in a scratch folder:
#  1. keep-alive multipart POSTs of a 100 KiB image (wrk), all stored under one name, then each
#     under a name of its own;
#  2. one large upload (200 MiB by default) on a freshly started server, with the server's peak
#     resident memory (VmHWM of /proc/PID/status) before and after it.
# Usage: bench/upload_bench.sh [build-folder] [seconds] [large-upload-MiB]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
SECONDS_EACH="${2:-10}"
LARGE_MIB="${3:-200}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target editor-server >/dev/null
DIR="$(mktemp -d)"
PID=
trap '[ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$DIR"' EXIT
echo '<p>bench</p>' >"$DIR/index.html"
mkdir -p "$DIR/editor.md" "$DIR/uploads" "$DIR/tmp"

start_server() {
    if curl -s -o /dev/null http://127.0.0.1:8080/; then
        echo "port 8080 is taken by another program" >&2
        exit 1
    fi
    (cd "$DIR" && TMPDIR="$DIR/tmp" SERVER_MODE=release exec "$BUILD/editor-server" >/dev/null 2>&1) &
    PID=$!
    for _ in $(seq 50); do
        kill -0 "$PID" 2>/dev/null || break
        curl -s -o /dev/null http://127.0.0.1:8080/uploads/none && return 0
        sleep 0.1
    done
    echo "the server did not come up" >&2
    exit 1
}
stop_server() {
    kill "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
    PID=
}
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status"; }

# 1. 100 KiB images: all under one name (each upload replaces the file before it), then each under
#    a name of its own.
head -c 102400 /dev/urandom >"$DIR/image.png"
cat >"$DIR/post.lua" <<LUA
local f = assert(io.open("$DIR/image.png", "rb"))
local image = f:read("*a")
f:close()
local boundary = "----WebKitFormBoundaryBench0123456"
local headers = {["Content-Type"] = "multipart/form-data; boundary=" .. boundary}
local threads = 0
function setup(thread)
    thread:set("id", threads)
    threads = threads + 1
end
local sent = 0
function request()
    sent = sent + 1
    local name = os.getenv("UNIQUE_NAMES") and ("bench-" .. id .. "-" .. sent .. ".png") or "bench.png"
    return wrk.format("POST", "/upload", headers, "--" .. boundary .. "\r\n" ..
        "Content-Disposition: form-data; name=\"editormd-image-file\"; filename=\"" .. name .. "\"\r\n" ..
        "Content-Type: image/png\r\n\r\n" .. image .. "\r\n--" .. boundary .. "--\r\n")
end
LUA
start_server
echo "== multipart POSTs of a 100 KiB image, one name"
wrk -t4 -c16 -d"${SECONDS_EACH}s" -s "$DIR/post.lua" http://127.0.0.1:8080/upload
cmp -s "$DIR/image.png" "$DIR/uploads/bench.png" && echo "stored file: whole"
echo "== multipart POSTs of a 100 KiB image, a name each"
UNIQUE_NAMES=1 wrk -t4 -c16 -d"${SECONDS_EACH}s" -s "$DIR/post.lua" http://127.0.0.1:8080/upload
echo "stored files: $(ls "$DIR/uploads" | wc -l)"
stop_server
rm -f "$DIR"/uploads/*

# 2. One large upload on a fresh server.
head -c "$((LARGE_MIB * 1048576))" /dev/urandom >"$DIR/large.bin"
start_server
BEFORE=$(hwm_kib)
echo "== one upload of $LARGE_MIB MiB"
curl -s -o "$DIR/answer" -w "status %{http_code}, %{time_total} s, %{speed_upload} bytes/s\n" \
    -F "editormd-image-file=@$DIR/large.bin;filename=large.bin" http://127.0.0.1:8080/upload
AFTER=$(hwm_kib)
cat "$DIR/answer"; echo
cmp -s "$DIR/large.bin" "$DIR/uploads/large.bin" && echo "stored file: whole"
echo "server VmHWM: $BEFORE KiB before, $AFTER KiB after, rise $(((AFTER - BEFORE) / 1024)) MiB"
stop_server
