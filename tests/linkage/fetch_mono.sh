#!/usr/bin/env bash
# Fetches Mono's class library assemblies from Debian, .NET PE files that
# the CLR header tests read, into DEST, listed in DEST/assemblies (see
# tests/support/fetch_debian_packages.sh): mscorlib.dll
# (libmono-corlib4.5-cil links it from the -dll package) and the small
# Mono.Posix.dll.
#
#   tests/linkage/fetch_mono.sh DEST
exec "$(dirname "$0")/../support/fetch_debian_packages.sh" "${1:?usage: fetch_mono.sh DEST}" \
    assemblies '*.dll' libmono-corlib4.5-cil libmono-corlib4.5-dll libmono-posix4.0-cil
