#!/usr/bin/env bash
# Renders the icon's PNG sizes from vellmark.svg (rsvg-convert, from
# librsvg2-bin). The PNGs are committed; run this after changing the SVG.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for size in 16 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --output "$here/vellmark-$size.png" \
        "$here/vellmark.svg"
done
