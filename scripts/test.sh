#!/usr/bin/env bash
# The whole check: installs what is missing, builds, runs every test, runs
# every test again (the windows' included) under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every libFuzzer target for two
# minutes, one worker per core (at most 8). Stops at the first failure with
# a non-zero exit status.
#
# Build directories (relative to the repository unless absolute):
#   BUILD_DIR (build), ASAN_BUILD_DIR (build-asan), FUZZ_BUILD_DIR (build-fuzz).
# FUZZ_SECONDS sets the length of each target's fuzzing run (120),
# FUZZ_WORKERS the number of workers (one per core, at most 8). JOBS sets
# the parallel compile and test jobs (default: the cores).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

jobs=${JOBS:-$(nproc)}
build_dir=${BUILD_DIR:-build}
asan_dir=${ASAN_BUILD_DIR:-build-asan}
fuzz_dir=${FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${FUZZ_SECONDS:-120}
fuzz_workers=${FUZZ_WORKERS:-$((jobs < 8 ? jobs : 8))}
abs() { [[ "$1" = /* ]] && echo "$1" || echo "$repo/$1"; }
build_dir=$(abs "$build_dir")
asan_dir=$(abs "$asan_dir")
fuzz_dir=$(abs "$fuzz_dir")

# The window tests run headless.
export QT_QPA_PLATFORM=offscreen

stage() {
    echo
    echo "==== $* ===="
}

stage "setup"
"$repo/scripts/setup.sh"

stage "build ($build_dir)"
# The tests and benchmarks are asked for every time: run.sh builds the
# same directory without them.
BUILD_DIR="$build_dir" "$repo/scripts/build.sh" -DVELLMARK_TESTS=ON -DVELLMARK_BENCH=ON

stage "tests"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --parallel "$jobs"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build ($asan_dir)"
BUILD_DIR="$asan_dir" "$repo/scripts/build.sh" \
    -DVELLMARK_SANITIZE=ON -DVELLMARK_GUI=ON -DVELLMARK_TESTS=ON -DVELLMARK_BENCH=OFF

stage "all tests under the sanitizers"
asan_options=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
# What the system libraries under Qt keep until exit is not ours to free.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$repo/tests/lsan.supp:print_suppressions=0}
ubsan_options=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Qt, fontconfig and the platform plugin keep allocations for the life of
# the process that LeakSanitizer reports at exit: the window tests (label
# ui) run with the leak check off, every other test with it on.
ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options \
    ctest --test-dir "$asan_dir" --output-on-failure --no-tests=error --parallel "$jobs" -LE ui
ASAN_OPTIONS=$asan_options:detect_leaks=0 UBSAN_OPTIONS=$ubsan_options \
    ctest --test-dir "$asan_dir" --output-on-failure --no-tests=error --parallel "$jobs" -L ui

stage "fuzz build ($fuzz_dir)"
CC=clang CXX=clang++ BUILD_DIR="$fuzz_dir" BUILD_TARGET=fuzz-all "$repo/scripts/build.sh" \
    -DCMAKE_CXX_COMPILER=clang++ -DVELLMARK_FUZZ=ON -DVELLMARK_TESTS=OFF -DVELLMARK_BENCH=OFF

# Each target is described by the build in fuzz-targets/NAME.txt: its
# program, its dictionary (or an empty line), then its seed folders.
shopt -s nullglob
descriptions=("$fuzz_dir"/fuzz-targets/*.txt)
if ((${#descriptions[@]} == 0)); then
    echo "test.sh: the fuzz build describes no target in $fuzz_dir/fuzz-targets" >&2
    exit 1
fi
# The fuzzer adds what it finds to its first corpus folder: give it a fresh
# one, with the committed seeds as further (read-only) folders.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellmark-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$fuzz_dir/artifacts"
mkdir -p "$artifacts"
for description in "${descriptions[@]}"; do
    name=$(basename "$description" .txt)
    mapfile -t lines <"$description"
    program=${lines[0]}
    dict=${lines[1]}
    seeds=("${lines[@]:2}")
    if [[ ! -x "$program" ]]; then
        echo "test.sh: $program (fuzz target $name) was not built" >&2
        exit 1
    fi
    stage "fuzzing $name for ${fuzz_seconds} s with $fuzz_workers workers"
    found="$scratch/$name"
    mkdir -p "$found"
    log="$fuzz_dir/fuzz-$name.log"
    fuzz_status=0
    # -fork runs the workers as child processes that share one corpus and
    # all stop at the first crash.
    (cd "$fuzz_dir" && UBSAN_OPTIONS=$ubsan_options "$program" \
        -fork="$fuzz_workers" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        ${dict:+-dict="$dict"} -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
        "$found" "${seeds[@]}") >"$log" 2>&1 || fuzz_status=$?
    if ((fuzz_status != 0)); then
        tail -n 100 "$log"
        echo "test.sh: fuzz target $name failed (exit $fuzz_status); the input is in" \
            "$artifacts, the whole log in $log" >&2
        exit 1
    fi
    # The last status line: executions so far, coverage, corpus, time.
    grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || tail -n 5 "$log"
done

echo
echo "test.sh: all stages passed"
