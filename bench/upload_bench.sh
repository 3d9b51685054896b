#!/bin/sh
# Uploads through POST /upload, measured side by side in one run, in alternating rounds:
#  1. against cp: one 200 MiB upload and one 1 GiB upload (curl, from the first byte sent to the
#     answer) against cp of the same file, and 8 uploads of 1 GiB at once against 8 cp at once; the
#     server's peak resident memory over idle for each single upload;
#  2. against an earlier commit (built from a git worktree in a scratch folder): keep-alive multipart
#     POSTs of a 100 KiB image, a stored name each, under 64 connections (wrk): requests/s, p50, p99,
#     and the peak resident memory over idle; a second commit given as well (say, the main line's
#     head) is a third contender in the same rounds.
# Every figure is the median of the rounds; the ratios compare medians.
# Usage: bench/upload_bench.sh [build-folder] [earlier-commit] [other-commit]
#   ROUNDS (default 3), SECONDS_EACH (default 5), SKIP_CP=1 or SKIP_EARLIER=1 to leave a half out.
# The scratch files (several GiB) lie below the build folder and are removed at the end.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(mkdir -p "${1:-$ROOT/build-release}" && cd "${1:-$ROOT/build-release}" && pwd)"
EARLIER="${2:-f8b13d2}"
OTHER="${3:-}"
ROUNDS="${ROUNDS:-3}"
SECONDS_EACH="${SECONDS_EACH:-5}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target editor-server >/dev/null
NEW="$BUILD/editor-server"

DIR="$BUILD/upload-bench"
rm -rf "$DIR"
mkdir -p "$DIR"
PID=
ONCE=
SAMPLER=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    [ -n "$ONCE" ] && kill "$ONCE" 2>/dev/null
    [ -n "$SAMPLER" ] && kill "$SAMPLER" 2>/dev/null
    rm -rf "$DIR"
    for src in earlier-src other-src; do
        if [ -d "$BUILD/$src" ]; then
            git -C "$ROOT" worktree remove --force "$BUILD/$src" 2>/dev/null || true
        fi
    done
}
trap cleanup EXIT
echo '<p>bench</p>' >"$DIR/index.html"
mkdir -p "$DIR/editor.md" "$DIR/uploads" "$DIR/tmp" "$DIR/copies"

start_server() { # binary
    if curl -s -o /dev/null http://127.0.0.1:8080/; then
        echo "port 8080 is taken by another program" >&2
        exit 1
    fi
    (cd "$DIR" && TMPDIR="$DIR/tmp" SERVER_MODE=release exec "$1" >/dev/null 2>&1) &
    PID=$!
    for _ in $(seq 100); do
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
status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$PID/status"; }
# Resets the peak resident memory and gives the resident memory now (KiB).
idle_kib() {
    echo 5 >"/proc/$PID/clear_refs"
    status_kib VmRSS
}
now() { date +%s.%N; }
# Writes out what the last run left (its stored files, their removal) so that it does not land in the
# next contender's round; the file system mounts with discard, so removing many files is slow.
settle() { sync -f "$DIR"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

if [ "${SKIP_CP:-}" != 1 ]; then
    head -c $((200 << 20)) /dev/urandom >"$DIR/file-200"
    head -c $((1024 << 20)) /dev/urandom >"$DIR/file-1024"
    : >"$DIR/results"
    upload_once() { # MiB round -> seconds, memory rise in MiB
        rm -f "$DIR/uploads/"*
        settle
        BEFORE=$(idle_kib)
        T=$(curl -s -o "$DIR/answer" -w '%{time_pretransfer} %{time_total}' \
            -F "editormd-image-file=@$DIR/file-$1;filename=up-$1.bin" http://127.0.0.1:8080/upload |
            awk '{ print $2 - $1 }')
        AFTER=$(status_kib VmHWM)
        cmp -s "$DIR/file-$1" "$DIR/uploads/up-$1.bin" || { echo "upload of $1 MiB not stored whole" >&2; exit 1; }
        echo "upload-$1 $T" >>"$DIR/results"
        echo "rise-$1 $(((AFTER - BEFORE) / 1024))" >>"$DIR/results"
        rm -f "$DIR/uploads/"*
    }
    # For scale, the same curl upload to a receiver of a few lines on port 8079 that reads the request
    # body straight from the socket in pieces of 1 MiB and, by the request's path, drops it (/drop: the
    # loopback connection alone), writes it once to a file (/once), or writes it to a file and then
    # has the kernel copy that file into a second one (/twice, the road of an upload through the
    # temporary file), then answers; the same file system.
    cat >"$DIR/receiver.py" <<'PY'
import os, socket, sys
listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
folder = sys.argv[2]
buf = bytearray(1 << 20)
while True:
    conn, _ = listener.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        head += conn.recv(4096)
    head, _, rest = head.partition(b"\r\n\r\n")
    fields = [l.lower() for l in head.split(b"\r\n")]
    mode = fields[0].split(b" ")[1].decode()
    length = next(int(l.split(b":")[1]) for l in fields if l.startswith(b"content-length:"))
    if b"expect: 100-continue" in fields:
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    fd = -1
    if mode != "/drop":
        fd = os.open(os.path.join(folder, "first"), os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, rest)
    left = length - len(rest)
    view = memoryview(buf)
    while left > 0:
        n = conn.recv_into(view[:min(left, len(buf))])
        if n == 0:
            break
        if fd >= 0:
            os.write(fd, view[:n])
        left -= n
    if mode == "/twice":
        out = os.open(os.path.join(folder, "second"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        offset = 0
        while offset < length:
            n = os.copy_file_range(fd, out, length - offset, offset)
            if n == 0:
                break
            offset += n
        os.close(out)
    if fd >= 0:
        os.close(fd)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    conn.close()
PY
    python3 "$DIR/receiver.py" 8079 "$DIR/copies" &
    ONCE=$!
    for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:8079/drop -d x && break; sleep 0.1; done
    receive_once() { # mode MiB
        rm -f "$DIR/copies/"*
        settle
        T=$(curl -s -o /dev/null -w '%{time_pretransfer} %{time_total}' \
            -F "editormd-image-file=@$DIR/file-$2;filename=up-$2.bin" "http://127.0.0.1:8079/$1" |
            awk '{ print $2 - $1 }')
        echo "$1-$2 $T" >>"$DIR/results"
        rm -f "$DIR/copies/"*
    }
    others_once() { # MiB
        receive_once drop "$1"; receive_once once "$1"; receive_once twice "$1"
    }
    cp_once() { # MiB
        rm -f "$DIR/copies/"*
        settle
        S=$(now)
        cp "$DIR/file-$1" "$DIR/copies/copy-$1"
        E=$(now)
        echo "cp-$1 $(awk -v s="$S" -v e="$E" 'BEGIN { print e - s }')" >>"$DIR/results"
        rm -f "$DIR/copies/"*
    }
    uploads_8() {
        rm -f "$DIR/uploads/"*
        settle
        S=$(now)
        CURLS=
        for i in 1 2 3 4 5 6 7 8; do
            curl -s -o /dev/null -F "editormd-image-file=@$DIR/file-1024;filename=up8-$i.bin" \
                http://127.0.0.1:8080/upload &
            CURLS="$CURLS $!"
        done
        wait $CURLS
        E=$(now)
        [ "$(ls "$DIR/uploads" | wc -l)" = 8 ] || { echo "8 uploads: not all stored" >&2; exit 1; }
        echo "upload8 $(awk -v s="$S" -v e="$E" 'BEGIN { print e - s }')" >>"$DIR/results"
        rm -f "$DIR/uploads/"*
    }
    cp_8() {
        rm -f "$DIR/copies/"*
        settle
        S=$(now)
        CPS=
        for i in 1 2 3 4 5 6 7 8; do
            cp "$DIR/file-1024" "$DIR/copies/copy8-$i" &
            CPS="$CPS $!"
        done
        wait $CPS
        E=$(now)
        echo "cp8 $(awk -v s="$S" -v e="$E" 'BEGIN { print e - s }')" >>"$DIR/results"
        rm -f "$DIR/copies/"*
    }
    start_server "$NEW"
    for r in $(seq "$ROUNDS"); do
        # Alternate which contender goes first.
        if [ $((r % 2)) = 1 ]; then
            upload_once 200; cp_once 200; others_once 200; upload_once 1024; cp_once 1024; others_once 1024
        else
            others_once 200; cp_once 200; upload_once 200; others_once 1024; cp_once 1024; upload_once 1024
        fi
    done
    stop_server
    kill "$ONCE"; wait "$ONCE" 2>/dev/null || true
    for r in $(seq "$ROUNDS"); do
        # The server is started for each round of eight so that its threads run only during it.
        if [ $((r % 2)) = 1 ]; then
            start_server "$NEW"; uploads_8; stop_server; cp_8
        else
            cp_8; start_server "$NEW"; uploads_8; stop_server
        fi
    done
    med() { awk -v k="$1" '$1 == k { print $2 }' "$DIR/results" | median; }
    echo "== against cp ($ROUNDS rounds, medians)"
    for mib in 200 1024; do
        U=$(med "upload-$mib"); C=$(med "cp-$mib")
        echo "one upload of $mib MiB: upload $U s ($(awk -v s="$U" -v m="$mib" 'BEGIN { printf "%.0f", m / s }') MiB/s), cp $C s ($(awk -v s="$C" -v m="$mib" 'BEGIN { printf "%.0f", m / s }') MiB/s): $(ratio "$C" "$U")x cp; peak resident memory over idle $(med "rise-$mib") MiB"
        for mode in drop once twice; do
            O=$(med "$mode-$mib")
            case $mode in drop) what="dropping the body" ;; once) what="writing the body once" ;; *) what="writing it, then copying that file" ;; esac
            echo "  a receiver $what: $O s ($(awk -v s="$O" -v m="$mib" 'BEGIN { printf "%.0f", m / s }') MiB/s), $(ratio "$C" "$O")x cp; the upload takes $(ratio "$U" "$O")x its time"
        done
    done
    U=$(med upload8); C=$(med cp8)
    echo "8 uploads of 1 GiB at once: upload $U s, 8 cp $C s: $(ratio "$C" "$U")x cp"
    rm -f "$DIR/file-200" "$DIR/file-1024"
fi

if [ "${SKIP_EARLIER:-}" != 1 ]; then
    build_commit() { # name commit
        git -C "$ROOT" worktree remove --force "$BUILD/$1-src" 2>/dev/null || true
        git -C "$ROOT" worktree add --detach "$BUILD/$1-src" "$2" >/dev/null 2>&1
        cmake -S "$BUILD/$1-src" -B "$BUILD/$1-build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$BUILD/$1-build" --target editor-server >/dev/null
    }
    build_commit earlier "$EARLIER"
    OLD="$BUILD/earlier-build/editor-server"
    WHO="new old"
    if [ -n "$OTHER" ]; then
        build_commit other "$OTHER"
        WHO="new old other"
    fi
    binary_of() { case "$1" in new) echo "$NEW" ;; old) echo "$OLD" ;; other) echo "$BUILD/other-build/editor-server" ;; esac; }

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
    local name = "bench-" .. id .. "-" .. sent .. ".png"
    return wrk.format("POST", "/upload", headers, "--" .. boundary .. "\r\n" ..
        "Content-Disposition: form-data; name=\"editormd-image-file\"; filename=\"" .. name .. "\"\r\n" ..
        "Content-Type: image/png\r\n\r\n" .. image .. "\r\n--" .. boundary .. "--\r\n")
end
LUA
    : >"$DIR/results"
    : >"$DIR/dirty-results"
    # ms of a wrk latency figure such as 812.00us, 10.52ms or 1.20s
    to_ms() { awk '{ v = $1 + 0; if ($1 ~ /us$/) v /= 1000; else if ($1 ~ /[0-9]s$/) v *= 1000; print v }'; }
    vm() { awk -v k="$1" '$1 == k { print $2 }' /proc/vmstat; }
    wrk_once() { # label binary
        settle
        start_server "$2"
        IDLE=$(idle_kib)
        # The page cache's dirty and under-write-out pages every 0.2 s, against the point past which
        # writers are slowed down (halfway between the background and the hard dirty limit).
        WRITTEN=$(vm nr_written)
        (while :; do
            echo "$(vm nr_dirty) $(vm nr_writeback) $(vm nr_dirty_threshold) $(vm nr_dirty_background_threshold)"
            sleep 0.2
        done) >"$DIR/dirty.out" &
        SAMPLER=$!
        wrk -t4 -c64 -d"${SECONDS_EACH}s" --latency -s "$DIR/post.lua" http://127.0.0.1:8080/upload >"$DIR/wrk.out"
        kill "$SAMPLER"; wait "$SAMPLER" 2>/dev/null || true
        SAMPLER=
        WRITTEN=$(($(vm nr_written) - WRITTEN))
        PEAK=$(status_kib VmHWM)
        stop_server
        find "$DIR/uploads" -type f -delete
        if grep -q "Non-2xx" "$DIR/wrk.out"; then echo "$1: answers other than 200" >&2; exit 1; fi
        echo "$1-rps $(awk '/^Requests\/sec:/ { print $2 }' "$DIR/wrk.out")" >>"$DIR/results"
        echo "$1-p50 $(awk '$1 == "50%" { print $2 }' "$DIR/wrk.out" | to_ms)" >>"$DIR/results"
        echo "$1-p99 $(awk '$1 == "99%" { print $2 }' "$DIR/wrk.out" | to_ms)" >>"$DIR/results"
        echo "$1-rise $(((PEAK - IDLE) / 1024))" >>"$DIR/results"
        awk '{ n++; if ($1 > peak) peak = $1; if ($1 + $2 > ($3 + $4) / 2) over++ } END { print over + 0, n + 0, peak * 4 / 1024 }' \
            "$DIR/dirty.out" >"$DIR/dirty.sum"
        echo "$1-slowed $(awk '{ printf "%.2f", $2 ? $1 / $2 : 0 }' "$DIR/dirty.sum")" >>"$DIR/dirty-results"
        echo "$1-dirty $(awk '{ print $3 }' "$DIR/dirty.sum")" >>"$DIR/dirty-results"
        echo "$1-written $((WRITTEN * 4 / 1024 / SECONDS_EACH))" >>"$DIR/dirty-results"
    }
    ORDER="$WHO"
    for r in $(seq "$ROUNDS"); do
        # Each round starts with the next contender.
        for who in $ORDER; do wrk_once "$who" "$(binary_of "$who")"; done
        ORDER="$(echo "$ORDER" | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"
    done
    med() { awk -v k="$1" '$1 == k { print $2 }' "$DIR/results" | median; }
    echo "== 100 KiB uploads, 64 connections, ${SECONDS_EACH} s each, against $EARLIER (old)${OTHER:+ and $OTHER (other)} ($ROUNDS rounds, medians)"
    for who in $WHO; do
        echo "$who: $(med "$who-rps") requests/s, p50 $(med "$who-p50") ms, p99 $(med "$who-p99") ms, peak resident memory over idle $(med "$who-rise") MiB"
    done
    echo "ratios new/old: requests/s $(ratio "$(med new-rps)" "$(med old-rps)")x, p50 $(ratio "$(med new-p50)" "$(med old-p50)")x, p99 $(ratio "$(med new-p99)" "$(med old-p99)")x"
    if [ -n "$OTHER" ]; then
        echo "ratios new/other: requests/s $(ratio "$(med new-rps)" "$(med other-rps)")x, p50 $(ratio "$(med new-p50)" "$(med other-p50)")x, p99 $(ratio "$(med new-p99)" "$(med other-p99)")x"
    fi
    dmed() { awk -v k="$1" '$1 == k { print $2 }' "$DIR/dirty-results" | median; }
    for who in $WHO; do
        echo "$who: page cache during the run: share of 0.2 s samples past the point where writers are slowed $(dmed "$who-slowed"), dirty peak $(dmed "$who-dirty") MiB, written out $(dmed "$who-written") MiB/s"
    done
    echo "every round:"; sed 's/^/  /' "$DIR/results" | paste - - - - 
fi
