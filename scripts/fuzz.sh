#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time on its seed corpus.
# Usage: scripts/fuzz.sh [--run-only] [seconds-per-target]   (default 30)
# --run-only runs the targets already built in the build folder, without configuring or building.
# EDITOR_FUZZ_BUILD names the build folder (default build-fuzz at the top of the repository).
# EDITOR_FUZZ_TIMEOUT is the most seconds one input may take (default 5); a slower one fails the run.
# A target's source may bound its inputs with a line "// max_len: N" (passed as -max_len=N).
#
# Each target's own output goes to BUILD/fuzz-logs/NAME.log and what it finds (crashing, slow or
# leaking inputs) to BUILD/fuzz-artifacts/NAME/; this prints one line per target, and for a
# failure the input's path and the end of the log. Any finding fails the run.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/common.sh"
build=1
if [ "${1:-}" = "--run-only" ]; then
    build=0
    shift
fi
SECONDS_EACH="${1:-30}"
TIMEOUT="${EDITOR_FUZZ_TIMEOUT:-5}"
BUILD="${EDITOR_FUZZ_BUILD:-$ROOT/build-fuzz}"
if [ "$build" -eq 1 ]; then
    CXX=clang++-14 configure_build "$BUILD" -DEDITOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD"
fi

# Stacks with function names, files and lines: llvm-14's symbolizer, which Debian installs
# without the plain name that the sanitizers look for on PATH.
for tool in ASAN UBSAN; do
    if eval "[ -z \"\${${tool}_SYMBOLIZER_PATH:-}\" ]" && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
        export "${tool}_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer"
    fi
done

LOGS="$BUILD/fuzz-logs"
ARTIFACTS="$BUILD/fuzz-artifacts"
mkdir -p "$LOGS" "$ARTIFACTS"

# The -max_len that a target's source asks for, or nothing.
max_len_of() {
    [ -f "$1" ] || return 0
    sed -n 's|^// max_len: \([0-9][0-9]*\)$|\1|p' "$1" | head -n 1
}

# What a failed run's log says it found.
finding_of() { # log exit-status
    if grep -q 'ERROR: libFuzzer: timeout' "$1"; then
        echo "SLOW INPUT (over ${TIMEOUT}s)"
    elif grep -q 'ERROR: libFuzzer: out-of-memory' "$1"; then
        echo "OUT OF MEMORY"
    elif grep -q 'ERROR: LeakSanitizer' "$1"; then
        echo "LEAK"
    elif grep -q 'ERROR: \(AddressSanitizer\|libFuzzer: deadly signal\)\|runtime error:' "$1"; then
        echo "CRASH"
    else
        echo "FAILED (exit $2)"
    fi
}

echo "== fuzzing every target for ${SECONDS_EACH}s (logs in $LOGS)"
status=0
found=0
for target in "$BUILD"/*_fuzz; do
    [ -x "$target" ] || continue
    found=1
    name="$(basename "$target" _fuzz)"
    corpus="$ROOT/fuzz/corpus/$name"
    work="$BUILD/corpus-$name"
    log="$LOGS/$name.log"
    mkdir -p "$work" "$ARTIFACTS/$name"
    max_len="$(max_len_of "$ROOT/fuzz/${name}_fuzz.cpp")"
    set -- -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" -print_final_stats=1 \
        -artifact_prefix="$ARTIFACTS/$name/"
    [ -n "$max_len" ] && set -- "$@" -max_len="$max_len"
    set -- "$@" "$work"
    [ -d "$corpus" ] && set -- "$@" "$corpus"
    started="$(date +%s)"
    rc=0
    "$target" "$@" >"$log" 2>&1 </dev/null || rc=$?
    took="$(elapsed $(($(date +%s) - started)))"

    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    # The last status line's "corp: UNITS/SIZE".
    corp="$(grep -o 'corp: [0-9]*/[0-9A-Za-z]*' "$log" | tail -n 1 | sed 's|corp: \([0-9]*\)/\(.*\)|\1 inputs (\2)|')"
    if [ "$rc" -eq 0 ]; then
        result="ok"
    else
        result="$(finding_of "$log" "$rc")"
        status=1
    fi
    printf '  %-14s %-26s %10s runs  corpus %-20s %s%s\n' "$name" "$result" "${runs:-?}" \
        "${corp:-?}" "$took" "${max_len:+  max_len $max_len}"
    if [ "$rc" -ne 0 ]; then
        input="$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)"
        [ -n "$input" ] && echo "    input: $input"
        echo "    log: $log; its last lines:"
        tail -n 40 "$log" | sed 's/^/    | /'
    fi
done
if [ "$found" -eq 0 ]; then
    echo "no fuzz targets in $BUILD" >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "== fuzzing: every target ok" || echo "== fuzzing: FAILED"
exit $status
