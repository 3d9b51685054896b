#!/bin/sh
# Installs what is missing, builds everything and runs every test: the plain build (warnings as
# errors), the same suite under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, and a bounded run of every fuzz target.
# EDITOR_QUICK=1 runs the plain build only.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
# Node.js, npm, chromium and the npm packages (npm ci) for the browser test.
"$ROOT/scripts/install-site-deps.sh" --browser

run_suite() { # build-folder sanitizers
    cmake -S "$ROOT" -B "$1" -G Ninja -DEDITOR_WERROR=ON -DEDITOR_SANITIZE="$2"
    cmake --build "$1"
    (cd "$1" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
}

run_suite "$ROOT/build" ""
if [ "${EDITOR_QUICK:-0}" != "1" ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite "$ROOT/build-asan" "address,undefined"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_suite "$ROOT/build-tsan" "thread"
    "$ROOT/scripts/fuzz.sh" "${EDITOR_FUZZ_SECONDS:-30}"
fi
echo "all tests passed"
