#!/usr/bin/env bash
# Whole-process wall time of spcconv against cat on the same picture, both
# writing to /dev/null, over many alternating runs; prints the median ratio.
#
#   bench/wall_time.sh [SPCCONV [PICTURE [ROUNDS]]]
#
# SPCCONV defaults to build/spcconv, PICTURE to examples/sunset.spc, ROUNDS
# to 1000. alternate_runs is looked for beside SPCCONV's build, in bench/.
# With hyperfine installed, its figures follow as a second opinion (it runs
# all of one command, then all of the other).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
picture=$(realpath "${2:-$root/examples/sunset.spc}")
rounds=${3:-1000}
alternate=${ALTERNATE_RUNS:-$(dirname "$spcconv")/bench/alternate_runs}
cat_path=$(command -v cat)

"$alternate" "$rounds" "$spcconv" "$picture" -- "$cat_path" "$picture"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 50 --runs "$rounds" --style basic \
    "$spcconv $picture" "$cat_path $picture" 2>&1 | grep -E 'Benchmark|Time|times faster'
fi
