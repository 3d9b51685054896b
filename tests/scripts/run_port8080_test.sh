#!/bin/sh
# With port 8080 taken, scripts/run.sh and scripts/test.sh stop at once, before installing or
# building anything, and name what holds the port. Fake dpkg-query, apt-get and sudo record any
# install that a missed check would start.
. "$(dirname "$0")/testlib.sh"
command -v node >/dev/null 2>&1 || skip "no node"
make_repo
calls="$TMP/calls"
: >"$calls"
fake_tool "$TMP/fakes" dpkg-query 'exit 1'
fake_tool "$TMP/fakes" apt-get 'echo "apt-get $*" >>'"$calls"
fake_tool "$TMP/fakes" sudo 'echo "sudo $*" >>'"$calls"
fake_tool "$TMP/fakes" cmake 'echo "cmake $*" >>'"$calls"

node -e '
    const s = require("net").createServer();
    s.on("error", () => process.exit(3));
    s.listen(8080, () => require("fs").writeFileSync(process.argv[1], "up"));
    setTimeout(() => process.exit(0), 120000);' "$TMP/up" &
listener=$!
i=0
while [ ! -f "$TMP/up" ] && kill -0 "$listener" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -f "$TMP/up" ]; then
    kill "$listener" 2>/dev/null || true
    skip "port 8080 is not free for this test"
fi

for script in run.sh test.sh; do
    status=0
    out="$(cd "$TMP" && PATH="$TMP/fakes:$PATH" EDITOR_QUICK=1 "$REPO/scripts/$script" 2>&1 </dev/null)" || status=$?
    expect_status "$script" 1 "$status"
    expect_contains "$script" "$out" "port 8080 is taken"
    expect_contains "$script" "$out" "process $listener (node)"
done
expect_status "installs or builds started" "" "$(cat "$calls")"
kill "$listener"
wait "$listener" 2>/dev/null || true
finish
