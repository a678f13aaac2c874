#!/usr/bin/env bash
# Instruction counts under callgrind, which repeat exactly from run to run:
# spcconv against cat on the same picture, and the 12-byte worst-case header
# (bitmap_size 0x7FFFFFFF, nothing after it) against the picture.
#
#   bench/instructions.sh [SPCCONV [PICTURE]]
#
# SPCCONV defaults to build/spcconv, PICTURE to examples/sunset.spc. With
# PROFILE=1 the per-function profile of spcconv on the picture follows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
picture=$(realpath "${2:-$root/examples/sunset.spc}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '\x53\x50\x00\x00\x7f\xff\xff\xff\x00\x00\x00\x00' >"$work/worst-case.spc"

# Prints the number of instructions that the command executed.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/valgrind.log" || true
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.log"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

picture_count=$(instructions "$spcconv" "$picture")
cp "$work/callgrind.out" "$work/picture.callgrind"
cat_count=$(instructions cat "$picture")
worst_count=$(instructions "$spcconv" "$work/worst-case.spc")

printf '%-34s %12s instructions\n' "spcconv $(basename "$picture")" "$picture_count"
printf '%-34s %12s instructions\n' "cat $(basename "$picture")" "$cat_count"
printf '%-34s %12s instructions\n' "spcconv worst-case header" "$worst_count"
echo "spcconv / cat, same picture:        $(ratio "$picture_count" "$cat_count")"
echo "worst-case header / picture:        $(ratio "$worst_count" "$picture_count")"
if [[ ${PROFILE:-0} == 1 ]]; then
  callgrind_annotate "$work/picture.callgrind" | sed -n '/^Ir/,$p' | head -25
fi
