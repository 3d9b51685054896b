#!/bin/sh
# configure_build (scripts/common.sh): a build folder that another generator or another source
# tree configured is explained and left alone; one of its own is configured again.
. "$(dirname "$0")/testlib.sh"
command -v cmake >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1 || skip "no cmake or ninja"
make_repo
ROOT="$REPO"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(tiny NONE)\n' >"$REPO/CMakeLists.txt"
. "$REPO/scripts/common.sh"

# folder | how it was made | exit status | message expected
while IFS='|' read -r dir made want_status want_err; do
    [ -n "$dir" ] || continue
    b="$TMP/$dir"
    case "$made" in
    makefiles) # as cmake -G "Unix Makefiles" leaves it, without needing make here
        mkdir -p "$b"
        printf 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$REPO" >"$b/CMakeCache.txt" ;;
    ninja) cmake -S "$REPO" -B "$b" -G Ninja >/dev/null ;;
    elsewhere)
        mkdir -p "$TMP/other" && cp "$REPO/CMakeLists.txt" "$TMP/other/"
        cmake -S "$TMP/other" -B "$b" -G Ninja >/dev/null ;;
    none) ;;
    esac
    status=0
    err="$(configure_build "$b" 2>&1 >/dev/null)" || status=$?
    expect_status "$made" "$want_status" "$status"
    [ -z "$want_err" ] || expect_contains "$made" "$err" "$want_err"
done <<'TABLE'
by-make|makefiles|1|configured with the CMake generator "Unix Makefiles"
by-make|makefiles|1|Remove that folder
by-other-tree|elsewhere|1|configured for the sources in
by-ninja|ninja|0|
new|none|0|
TABLE
[ -f "$TMP/new/build.ninja" ] || fail "new folder not configured with Ninja"
finish
