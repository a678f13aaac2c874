#!/bin/sh
# Builds the web edition for the web tests: build_site.sh SOURCE OUT.
# Exits 77 (skipped) without emscripten.
set -eu
source_dir=$1
out=$2
if ! command -v emcc >/dev/null 2>&1; then
  echo "skipped: emcc is not installed (scripts/install-deps web)"
  exit 77
fi
rm -rf "$out"
exec "$source_dir/scripts/build-web" "$out"
