#!/bin/sh
# The package groups: running needs no test package, the tests add theirs, the site group asks
# for Node.js and npm only when the commands are missing; and the server configures without
# GoogleTest when the tests are off, as scripts/run.sh configures it.
. "$(dirname "$0")/testlib.sh"
make_repo
deps="$REPO/scripts/install-deps.sh"
make_bin "$TMP/bare" sh grep sed cat
fake_tool "$TMP/node" node 'exit 0'
fake_tool "$TMP/node" npm 'exit 0'
fake_tool "$TMP/node" chromium 'exit 0'

# group | PATH | packages that must be listed | packages that must not
while IFS='|' read -r group path want unwanted; do
    [ -n "$group" ] || continue
    # shellcheck disable=SC2086
    list=" $(PATH="$path" CHROMIUM='' "$deps" --print $group | tr '\n' ' ')"
    for p in $want; do expect_contains "--print $group" "$list" " $p "; done
    for p in $unwanted; do expect_lacks "--print $group" "$list" " $p "; done
done <<TABLE
build|$TMP/bare|g++ cmake ninja-build pkg-config binutils libboost-stacktrace-dev libutf8proc-dev|libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev llvm-14 clang-format-14 chromium nodejs npm fonts-wqy-microhei
build site|$TMP/bare|g++ cmake nodejs npm|libgtest-dev clang-14 chromium
build site|$TMP/node:$TMP/bare|g++ cmake|nodejs npm libgtest-dev
test|$TMP/bare|libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev llvm-14 clang-format-14 chromium fonts-wqy-microhei|g++ nodejs
test|$TMP/node:$TMP/bare|libgtest-dev llvm-14|chromium
build extra-one|$TMP/bare|g++ extra-one|libgtest-dev
|$TMP/bare|g++ nodejs npm libgtest-dev chromium|
TABLE

status=0
PATH="$TMP/bare" "$deps" --print --bogus >/dev/null 2>&1 || status=$?
expect_status "unknown option" 2 "$status"

# The server's configuration without the tests must not look for GoogleTest at all.
if command -v cmake >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1; then
    out="$(cmake -S "$SOURCE_DIR" -B "$TMP/build" -G Ninja -DBUILD_TESTING=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1)" || fail "configure without GoogleTest: $out"
    targets="$(ninja -C "$TMP/build" -t targets all 2>&1)"
    expect_contains "targets without tests" "$targets" "editor-server:"
    expect_lacks "targets without tests" "$targets" "core_tests:"
fi
finish
