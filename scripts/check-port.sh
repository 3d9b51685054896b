#!/bin/sh
# Tells whether a TCP port is free to listen on: exits 0 when nothing listens on it, or prints
# what holds it and exits 1. It reads the kernel's socket tables (/proc/net/tcp and tcp6, for the
# caller's network namespace) and finds the owning processes through their open descriptors, so it
# needs no package beyond a minimal Debian; processes of other users show only to root.
# Usage: scripts/check-port.sh [PORT]   (default 8080)
set -eu
PORT="${1:-8080}"
case "$PORT" in
'' | *[!0-9]*) echo "usage: $0 [PORT]" >&2; exit 2 ;;
esac
HEX="$(printf '%04X' "$PORT")"

# The inodes of the listening sockets (state 0A) whose local address ends in :PORT.
inodes="$(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v port="$HEX" '$4 == "0A" { n = split($2, a, ":"); if (a[n] == port) print $10 }' | sort -u)"
[ -z "$inodes" ] && exit 0

echo "port $PORT is taken:"
for inode in $inodes; do
    found=0
    for fd in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\\[$inode\\]" 2>/dev/null); do
        pid="${fd#/proc/}"
        pid="${pid%%/*}"
        name="$(cat "/proc/$pid/comm" 2>/dev/null || echo '?')"
        cmd="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)"
        echo "  process $pid ($name) listens on it: ${cmd% }"
        found=1
    done
    if [ "$found" -eq 0 ]; then
        if [ "$(id -u)" -eq 0 ]; then
            echo "  by a process that is not visible here (in another container or PID namespace)"
        else
            echo "  by a process of another user (as root, this script or ss -ltnp names it)"
        fi
    fi
done | sort -u
exit 1
