#!/usr/bin/env bash
# Converts the same inputs with two spcconv binaries and compares standard
# output, standard error and exit status; a performance change must leave all
# three the same. Each input is converted as a file argument, on standard
# input, to PNG, and read as the STE scaled down. Inputs come from
# make_inputs (see bench/README.md).
#
#   bench/compare_outputs.sh BASELINE_SPCCONV NEW_SPCCONV MAKE_INPUTS EXAMPLE.spc
set -euo pipefail
if [[ $# -ne 4 ]]; then
  echo "usage: $0 BASELINE_SPCCONV NEW_SPCCONV MAKE_INPUTS EXAMPLE.spc" >&2
  exit 2
fi
baseline=$(realpath "$1") candidate=$(realpath "$2") make_inputs=$3 example=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$make_inputs" "$example" "$work/in"

# Reports carry the program's name (at the start, and in the usage line),
# which differs when the two builds are named differently: it is replaced by
# PROGRAM before comparing.
strip_name() {  # binary, error file
  local name
  name=$(basename "$1")
  sed "s/^$name: /PROGRAM: /; s/usage: $name /usage: PROGRAM /" "$2" >"$2.stripped" &&
    mv "$2.stripped" "$2"
}

run() {  # binary, mode, input, output prefix
  local status=0
  case $2 in
    file) "$1" "$3" >"$4.out" 2>"$4.err" || status=$? ;;
    stdin) "$1" <"$3" >"$4.out" 2>"$4.err" || status=$? ;;
    png) "$1" --png "$3" >"$4.out" 2>"$4.err" || status=$? ;;
    ste) "$1" --ste -s 100 "$3" >"$4.out" 2>"$4.err" || status=$? ;;
  esac
  echo "$status" >"$4.status"
  strip_name "$1" "$4.err"
}

compared=0 differing=0
for input in "$work"/in/*.spc; do
  for mode in file stdin png ste; do
    run "$baseline" "$mode" "$input" "$work/a"
    run "$candidate" "$mode" "$input" "$work/b"
    # Reports name the file; both runs read the same path, so they compare as they are.
    for part in out err status; do
      if ! cmp -s "$work/a.$part" "$work/b.$part"; then
        echo "DIFFERENT $part: $(basename "$input") ($mode)"
        differing=$((differing + 1))
      fi
    done
    compared=$((compared + 1))
  done
done
# Options and argument errors, which read no picture.
for args in "--help" "--version" "-x" "a b" "/nonexistent.spc" "-- -"; do
  for side in a b; do
    binary=$baseline
    [[ $side == b ]] && binary=$candidate
    status=0
    # shellcheck disable=SC2086
    "$binary" $args <"$example" >"$work/$side.out" 2>"$work/$side.err" || status=$?
    echo "$status" >"$work/$side.status"
    strip_name "$binary" "$work/$side.err"
  done
  for part in out err status; do
    if ! cmp -s "$work/a.$part" "$work/b.$part"; then
      echo "DIFFERENT $part: arguments '$args'"
      differing=$((differing + 1))
    fi
  done
  compared=$((compared + 1))
done
echo "$compared runs compared, $differing differences"
[[ $differing -eq 0 ]]
