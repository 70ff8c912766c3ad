#!/usr/bin/env bash
# Installs what is missing, builds everything from this checkout and runs every test:
#   1. the plug-in and the test suite (gcc, Release), run under a virtual display; this
#      quick stage runs first, so that a broken build or test stops the script in minutes;
#   2. the same tests built with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
#      and the fuzzers (libFuzzer, same build) for a bounded time on generated corpora;
#   3. the concurrency stress test under ThreadSanitizer.
# Every option a stage depends on is given on its configure line, so that a build folder
# configured before by scripts/run.sh (which leaves the tests out) or by hand is set right.
# Usage: scripts/test.sh
#   BUILD_DIR      build folder of stage 1 (default build); stages 2 and 3 use $BUILD_DIR-asan, -tsan
#   FUZZ_SECONDS   time given to each fuzzer (default 30)
#   TAVO_SANITIZERS=0 runs stage 1 only
set -euo pipefail
cd "$(dirname "$0")/.."
.ci/deps.sh

build=${BUILD_DIR:-build}
fuzz_seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
timings=()

# Runs a named stage and records its wall time.
stage() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    timings+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}

# The times are printed however the script ends, failures included.
report() {
    echo "== wall time per stage"
    printf '%s\n' "${timings[@]}"
}
trap report EXIT

# A fuzzer's own log is long: keep it, show its figures, and all of it when it fails.
fuzz() {
    local log="$2.log"
    if ! with_display "$1" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=3072 \
            -print_final_stats=1 "$2" > "$log" 2>&1; then
        tail -n 80 "$log"
        return 1
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
}

# Editor tests open windows: one virtual display per test run.
with_display() {
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
}

stage "build" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVO_TESTS=ON -DTAVO_BENCH=ON -DTAVO_SANITIZE= -DTAVO_FUZZ=OFF
stage "build" cmake --build "$build" --parallel "$jobs"
stage "tests" with_display ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 900 -j "$jobs"

if [ "${TAVO_SANITIZERS:-1}" != 0 ]; then
    asan="$build-asan"
    tsan="$build-tsan"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/stress/tsan.supp"

    # One instrumented build serves the sanitized test suite and the fuzzers.
    # -O1, as the sanitizers advise: reports stay exact, and the modules build much faster.
    san_opt=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
             -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVO_BENCH=OFF)
    stage "asan+ubsan build" cmake -S . -B "$asan" -G Ninja "${san_opt[@]}" -DTAVO_TESTS=ON -DTAVO_FUZZ=ON
    asan_targets=(TavoTests TavoStressTests TavoToolTests TavoClapTests TavoFuzzSeeds)
    [ -d tests/gui ] && asan_targets+=(TavoGuiTests)
    fuzzers=(TavoFuzzState TavoFuzzLoad_wav TavoFuzzLoad_aiff TavoFuzzLoad_flac TavoFuzzLoad_ogg TavoFuzzKit
             TavoFuzzHydrogen TavoFuzzSfz TavoFuzzArchive TavoFuzzSoundFont)
    stage "asan+ubsan build" cmake --build "$asan" --parallel "$jobs" --target "${asan_targets[@]}" "${fuzzers[@]}"
    stage "asan+ubsan tests" with_display ctest --test-dir "$asan" --output-on-failure --no-tests=error --timeout 1200 -j "$jobs"

    # Each fuzzer first replays the inputs that once failed, then explores from the seeds.
    corpus="$asan/fuzz/corpus"
    rm -rf "$corpus"
    stage "fuzz seeds" "$asan/fuzz/TavoFuzzSeeds" "$corpus"
    for f in "${fuzzers[@]}"; do
        name=${f#TavoFuzz}; name=${name#Load_}; name=${name,,}
        mkdir -p "$corpus/$name"
        if [ -d "fuzz/regressions/$name" ]; then
            stage "fuzz $name (regressions)" with_display "$asan/fuzz/$f" -runs=0 "fuzz/regressions/$name"
        fi
        stage "fuzz $name" fuzz "$asan/fuzz/$f" "$corpus/$name"
    done

    stage "tsan build" cmake -S . -B "$tsan" -G Ninja "${san_opt[@]}" -DTAVO_TESTS=ON -DTAVO_FUZZ=OFF -DTAVO_SANITIZE=thread
    stage "tsan build" cmake --build "$tsan" --parallel "$jobs" --target TavoStressTests
    # Verbose, so that the rounds, blocks and counts that the stress tests print stay in the log.
    stage "tsan stress" env TAVO_STRESS_ROUNDS=1000 xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$tsan" --verbose --no-tests=error --timeout 1800 -R '^(Stress|Dropouts)\.'
fi
