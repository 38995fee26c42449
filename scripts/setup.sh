#!/usr/bin/env bash
# Installs the Debian packages Vellmark needs. Safe to run again: it asks
# dpkg what is there and only touches apt when something is missing.
#
#   scripts/setup.sh --run   what building and running the programs needs
#   scripts/setup.sh         that, and what testing, fuzzing and
#                            benchmarking add
set -euo pipefail

# Building and running the programs (scripts/run.sh installs only these).
RUN_PACKAGES=(
    build-essential      # g++, make
    cmake
    ninja-build
    qt6-base-dev         # Qt 6 Core, Gui, Widgets
    libicu-dev           # ICU's GBK converter, which make_gbk_tables asks for the GBK tables
    qt6-qpa-plugins      # the xcb and offscreen platforms the windows run on
    libdbus-1-dev        # libdbus, which the start-up's session bus check connects with
    pkg-config           # finds libdbus for CMake
    libssl-dev           # OpenSSL's libcrypto: the Authenticode signatures, MD5, SHA-1 and SHA-256
    libgl-dev            # Qt6Gui's CMake package looks for OpenGL
    fonts-wqy-microhei   # a font with the Chinese captions
    qt6-translations-l10n # Qt's own texts (context menus, file dialogs) in Chinese
    xvfb                 # the run command's virtual display when there is none
    xauth                # xvfb-run hands the virtual display its cookie with it
    x11-utils            # xwininfo: the run command waits for the window to map
    x11-apps             # xwd: the run command's screenshot under Xvfb
    netpbm               # xwdtopnm and pnmtopng: that screenshot as a PNG
)

# What testing, fuzzing and benchmarking add (scripts/test.sh installs
# both sets).
TEST_PACKAGES=(
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libfontconfig-dev    # fontconfig, for the test library that finishes it at exit
    dbus-daemon          # a real session bus for the start-up's bus check
    clang                # the libFuzzer build
    libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes for clang
    python3-pefile       # independent PE parser the tests cross-check against
    pev                  # readpe, the benchmark's point of comparison
    osslsigncode         # signs images for the signature tests and verifies them as a cross-check
    libwine              # its Windows DLLs: the real PE files of the many-files benchmark
    wine64               # runs the edited PE32+ samples: an edit must leave a program that still runs
    gcc-mingw-w64-i686   # rebuilding samples/*.exe; the tests use the committed ones
    gcc-mingw-w64-x86-64 # rebuilding the PE32+ samples; its runtime DLLs are PE32+ files the tests check
    lld                  # rebuilding samples/delayload*.exe: the linker that writes a delay import directory
    llvm                 # llvm-dlltool: the import libraries lld delay-loads from
    imagemagick          # comparing screenshots
    desktop-file-utils   # desktop-file-validate and update-desktop-database
    libglib2.0-bin       # gio launch: the tests start desktop entries as a file manager does
    librsvg2-bin         # rsvg-convert, for packaging/icons/render.sh
    man-db               # man, which the install test renders the manual pages with
    file                 # cpack's dpkg-shlibdeps step finds the programs with it
    lintian              # the install test checks the Debian package with it
    jq                   # the install test runs the manual page's jq example
    appstream            # appstreamcli: the install test validates the metainfo file
    xdg-utils            # xdg-mime and xdg-open: the install test opens a PE file
)

case "${1:-}" in
--run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
"") PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
*)
    echo "usage: scripts/setup.sh [--run]" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "setup: all ${#PACKAGES[@]} packages are installed"
    exit 0
fi

if ((EUID == 0)); then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
else
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run this script as root, or install sudo" >&2
    exit 1
fi

# Another apt run (an unattended upgrade, a second setup) may hold the lock:
# wait for it rather than fail.
apt_opts=(-o DPkg::Lock::Timeout=600)

# apt-get update takes the lists lock, which Lock::Timeout does not cover on
# every apt version, so it is retried by hand.
retry() {
    local attempt
    for attempt in 1 2; do
        if "$@"; then
            return 0
        fi
        echo "setup: '$*' failed (attempt $attempt), retrying in 10 s" >&2
        sleep 10
    done
    "$@"
}

echo "setup: installing ${missing[*]}"
retry "${as_root[@]}" apt-get "${apt_opts[@]}" update
retry "${as_root[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"
