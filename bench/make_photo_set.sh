#!/bin/sh
# Makes the encoder's development photographs, 320 x 200 PPMs of maximum
# value 255, into DIR, from the photographs in Debian's wallpaper packages:
# mate-backgrounds' nature/ folder (twelve pictures) and the twelve
# photographs among plasma-workspace-wallpapers (its other wallpapers are
# renders). Each is scaled with a Lanczos filter to cover the screen and
# cropped to it about its centre; four more are close-ups, a 640 x 400 cut
# of the full-size picture halved, for fine texture at the screen's scale.
# Between them: sky, water, foliage, grass, flowers, night, dusk, wood,
# stone, mist and bright colours.
#
#   bench/make_photo_set.sh DIR
#
# scripts/install-deps bench installs the packages and ImageMagick. The
# convert program (or magick, or the one $CONVERT names) must be on PATH.
# The same packages always give the same pixels.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1

if [ -n "${CONVERT:-}" ]; then
    convert=$CONVERT
elif command -v magick > /dev/null 2>&1; then
    convert="magick"
else
    convert="convert"
fi

mate=/usr/share/backgrounds/mate/nature
plasma=/usr/share/wallpapers
for folder in "$mate" "$plasma/Kite"; do
    if [ ! -d "$folder" ]; then
        echo "$0: $folder is missing: run scripts/install-deps bench" >&2
        exit 1
    fi
done

mkdir -p "$dir"
fit="-filter Lanczos -resize 320x200^ -gravity center -extent 320x200 -depth 8"

# A picture of the whole wallpaper: NAME SOURCE
whole() {
    # shellcheck disable=SC2086 # $fit is a list of options
    $convert "$2" -colorspace sRGB $fit "$dir/$1.ppm"
}
# A close-up: NAME SOURCE GRAVITY, a 640 x 400 cut of the full-size picture.
close_up() {
    # shellcheck disable=SC2086
    $convert "$2" -colorspace sRGB -gravity "$3" -crop 640x400+0+0 +repage $fit "$dir/$1.ppm"
}
# The largest size of a plasma wallpaper (some come in one size only).
largest() {
    ls "$plasma/$1/contents/images/" | sort -t x -k 1,1n | tail -n 1 |
        sed "s|^|$plasma/$1/contents/images/|"
}
# mate-backgrounds: water drops, leaves, grass on a dune, flowers, a
# ladybird, a storm over a road, dandelion seeds, a board of pale wood.
for name in Aqua Blinds Dune FreshFlower Garden GreenMeadow LadyBird RainDrops Storm TwoWings \
    Wood YellowFlower; do
    whole "$(echo "$name" | tr '[:upper:]' '[:lower:]')" "$mate/$name.jpg"
done
# plasma-workspace-wallpapers: a pier and water, a grey pier in mist, cups
# from above, a lake at night, boats at sunset, an autumn leaf, a kite in a
# cloudy sky, moss with one orange sprout, a forest path, a building's
# lattice, a beach from above, a lake at dusk.
for name in BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Kite \
    OneStandsOut Path Grey Volna summer_1am; do
    whole "$(echo "$name" | tr '[:upper:]' '[:lower:]')" "$(largest "$name")"
done
# Close-ups: the wood's grain, the cups' rims, the sunset's clouds, the leaf.
close_up wood-close "$mate/Wood.jpg" center
close_up cups-close "$(largest ColorfulCups)" center
close_up glow-sky "$(largest EveningGlow)" north
close_up leaf-close "$(largest FallenLeaf)" center
