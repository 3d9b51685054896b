#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time on its seed corpus.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 30)
# EDITOR_FUZZ_BUILD names the build folder (default build-fuzz at the top of the repository).
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-30}"
BUILD="${EDITOR_FUZZ_BUILD:-$ROOT/build-fuzz}"
CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" -G Ninja -DEDITOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD"
status=0
for target in "$BUILD"/*_fuzz; do
    name="$(basename "$target" _fuzz)"
    corpus="$ROOT/fuzz/corpus/$name"
    work="$BUILD/corpus-$name"
    mkdir -p "$work"
    echo "== fuzzing $name for ${SECONDS_EACH}s"
    if [ -d "$corpus" ]; then
        "$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work" "$corpus" || status=1
    else
        "$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work" || status=1
    fi
done
exit $status
