#!/usr/bin/env bash
# Installs what building and running the programs needs (setup.sh --run),
# builds the programs only (no tests, no benchmarks) and opens the main
# window on FILE (default: samples/hello.exe).
#
#   scripts/run.sh [FILE]
#
# Without a display ($DISPLAY and $WAYLAND_DISPLAY both unset) the window
# runs under a virtual X server instead: once it is up, a screenshot of the
# screen is saved (SCREENSHOT, default build/screenshot.png) and the program
# is stopped again. BUILD_DIR picks the build directory as for build.sh;
# XVFB_SERVERNUM the first display number xvfb-run tries (99).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-build}
[[ "$build_dir" = /* ]] || build_dir="$repo/$build_dir"
export BUILD_DIR="$build_dir"

if (($# > 1)); then
    echo "usage: scripts/run.sh [FILE]" >&2
    exit 2
fi
target=${1:-$repo/samples/hello.exe}

"$repo/scripts/setup.sh" --run
# The options are given every time: a build directory that test.sh
# configured with the tests builds only the programs here again.
"$repo/scripts/build.sh" -DVELLMARK_TESTS=OFF -DVELLMARK_BENCH=OFF

exe="$build_dir/app/vellmark"
if [[ ! -x "$exe" ]]; then
    exe=$(find "$build_dir" -type f -name vellmark -perm -u+x -print -quit)
fi
if [[ -z "$exe" || ! -x "$exe" ]]; then
    echo "run: no vellmark program found under $build_dir" >&2
    exit 1
fi

# The window takes its target from the command line as it stands, so the
# path goes over as one argument, unchanged.
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$exe" "$target"
fi

shot=${SCREENSHOT:-$build_dir/screenshot.png}
[[ "$shot" = /* ]] || shot="$PWD/$shot"
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
echo "run: no display (\$DISPLAY and \$WAYLAND_DISPLAY are unset);" \
    "running the window under a virtual X server (xvfb-run)"

# Runs inside xvfb-run: starts the program, waits until one of its windows is
# mapped, lets it paint, saves the screen and stops the program.
inner='
exe=$1 target=$2 shot=$3
QT_QPA_PLATFORM=xcb "$exe" "$target" &
pid=$!
up=
for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "run: vellmark ended before its window came up" >&2
        wait "$pid" || true
        exit 1
    fi
    # Top-level windows of the program carry its class; hidden ones are
    # listed too, so ask each for its map state.
    for id in $(xwininfo -root -children 2>/dev/null | awk "/\"vellmark\"/ {print \$1}"); do
        if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
            up=$id
            break
        fi
    done
    [[ -n "$up" ]] && break
    sleep 0.2
done
status=0
if [[ -n "$up" ]]; then
    sleep 1 # the first paint follows the map
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot" || status=1
else
    echo "run: the window did not come up within 30 s" >&2
    status=1
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
exit $status
'
xvfb-run -a -n "${XVFB_SERVERNUM:-99}" -s "-screen 0 1280x800x24" bash -c "$inner" run "$exe" "$target" "$shot"
echo "run: screenshot saved to $shot"
