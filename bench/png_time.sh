#!/usr/bin/env bash
# Whole-process wall time of `spcconv --png PICTURE > /dev/null` against the
# pipeline it replaces, `spcconv PICTURE | convert ppm:- png:- > /dev/null`,
# over alternating runs; prints the median ratio. Both go through sh, so the
# shell's start-up falls on both alike.
#
#   bench/png_time.sh [SPCCONV [PICTURE [ROUNDS]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
picture=$(realpath "${2:-$root/examples/sunset.spc}")
rounds=${3:-200}
alternate=${ALTERNATE_RUNS:-$(dirname "$spcconv")/bench/alternate_runs}
command -v convert >/dev/null || { echo "png_time.sh: ImageMagick's convert is needed" >&2; exit 1; }

# shellcheck disable=SC2016 # $0 and $1 belong to the inner shells
"$alternate" "$rounds" \
  sh -c 'exec "$0" --png "$1"' "$spcconv" "$picture" -- \
  sh -c '"$0" "$1" | convert ppm:- png:-' "$spcconv" "$picture"
