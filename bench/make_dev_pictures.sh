#!/bin/sh
# Draws the encoder's development pictures, 320 x 200 PPMs of maximum value
# 255, into DIR: ImageMagick's built-in wizard and netscape images (cropped
# to fill the screen), its plasma fractal with a fixed seed, two gradients
# drawn along and across the scan lines, and the example pictures as
# spcconv decodes them (the ST one and the STE one, each in its own reading).
#
#   bench/make_dev_pictures.sh SPCCONV DIR
#
# SPCCONV is the built program; ImageMagick's convert (or magick) must be
# on PATH, or named by $CONVERT.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 SPCCONV DIR" >&2
    exit 2
fi
spcconv=$1
dir=$2
here=$(dirname "$0")

if [ -n "${CONVERT:-}" ]; then
    convert=$CONVERT
elif command -v magick > /dev/null 2>&1; then
    convert="magick"
else
    convert="convert"
fi

mkdir -p "$dir"
fit="-filter Lanczos -resize 320x200^ -gravity center -extent 320x200"
# shellcheck disable=SC2086 # $fit is a list of options
$convert wizard: $fit -depth 8 "$dir/wizard.ppm"
# shellcheck disable=SC2086
$convert netscape: $fit -depth 8 "$dir/netscape.ppm"
$convert -size 320x200 -seed 7 plasma:fractal -depth 8 "$dir/plasma.ppm"
# Dark blue to warm sand from right to left, along every line; a cool
# purple to green from top to bottom, across the lines.
$convert -size 200x320 'gradient:#0a1040-#f0c070' -rotate 90 -depth 8 "$dir/gradient-along.ppm"
$convert -size 320x200 'gradient:#301060-#60f0a0' -depth 8 "$dir/gradient-across.ppm"
for name in sunset sunset-ste; do
    "$spcconv" --png -o "$dir/$name.png" "$here/../examples/$name.spc"
    $convert "$dir/$name.png" -depth 8 "$dir/$name.ppm"
    rm "$dir/$name.png"
done
