#!/bin/sh
# How install-deps.sh reaches apt-get: directly as root, through sudo (with DEBIAN_FRONTEND passed
# through env, since sudo resets the environment) otherwise, and not at all, with a message saying
# what to do, for a user without sudo. Fake id, dpkg-query, sudo and apt-get record what happens.
. "$(dirname "$0")/testlib.sh"
make_repo
make_bin "$TMP/base" sh grep sed cat env basename
log="$TMP/calls"
fake_tool "$TMP/fakeid" id '[ "$1" = -u ] && echo "$FAKE_UID"'
make_bin "$TMP/realid" id
fake_tool "$TMP/apt" apt-get 'echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"$CALLS"'
# Like sudo: runs the command with a reset environment.
fake_tool "$TMP/sudo" sudo 'echo "sudo $*" >>"$CALLS"; exec env -i PATH="$PATH" CALLS="$CALLS" "$@"'
fake_tool "$TMP/missing" dpkg-query 'exit 1'
fake_tool "$TMP/installed" dpkg-query 'printf "install ok installed"'

# uid | sudo on PATH | packages installed | exit status | calls expected | calls not expected | stderr expected
while IFS='|' read -r uid sudo installed want_status want_calls unwanted_calls want_err; do
    [ -n "$uid" ] || continue
    path="$TMP/$installed:$TMP/fakeid:$TMP/apt:$TMP/base"
    [ "$sudo" = yes ] && path="$TMP/sudo:$path"
    : >"$log"
    status=0
    err="$(PATH="$path" FAKE_UID="$uid" CALLS="$log" DEBIAN_FRONTEND='' "$REPO/scripts/install-deps.sh" build 2>&1 >/dev/null)" || status=$?
    calls="$(cat "$log")"
    what="uid $uid, sudo $sudo, $installed"
    expect_status "$what" "$want_status" "$status"
    [ -z "$want_calls" ] || expect_contains "$what" "$calls" "$want_calls"
    [ -z "$unwanted_calls" ] || expect_lacks "$what" "$calls" "$unwanted_calls"
    [ -z "$want_err" ] || expect_contains "$what" "$err" "$want_err"
done <<'TABLE'
0|no|missing|0|apt-get DEBIAN_FRONTEND=noninteractive install -y --no-install-recommends g++ cmake|sudo|
0|yes|missing|0|apt-get DEBIAN_FRONTEND= update|sudo|
1000|yes|missing|0|sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y|sudo apt-get install|
1000|yes|missing|0|apt-get DEBIAN_FRONTEND=noninteractive install -y --no-install-recommends g++ cmake||
1000|yes|missing|0|sudo apt-get update||
1000|no|missing|1||apt-get|run this script as root
1000|no|missing|1||apt-get|install sudo
1000|no|missing|1||apt-get|missing: g++ cmake ninja-build
1000|no|installed|0||apt-get|
0|no|installed|0||apt-get|
TABLE

# The same as a real unprivileged user, where this test runs as root.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
    chmod -R a+rX "$TMP"
    status=0
    : >"$log"
    chmod a+w "$log"
    setpriv="$(command -v setpriv)"
    err="$(PATH="$TMP/missing:$TMP/realid:$TMP/apt:$TMP/base" CALLS="$log" \
        "$setpriv" --reuid=nobody --regid=nogroup --clear-groups "$REPO/scripts/install-deps.sh" build 2>&1)" || status=$?
    expect_status "as nobody" 1 "$status"
    expect_contains "as nobody" "$err" "run this script as root"
    expect_lacks "as nobody" "$(cat "$log")" "apt-get"
fi
finish
