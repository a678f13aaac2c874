#!/usr/bin/env bash
# A batch to PNG against its floor (bench/batch_floor.cc), in alternating
# runs on COUNT pictures from make_pictures: the floor and `-j 1` held to
# one core, `-j 4` to four. Prints each round's wall and CPU seconds, the
# median of -j 1's wall and CPU time over the floor's, and of -j 4's CPU
# time (user and system) over -j 1's; then checks that the floor's files are
# the batch's, byte for byte.
#
#   bench/batch_floor.sh [SPCCONV [COUNT [ROUNDS]]]
#
# SPCCONV defaults to build/spcconv, COUNT to 1000, ROUNDS to 9. CORE
# (default 2) is the one core, CORES (default 2-5) the four.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
count=${2:-1000}
rounds=${3:-9}
core=${CORE:-2}
cores=${CORES:-2-5}
bench=${BENCH:-$root/build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/floor" "$work/batch"
"$bench/make_pictures" "$root/examples/sunset.spc" "$count" "$work/in" >/dev/null

timed() {  # prints "wall cpu" of the command
  /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{ print $1, $2 + $3 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/walls"
: >"$work/floor_cpus"
: >"$work/cpus"
for round in $(seq "$rounds"); do
  read -r floor_wall floor_cpu < <(timed taskset -c "$core" "$bench/batch_floor" "$work/in" "$work/floor")
  read -r one_wall one_cpu < <(timed taskset -c "$core" "$spcconv" --png -j 1 -r -d "$work/batch" "$work/in")
  read -r four_wall four_cpu < <(timed taskset -c "$cores" "$spcconv" --png -j 4 -r -d "$work/batch" "$work/in")
  printf 'round %d: floor %s s (CPU %s), -j 1 %s s (CPU %s), -j 4 %s s (CPU %s)\n' "$round" \
    "$floor_wall" "$floor_cpu" "$one_wall" "$one_cpu" "$four_wall" "$four_cpu"
  echo "$one_wall / $floor_wall" | bc -l >>"$work/walls"
  echo "$one_cpu / $floor_cpu" | bc -l >>"$work/floor_cpus"
  echo "$four_cpu / $one_cpu" | bc -l >>"$work/cpus"
done
printf 'median -j 1 wall time over the floor'"'"'s, %d pictures: %.3f\n' "$count" "$(median <"$work/walls")"
printf 'median -j 1 CPU time over the floor'"'"'s: %.3f\n' "$(median <"$work/floor_cpus")"
printf 'median -j 4 CPU time over -j 1'"'"'s: %.3f\n' "$(median <"$work/cpus")"
diff -r "$work/floor" "$work/batch" >/dev/null && echo "the floor's files are the batch's" ||
  { echo "the floor's files differ from the batch's" >&2; exit 1; }
