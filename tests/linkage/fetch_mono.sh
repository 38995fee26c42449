#!/usr/bin/env bash
# Fetches Mono's class library assemblies from Debian, .NET PE files that
# the CLR header tests read, into DEST: downloads the packages with apt-get
# download (never installs them), unpacks them with dpkg-deb -x under
# DEST/root and lists the assemblies in DEST/assemblies. DEST/ready marks a
# finished fetch, which later runs reuse; when the fetch cannot be done,
# DEST/skip-reason says why (the tests skip with it) and the next run tries
# again. The exit status is 0 with the assemblies there, 77 (which CTest
# takes as skipped) without.
#
#   tests/linkage/fetch_mono.sh DEST
set -u

dest=${1:?usage: fetch_mono.sh DEST}
mkdir -p "$dest" || exit 77
# The test processes that find nothing fetched run this too: one at a time.
exec 9>"$dest/.lock"
flock 9

if [[ -f "$dest/ready" ]]; then
    exit 0
fi

skip() {
    echo "$*" >"$dest/skip-reason"
    echo "skipped: $*"
    exit 77
}

rm -f "$dest/skip-reason"
for tool in apt-get dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done

# mscorlib.dll (libmono-corlib4.5-cil links it from the -dll package) and
# the small Mono.Posix.dll.
packages=(libmono-corlib4.5-cil libmono-corlib4.5-dll libmono-posix4.0-cil)
rm -rf "$dest/debs" "$dest/root"
mkdir -p "$dest/debs" "$dest/root"
if ! (cd "$dest/debs" && apt-get download "${packages[@]}") >"$dest/download.log" 2>&1; then
    skip "apt-get download ${packages[*]} failed: $(grep -m1 '^E:' "$dest/download.log" || tail -n1 "$dest/download.log")"
fi
for deb in "$dest"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dest/root" || skip "dpkg-deb -x $deb failed"
done
find "$dest/root" -type f -name '*.dll' | sort >"$dest/assemblies"
[[ -s "$dest/assemblies" ]] || skip "no *.dll assembly in ${packages[*]}"
touch "$dest/ready"
