#!/usr/bin/env bash
# Peak resident memory (maximum RSS from /usr/bin/time -v) of a typical
# conversion, against 100 MB on standard input behind a header that claims
# the largest bitmap. The unpacker keeps only a fixed buffer of input and the
# screen tables, so both should be the same.
#
#   bench/peak_memory.sh [SPCCONV [PICTURE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
picture=$(realpath "${2:-$root/examples/sunset.spc}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak_kib() {  # the command's input on standard input
  /usr/bin/time -v "$spcconv" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

# Peak RSS moves by a few pages from run to run: five runs of each, in turn.
typical=() huge=()
for _ in 1 2 3 4 5; do
  typical+=("$(peak_kib <"$picture")")
  huge+=("$({ printf '\x53\x50\x00\x00\x7f\xff\xff\xff\x00\x00\x00\x00'
    head -c 100000000 /dev/zero | tr '\0' '\125'; } | peak_kib)")
done
echo "peak RSS (KiB, 5 runs), $(basename "$picture") on standard input:         ${typical[*]}"
echo "peak RSS (KiB, 5 runs), huge bitmap_size + 100 MB on standard input: ${huge[*]}"
