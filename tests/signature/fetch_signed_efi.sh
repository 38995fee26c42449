#!/usr/bin/env bash
# Fetches Debian's signed EFI images (GRUB's and fwupd's) for the signature
# tests into DEST, listed in DEST/images (see
# tests/support/fetch_debian_packages.sh).
#
#   tests/signature/fetch_signed_efi.sh DEST
exec "$(dirname "$0")/../support/fetch_debian_packages.sh" "${1:?usage: fetch_signed_efi.sh DEST}" \
    images '*.efi *.efi.signed' grub-efi-amd64-signed fwupd-amd64-signed
