# Helpers for the tests of scripts/: each test sources this, works in a temporary folder that is
# removed at exit, and runs the scripts from a copy of them in a fake repository (TMP/repo), so
# nothing in the real tree changes.
set -eu
SOURCE_DIR="${EDITOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

skip() {
    echo "skipped: $*"
    exit 77
}

# expect_contains WHAT TEXT NEEDLE / expect_lacks WHAT TEXT NEEDLE
expect_contains() {
    case "$2" in *"$3"*) ;; *) fail "$1: expected \"$3\" in: $2" ;; esac
}
expect_lacks() {
    case "$2" in *"$3"*) fail "$1: did not expect \"$3\" in: $2" ;; *) ;; esac
}
expect_status() { # what expected actual
    [ "$2" = "$3" ] || fail "$1: exit status $3, expected $2"
}

# make_repo: a fake repository TMP/repo with a copy of scripts/.
make_repo() {
    REPO="$TMP/repo"
    mkdir -p "$REPO"
    cp -R "$SOURCE_DIR/scripts" "$REPO/scripts"
}

# make_bin DIR TOOL...: DIR holds links to the named real tools only, for a PATH without the rest.
make_bin() {
    _bin="$1"
    shift
    mkdir -p "$_bin"
    for _t in "$@"; do
        _p="$(command -v "$_t")" || { echo "testlib: no $_t" >&2; exit 1; }
        ln -sf "$_p" "$_bin/$_t"
    done
}

# fake_tool DIR NAME BODY: an executable sh script DIR/NAME.
fake_tool() {
    mkdir -p "$1"
    printf '#!/bin/sh\n%s\n' "$3" >"$1/$2"
    chmod +x "$1/$2"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "ok"
}
