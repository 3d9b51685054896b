#!/bin/bash
# The same wrk load against this server and against Debian's nginx-light in one run: a 4 KiB file and
# a 1 MiB file below /public/ and a path with no route, 64 keep-alive connections, 4 and 8 wrk threads.
# nginx runs with a config of its own (written here), on a free port, from a scratch prefix, serving
# the folder that this server serves as /public/; sendfile on, access log to /dev/null like ours.
# The contenders alternate within each round (the order flips every round); the last table gives the
# median of the rounds and each figure's ratio to nginx's.
# Usage: bench/wrk_vs_nginx.sh [build-folder] [seconds-per-run] [rounds] [earlier-build-folder]
# With an earlier build folder (a build of an earlier commit, already built), that program is a third
# contender in the same run, on port 8080 in turn with this one (each is started for its own runs), and
# the last table adds its figures with their ratios to nginx's.
# Needs port 8080 free: run it in a network namespace of its own, e.g.
#   unshare -n sh -c 'ip link set lo up && bench/wrk_vs_nginx.sh'
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
SECS="${2:-5}"
ROUNDS="${3:-3}"
EARLIER="${4:-}"
[ -z "$EARLIER" ] || [ -x "$EARLIER/editor-server" ] || { echo "no editor-server in $EARLIER" >&2; exit 1; }
[ -z "$EARLIER" ] || EARLIER="$(cd "$EARLIER" && pwd)"
"$ROOT/scripts/install-deps.sh" wrk nginx-light curl
NGINX=/usr/sbin/nginx
[ -x "$NGINX" ] || { echo "nginx-light is not installed ($NGINX)" >&2; exit 1; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target editor-server >/dev/null
BUILD="$(cd "$BUILD" && pwd)"

DIR="$(mktemp -d)"
chmod 755 "$DIR" # nginx workers run as another user
PID=""
NGINX_PID=""
cleanup() {
    set +e
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
echo '<p>bench</p>' >"$DIR/index.html"
mkdir -p "$DIR/editor.md/css" "$DIR/uploads" "$DIR/nginx/tmp"
head -c 4096 /dev/zero | tr '\0' 'a' >"$DIR/editor.md/css/bench.css"
head -c 1048576 /dev/urandom >"$DIR/editor.md/big.bin"

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
NPORT=18080
while port_taken "$NPORT"; do NPORT=$((NPORT + 1)); done
cat >"$DIR/nginx/nginx.conf" <<CONF
worker_processes auto;
error_log $DIR/nginx/error.log;
pid $DIR/nginx/nginx.pid;
events { worker_connections 4096; }
http {
    types { text/css css; application/octet-stream bin; }
    default_type application/octet-stream;
    access_log /dev/null;
    sendfile on;
    keepalive_requests 10000000;
    client_body_temp_path $DIR/nginx/tmp/body;
    proxy_temp_path $DIR/nginx/tmp/proxy;
    fastcgi_temp_path $DIR/nginx/tmp/fastcgi;
    uwsgi_temp_path $DIR/nginx/tmp/uwsgi;
    scgi_temp_path $DIR/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$NPORT;
        location /public/ { alias $DIR/editor.md/; }
    }
}
CONF
"$NGINX" -p "$DIR/nginx" -c "$DIR/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
RUNNING=""
# Starts one of our two programs on port 8080 (stopping the other first) unless it runs already.
run_ours() {
    [ "$RUNNING" = "$1" ] && return
    if [ -n "$PID" ]; then kill "$PID"; wait "$PID" 2>/dev/null || true; PID=""; fi
    (cd "$DIR" && SERVER_MODE=release exec "$2/editor-server" >/dev/null 2>&1) &
    PID=$!
    RUNNING="$1"
    sleep 0.7
    kill -0 "$PID" 2>/dev/null || { echo "the server did not start (port 8080 taken?)" >&2; exit 1; }
}
if [ -n "$EARLIER" ]; then
    run_ours earlier "$EARLIER"
    [ "$(curl -s "http://127.0.0.1:8080/public/big.bin" | cmp - "$DIR/editor.md/big.bin" && echo same)" = same ] ||
        { echo "the earlier build does not serve the file" >&2; exit 1; }
fi
run_ours ours "$BUILD"
kill -0 "$NGINX_PID" 2>/dev/null || { echo "nginx did not start" >&2; cat "$DIR/nginx/error.log" >&2; exit 1; }
for base in "http://127.0.0.1:8080" "http://127.0.0.1:$NPORT"; do
    [ "$(curl -s "$base/public/big.bin" | cmp - "$DIR/editor.md/big.bin" && echo same)" = same ] ||
        { echo "$base does not serve the file" >&2; exit 1; }
done

# One wrk run: prints "REQUESTS_PER_S P99_MS".
measure() {
    wrk -t"$1" -c64 -d"${SECS}s" --latency "$2" | awk '
        /Requests\/sec:/ { rps = $2 }
        $1 == "99%" {
            v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
            if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
            p99 = v
        }
        END { printf "%.0f %.3f\n", rps, p99 }'
}

CASES="4k:/public/css/bench.css 1m:/public/big.bin noroute:/missing"
RESULTS="$DIR/results"
: >"$RESULTS"
for round in $(seq 1 "$ROUNDS"); do
    for c in $CASES; do
        name="${c%%:*}"
        path="${c#*:}"
        for t in 4 8; do
            if [ $((round % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
            [ -n "$EARLIER" ] && if [ $((round % 2)) -eq 1 ]; then order="$order earlier"; else order="earlier $order"; fi
            for who in $order; do
                case "$who" in
                ours) run_ours ours "$BUILD"; url="http://127.0.0.1:8080$path" ;;
                earlier) run_ours earlier "$EARLIER"; url="http://127.0.0.1:8080$path" ;;
                *) url="http://127.0.0.1:$NPORT$path" ;;
                esac
                set -- $(measure "$t" "$url")
                echo "$name $t $who $round $1 $2" >>"$RESULTS"
                printf 'round %s  %-8s -t%s  %-5s  %9s req/s  p99 %8s ms\n' "$round" "$name" "$t" "$who" "$1" "$2"
            done
        done
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of one contender's runs of the case and thread count in $name and $t: field 5 is the
# rate, field 6 the p99.
median_of() { awk -v n="$name" -v t="$t" -v w="$1" -v f="$2" '$1 == n && $2 == t && $3 == w { print $f }' "$RESULTS" | median; }
# median_table WHO P99_HEADING: every case's medians for WHO beside nginx's, with the ratios.
median_table() {
    printf '%-8s %-4s %12s %12s %7s %10s %10s %7s\n' case wrk "$1" nginx ratio "$2" "p99 nginx" ratio
    for c in $CASES; do
        name="${c%%:*}"
        for t in 4 8; do
            awk -v n="$name" -v t="-t$t" -v r="$(median_of "$1" 5)" -v rn="$(median_of nginx 5)" \
                -v p="$(median_of "$1" 6)" -v pn="$(median_of nginx 6)" 'BEGIN {
                printf "%-8s %-4s %12.0f %12.0f %6.2fx %8.2fms %8.2fms %6.2fx\n", n, t, r, rn, r / rn, p, pn, p / pn }'
        done
    done
}

echo
echo "Medians of $ROUNDS rounds (${SECS} s runs, 64 connections); ratio = ours / nginx"
median_table ours "p99 ours"
if [ -n "$EARLIER" ]; then
    echo
    echo "The earlier build in the same run (medians); ratio = earlier / nginx"
    median_table earlier "p99 earl."
fi
