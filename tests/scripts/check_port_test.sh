#!/bin/sh
# check-port.sh on real listeners (node, on a port the kernel picks): free and taken ports, IPv4
# and IPv6, the holder's process named, and an unprivileged caller told that it cannot see it.
. "$(dirname "$0")/testlib.sh"
command -v node >/dev/null 2>&1 || skip "no node"
# From a copy that any user can run, for the unprivileged caller below.
make_repo
chmod -R a+rX "$TMP"
check="$REPO/scripts/check-port.sh"

# listen HOST: starts a listener in the background; sets PORT and LISTENER.
listen() {
    rm -f "$TMP/port"
    node -e '
        const fs = require("fs");
        const s = require("net").createServer();
        s.on("error", () => process.exit(3));
        s.listen(0, process.argv[1], () => fs.writeFileSync(process.argv[2], String(s.address().port)));
        setTimeout(() => process.exit(0), 60000);' "$1" "$TMP/port" &
    LISTENER=$!
    i=0
    while [ ! -s "$TMP/port" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    PORT="$(cat "$TMP/port" 2>/dev/null || true)"
}

for host in 127.0.0.1 ::1; do
    listen "$host"
    if [ -z "$PORT" ]; then
        kill "$LISTENER" 2>/dev/null || true
        [ "$host" = ::1 ] && continue # no IPv6 here
        fail "no listener on $host"
        continue
    fi
    status=0
    out="$("$check" "$PORT")" || status=$?
    expect_status "taken on $host" 1 "$status"
    expect_contains "taken on $host" "$out" "port $PORT is taken"
    expect_contains "taken on $host" "$out" "process $LISTENER (node)"
    if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
        status=0
        out="$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$check" "$PORT")" || status=$?
        expect_status "taken on $host, as nobody" 1 "$status"
        expect_contains "taken on $host, as nobody" "$out" "another user"
    fi
    kill "$LISTENER"
    wait "$LISTENER" 2>/dev/null || true
    status=0
    out="$("$check" "$PORT")" || status=$?
    expect_status "free again after $host" 0 "$status"
    expect_status "free again after $host: output" "" "$out"
done

for bad in x 80a -1; do
    status=0
    "$check" "$bad" >/dev/null 2>&1 || status=$?
    expect_status "port '$bad'" 2 "$status"
done
finish
