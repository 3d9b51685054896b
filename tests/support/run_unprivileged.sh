#!/bin/sh
# Runs a test binary, with the arguments given (a gtest filter), so that file permissions bind: as
# the unprivileged user "nobody" when started as root, else as it stands. The binary is copied into
# a fresh folder that nobody may read, with a temporary folder of its own, since the build folder
# may lie where nobody cannot reach. Exits 77, which CTest counts as skipped, with the reason, when
# root cannot drop to nobody.
#
#   tests/support/run_unprivileged.sh BINARY --gtest_filter=PATTERN
set -u
binary=$1
shift
if [ "$(id -u)" != 0 ]; then
    exec "$binary" "$@"
fi
if ! command -v setpriv >/dev/null 2>&1; then
    echo "skipped: setpriv (util-linux) is missing, so the tests cannot drop root"
    exit 77
fi
drop="setpriv --reuid=nobody --regid=nogroup --clear-groups"
if ! $drop true 2>/dev/null; then
    echo "skipped: root cannot become the user nobody here"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/editor-unprivileged-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$binary" "$work/test-binary" && chmod 0755 "$work/test-binary" || exit 1
mkdir "$work/tmp" && chown nobody:nogroup "$work/tmp" || exit 1
if ! $drop test -x "$work/test-binary"; then
    echo "skipped: nobody cannot reach $work"
    exit 77
fi
cd "$work" && TMPDIR="$work/tmp" $drop -- "$work/test-binary" "$@"
