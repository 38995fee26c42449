#!/usr/bin/env bash
# Configures (Ninja, RelWithDebInfo unless BUILD_TYPE says otherwise) and
# builds Vellmark. BUILD_DIR picks the build directory (default build/,
# relative to the repository), BUILD_TARGET one target instead of all;
# further arguments go to the CMake configure step, e.g.
# scripts/build.sh -DVELLMARK_BENCH=OFF. JOBS sets the number of parallel
# compile jobs (default: the cores).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-build}
[[ "$build_dir" = /* ]] || build_dir="$repo/$build_dir"

cmake -S "$repo" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
