#!/usr/bin/env bash
# Fetches files of Debian packages for the tests that read real files, into
# DEST: downloads the packages with apt-get download (never installs them),
# unpacks them with dpkg-deb -x under DEST/root and lists the files whose
# names match one of PATTERNS (find -name patterns, separated by spaces) in
# DEST/LIST. DEST/ready marks a finished fetch, which later runs reuse;
# when the fetch cannot be done, DEST/skip-reason says why (the tests skip
# with it) and the next run tries again. A machine without the archive
# skips those tests, it does not fail them: the exit status is 0 with the
# files there, 77 (which CTest takes as skipped) without.
#
#   tests/support/fetch_debian_packages.sh DEST LIST PATTERNS PACKAGE...
set -u

usage="usage: fetch_debian_packages.sh DEST LIST PATTERNS PACKAGE..."
dest=${1:?$usage}
list=${2:?$usage}
read -r -a patterns <<<"${3:?$usage}"
shift 3
packages=("$@")
((${#packages[@]} > 0)) || { echo "$usage" >&2; exit 2; }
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

rm -rf "$dest/debs" "$dest/root"
mkdir -p "$dest/debs" "$dest/root"
if ! (cd "$dest/debs" && apt-get download "${packages[@]}") >"$dest/download.log" 2>&1; then
    skip "apt-get download ${packages[*]} failed: $(grep -m1 '^E:' "$dest/download.log" || tail -n1 "$dest/download.log")"
fi
for deb in "$dest"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dest/root" || skip "dpkg-deb -x $deb failed"
done
names=()
for pattern in "${patterns[@]}"; do
    ((${#names[@]} > 0)) && names+=(-o)
    names+=(-name "$pattern")
done
find "$dest/root" -type f \( "${names[@]}" \) | sort >"$dest/$list"
[[ -s "$dest/$list" ]] || skip "no file named ${patterns[*]} in ${packages[*]}"
touch "$dest/ready"
