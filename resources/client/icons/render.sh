#!/usr/bin/env bash
# Renders the program icon (vemorchat.svg) at the hicolor theme's sizes.
# Needs rsvg-convert (Debian: librsvg2-bin); run after changing the drawing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" vemorchat.svg -o "vemorchat-$size.png"
done
