#!/usr/bin/env bash
# A batch against the README's xargs recipe, on the same pictures and the
# same cores, in alternating runs: COUNT pictures of both forms from
# make_pictures, converted to PNG. Prints each run's wall time, the median
# ratio of the recipe's time to the batch's, the median gain of -j 2 over
# -j 1, the peak resident memory of the batch at 1,000 and at COUNT
# pictures, and the bytes of the batch's PNG files against the recipe's,
# whose single conversions keep every deflate trial.
#
#   bench/batch_time.sh [SPCCONV [COUNT [ROUNDS]]]
#
# SPCCONV defaults to build/spcconv, COUNT to 10000, ROUNDS to 3. CPUS
# (default 0,1) are the cores both commands are held to with taskset.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
spcconv=$(realpath "${1:-$root/build/spcconv}")
count=${2:-10000}
rounds=${3:-3}
cpus=${CPUS:-0,1}
make_pictures=${MAKE_PICTURES:-$(dirname "$spcconv")/bench/make_pictures}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/in" "$work/out"
"$make_pictures" "$root/examples/sunset.spc" "$count" "$work/in" >/dev/null
PATH=$(dirname "$spcconv"):$PATH
export PATH

seconds() {  # the wall time of a command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
recipe() {
  find "$work/in" -type f \( -iname '*.spc' -o -iname '*.spu' \) -print0 |
    taskset -c "$cpus" xargs -0 -P "$(taskset -c "$cpus" nproc)" -n 1 sh -c '
    spcconv --strict --no-clobber -o "${1%.*}.png" -- "$1" ||
        { printf "%s: not converted\n" "$1" >&2; exit 1; }' sh
}
batch() {  # JOBS
  taskset -c "$cpus" spcconv --strict --no-clobber --png -j "$1" -r -d "$work/out" "$work/in"
}
clean() {
  find "$work/in" -name '*.png' -delete
  find "$work/out" -name '*.png' -delete
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
jobs=$(taskset -c "$cpus" nproc)

: >"$work/ratios"
: >"$work/gains"
for round in $(seq "$rounds"); do
  clean
  r=$(seconds recipe)
  b=$(seconds batch "$jobs")
  recipe_bytes=$(find "$work/in" -name '*.png' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  batch_bytes=$(find "$work/out" -name '*.png' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  clean
  one=$(seconds batch 1)
  clean
  two=$(seconds batch 2)
  printf 'round %d: recipe %.2f s, batch -j %d %.2f s; batch -j 1 %.2f s, -j 2 %.2f s\n' \
    "$round" "$r" "$jobs" "$b" "$one" "$two"
  echo "$r / $b" | bc -l >>"$work/ratios"
  echo "$one / $two" | bc -l >>"$work/gains"
done
printf 'median throughput of the batch over the recipe, %d pictures on cores %s: %.2f\n' \
  "$count" "$cpus" "$(median <"$work/ratios")"
printf 'median gain of -j 2 over -j 1: %.2f\n' "$(median <"$work/gains")"
printf 'PNG bytes: recipe (every trial) %d, batch (one quick setting) %d, a change of %+.1f %%\n' \
  "$recipe_bytes" "$batch_bytes" "$(echo "($batch_bytes - $recipe_bytes) * 100 / $recipe_bytes" | bc -l)"

peak() {  # the pictures to name: a folder
  clean
  /usr/bin/time -f '%M' taskset -c "$cpus" spcconv --png -j "$jobs" -r -d "$work/out" "$1" 2>&1 >/dev/null | tail -1
}
mkdir "$work/thousand"
# sed reads to the end, where head would leave sort a broken pipe.
find "$work/in" -type f | sort | sed -n '1,1000p' | xargs -d '\n' mv -t "$work/thousand"
small=$(peak "$work/thousand")
mv "$work/thousand"/* "$work/in"
large=$(peak "$work/in")
echo "peak RSS of the batch: 1000 pictures ${small} KiB, $count pictures ${large} KiB"
