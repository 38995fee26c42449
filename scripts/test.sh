#!/usr/bin/env bash
# The whole check: installs what is missing, builds, runs every test, runs
# the PE tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and fuzzes the PE readers and the report for about a minute. Stops at the
# first failure with a non-zero exit status.
#
# Build directories (relative to the repository unless absolute):
#   BUILD_DIR (build), ASAN_BUILD_DIR (build-asan), FUZZ_BUILD_DIR (build-fuzz).
# FUZZ_SECONDS sets the length of the fuzzing run (60).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

jobs=$(nproc)
build_dir=${BUILD_DIR:-build}
asan_dir=${ASAN_BUILD_DIR:-build-asan}
fuzz_dir=${FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${FUZZ_SECONDS:-60}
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
BUILD_DIR="$build_dir" "$repo/scripts/build.sh"

stage "tests"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --parallel "$jobs"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build ($asan_dir)"
BUILD_DIR="$asan_dir" "$repo/scripts/build.sh" \
    -DVELLMARK_SANITIZE=ON -DVELLMARK_GUI=OFF -DVELLMARK_BENCH=OFF

stage "PE tests under the sanitizers"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$asan_dir" --output-on-failure --no-tests=error --parallel "$jobs"

stage "fuzz build ($fuzz_dir)"
CC=clang CXX=clang++ BUILD_DIR="$fuzz_dir" BUILD_TARGET=vellmark-fuzz "$repo/scripts/build.sh" \
    -DCMAKE_CXX_COMPILER=clang++ -DVELLMARK_FUZZ=ON -DVELLMARK_TESTS=OFF -DVELLMARK_BENCH=OFF

stage "fuzzing for ${fuzz_seconds} s"
# The fuzzer adds what it finds to its corpus directory: give it a copy so
# the committed seeds stay as they are.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellmark-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R "$repo/fuzz/corpus" "$scratch/corpus"
artifacts="$fuzz_dir/artifacts"
mkdir -p "$artifacts"
log="$fuzz_dir/fuzz.log"
fuzz_status=0
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$fuzz_dir/fuzz/vellmark-fuzz" \
    -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$repo/fuzz/pe.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$scratch/corpus" >"$log" 2>&1 || fuzz_status=$?
if ((fuzz_status != 0)); then
    tail -n 100 "$log"
    echo "test.sh: the fuzzer failed (exit $fuzz_status); the input is in $artifacts," \
        "the whole log in $log" >&2
    exit 1
fi
grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::(number_of_executed_units|peak_rss_mb|new_units_added))' \
    "$log" || tail -n 5 "$log"

echo
echo "test.sh: all stages passed"
