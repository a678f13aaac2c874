#!/usr/bin/env bash
# Peak resident memory (GNU time's maximum RSS) and wall time of encoding
# each hostile image of make_hostile_images (headers claiming far more than
# their bytes, 400 KB of text chunks) and the largest images the program
# takes, 8,192 × 4,096 pixels: a PPM of random samples, a PNG, and an
# interlaced 16-bit RGBA PNG (made by ImageMagick's convert when it is
# installed), each encoded undithered. The hostile ones fail, as they
# should, after the figures are taken.
#
#   bench/image_memory.sh [SPCCONV [MAKE_HOSTILE_IMAGES]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
make_hostile=${2:-$(dirname "$spcconv")/bench/make_hostile_images}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make_hostile" "$work" >/dev/null
{ printf 'P6\n8192 4096\n255\n'; head -c $((8192 * 4096 * 3)) /dev/urandom; } >"$work/largest.ppm"
if command -v convert >/dev/null; then
  convert -size 8192x4096 gradient:red-blue "$work/largest.png"
  convert -size 8192x4096 gradient:red-blue -alpha on -depth 16 -interlace PNG \
    "$work/largest-interlaced-rgba16.png"
fi
for image in "$work"/*.p?m "$work"/*.png; do
  /usr/bin/time -f "$(basename "$image") ($(stat -c %s "$image") bytes): %M KiB, %e s" \
    "$spcconv" --dither none -o "$work/out.spc" "$image" 2>&1 >/dev/null | tail -1 || true
done
