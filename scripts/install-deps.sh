#!/bin/sh
# Installs the Debian 12 packages that building and testing need, when some are missing.
# Usage: scripts/install-deps.sh [extra-package ...]
set -eu
PACKAGES="g++ cmake ninja-build pkg-config binutils libgtest-dev libgmock-dev \
libboost-stacktrace-dev libutf8proc-dev clang-14 libclang-rt-14-dev $*"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
