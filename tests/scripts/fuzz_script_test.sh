#!/bin/sh
# scripts/fuzz.sh --run-only on small libFuzzer targets built here: one line per target, a
# crashing and a slow input each fail the run with the input's path (under the build folder,
# never the current folder) and the end of the log, and "// max_len: N" in a target's source
# reaches the fuzzer.
. "$(dirname "$0")/testlib.sh"
command -v clang++-14 >/dev/null 2>&1 || skip "no clang++-14"
make_repo
build="$TMP/build"
mkdir -p "$REPO/fuzz/corpus/crash" "$REPO/fuzz/corpus/slow" "$REPO/fuzz/corpus/bounded" "$build" "$TMP/cwd"

# name | body of the target | seed input
while IFS='|' read -r name body seed; do
    [ -n "$name" ] || continue
    src="$REPO/fuzz/${name}_fuzz.cpp"
    {
        echo '#include <cstddef>'
        echo '#include <cstdint>'
        echo '#include <cstdlib>'
        echo '#include <ctime>'
        [ "$name" = bounded ] && echo '// max_len: 4'
        echo 'extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {'
        echo "    $body"
        echo '    return 0;'
        echo '}'
    } >"$src"
    [ -z "$seed" ] || printf '%s' "$seed" >"$REPO/fuzz/corpus/$name/seed"
    clang++-14 -g -fsanitize=fuzzer "$src" -o "$build/${name}_fuzz" || fail "building $name"
done <<'TABLE'
fine|(void)d; (void)n;|
bounded|(void)d; if (n > 4) std::abort();|0123456789
crash|if (n >= 2 && d[0] == 'h' && d[1] == 'i') std::abort();|hi
slow|if (n >= 2 && d[0] == 'z') for (time_t t = time(nullptr); time(nullptr) - t < 4;) {}|zz
TABLE

out="$(cd "$TMP/cwd" && EDITOR_FUZZ_BUILD="$build" EDITOR_FUZZ_TIMEOUT=1 "$REPO/scripts/fuzz.sh" --run-only 1 2>&1)" && status=0 || status=$?
expect_status "run with findings" 1 "$status"
line() { printf '%s\n' "$out" | grep "^  $1 " || true; }
expect_contains "fine" "$(line fine)" " ok "
expect_contains "fine" "$(line fine)" " runs  corpus "
expect_lacks "fine" "$(line fine)" "max_len"
expect_contains "bounded" "$(line bounded)" " ok "
expect_contains "bounded" "$(line bounded)" "max_len 4"
expect_contains "crash" "$(line crash)" "CRASH"
expect_contains "slow" "$(line slow)" "SLOW INPUT (over 1s)"
for name in crash slow; do
    input="$(printf '%s\n' "$out" | sed -n "s|^    input: \\($build/fuzz-artifacts/$name/.*\\)|\\1|p")"
    [ -n "$input" ] && [ -f "$input" ] || fail "$name: no input path under the build folder in: $out"
done
expect_contains "log tail" "$out" "    | "
expect_contains "log path" "$out" "log: $build/fuzz-logs/crash.log"
[ -f "$build/fuzz-logs/fine.log" ] || fail "no log of fine"
expect_status "current folder untouched" "" "$(ls -A "$TMP/cwd")"
expect_contains "result" "$out" "== fuzzing: FAILED"
expect_lacks "libFuzzer lines kept in the logs" "$out" "INITED"

rm "$build/crash_fuzz" "$build/slow_fuzz"
out="$(EDITOR_FUZZ_BUILD="$build" "$REPO/scripts/fuzz.sh" --run-only 1 2>&1)" && status=0 || status=$?
expect_status "run without findings: $out" 0 "$status"
expect_contains "run without findings" "$out" "every target ok"
finish
