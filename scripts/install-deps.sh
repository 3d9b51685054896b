#!/bin/sh
# Installs the Debian 12 packages of the named groups, when some are missing:
#   build  what building and running the server needs (compiler, CMake, Ninja, libraries)
#   site   Node.js and npm, for the editor's browser files (only when the commands are missing:
#          Node.js may come from elsewhere than Debian, with its own npm)
#   test   what the tests add: GoogleTest and GoogleMock, clang with its sanitizer and fuzzer
#          runtimes, llvm-14 (the symbolizer of fuzzer stacks), clang-format-14 (the layout
#          check), chromium (unless CHROMIUM names a
#          browser or one is on PATH) and a font with Chinese characters for the browser test
# Any other word is taken as one more package to install. Without a group: build, site and test.
# --print lists the packages of the groups, one a line, and installs nothing.
# Usage: scripts/install-deps.sh [--print] [build] [site] [test] [extra-package ...]
set -eu

has() { command -v "$1" >/dev/null 2>&1; }

print=0
groups=""
extra=""
for arg in "$@"; do
    case "$arg" in
    --print) print=1 ;;
    build | site | test) groups="$groups $arg" ;;
    -*) echo "usage: $0 [--print] [build] [site] [test] [extra-package ...]" >&2; exit 2 ;;
    *) extra="$extra $arg" ;;
    esac
done
[ -n "$groups" ] || groups="build site test"

PACKAGES=""
for g in $groups; do
    case "$g" in
    build) PACKAGES="$PACKAGES g++ cmake ninja-build pkg-config binutils libboost-stacktrace-dev libutf8proc-dev" ;;
    site)
        has node || PACKAGES="$PACKAGES nodejs"
        has npm || PACKAGES="$PACKAGES npm"
        ;;
    test)
        PACKAGES="$PACKAGES libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev llvm-14 clang-format-14 fonts-wqy-microhei"
        if [ -z "${CHROMIUM:-}" ] && ! has chromium && ! has chromium-browser; then
            PACKAGES="$PACKAGES chromium"
        fi
        ;;
    esac
done
PACKAGES="$PACKAGES $extra"

if [ "$print" -eq 1 ]; then
    for p in $PACKAGES; do echo "$p"; done
    exit 0
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! has sudo; then
        echo "$(basename "$0"): these Debian packages are missing:$missing" >&2
        echo "Installing them needs root, and sudo is not installed: run this script as root" >&2
        echo "(for instance: su -c '$0$groups$extra'), or install them as root, or install sudo" >&2
        echo "and give your user the right to use it." >&2
        exit 1
    fi
    SUDO="sudo"
fi
echo "installing:$missing"
$SUDO apt-get update
# Through env: sudo resets the environment, and a variable set before "sudo" would be lost.
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
