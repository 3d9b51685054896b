#!/bin/sh
# Installs what is missing, checks the layout of every C++ source (scripts/check-format.sh), builds
# everything and runs every test: the plain build (warnings as errors) in build/, the same suite
# under AddressSanitizer with UndefinedBehaviorSanitizer in build-asan/ and under ThreadSanitizer in
# build-tsan/, and a bounded run of every fuzz target in build-fuzz/ (scripts/fuzz.sh). Every phase
# runs, and a summary of them with their times ends the output; the exit status is 1 when any
# failed. Each suite's ctest output is also kept in its folder (ctest.log).
# EDITOR_QUICK=1 runs the layout check and the plain build only. EDITOR_FUZZ_SECONDS sets each fuzz
# target's time.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/common.sh"

# The tests of the built program and the browser test listen on port 8080.
port_free() {
    "$ROOT/scripts/check-port.sh" 8080 && return 0
    echo "The tests of the built program and the browser test listen on port 8080: stop what holds" >&2
    echo "it, or run the tests in a network namespace of their own (as root:" >&2
    echo "unshare -n sh -c 'ip link set lo up && $0')." >&2
    return 1
}
port_free

summary=""
failed=0
started_all="$(date +%s)"
# phase NAME COMMAND...: runs one phase and notes its result and time for the summary.
phase() {
    _name="$1"
    shift
    echo
    echo "=== $_name"
    _start="$(date +%s)"
    _rc=0
    "$@" || _rc=$?
    _time="$(elapsed $(($(date +%s) - _start)))"
    if [ "$_rc" -eq 0 ]; then _result="passed"; else _result="FAILED"; failed=1; fi
    summary="$summary$(printf '  %-34s %-7s %8s%s' "$_name" "$_result" "$_time" "${phase_note:+  $phase_note}")
"
    phase_note=""
    return 0
}
phase_note=""

install_all() {
    "$ROOT/scripts/install-deps.sh" build site test || return 1
    # The npm packages (npm ci) for the browser test.
    "$ROOT/scripts/install-site-deps.sh"
}

run_suite() { # build-folder sanitizers
    configure_build "$1" -DEDITOR_WERROR=ON -DEDITOR_SANITIZE="$2" -DBUILD_TESTING=ON -DEDITOR_FUZZ=OFF || return 1
    cmake --build "$1" || return 1
    port_free || return 1
    rm -f "$1/ctest.rc"
    { (cd "$1" && ctest --output-on-failure -j "$(nproc)" --timeout 600) 2>&1; echo $? >"$1/ctest.rc"; } |
        tee "$1/ctest.log"
    phase_note="$(grep -E '^[0-9]+% tests passed' "$1/ctest.log" | tail -n 1 || true)"
    return "$(cat "$1/ctest.rc")"
}

phase "install" install_all
if [ "$failed" -ne 0 ]; then
    echo "installing failed; nothing was built" >&2
    exit 1
fi
phase "format (clang-format-14)" "$ROOT/scripts/check-format.sh"
phase "plain build, tests (build)" run_suite "$ROOT/build" ""
if [ "${EDITOR_QUICK:-0}" != "1" ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        phase "address,undefined (build-asan)" run_suite "$ROOT/build-asan" "address,undefined"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        phase "thread (build-tsan)" run_suite "$ROOT/build-tsan" "thread"
    phase "fuzzing (build-fuzz)" "$ROOT/scripts/fuzz.sh" "${EDITOR_FUZZ_SECONDS:-30}"
fi

echo
echo "=== summary"
printf '%s' "$summary"
printf '  %-34s %-7s %8s\n' "total" "" "$(elapsed $(($(date +%s) - started_all)))"
if [ "$failed" -ne 0 ]; then
    echo "SOME TESTS FAILED (see the phases marked FAILED above)"
    exit 1
fi
echo "all tests passed"
