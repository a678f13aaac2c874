#!/bin/sh
# module_test.sh SITE SPCCONV EXAMPLES WORK: the module in Node. Exits 77
# (skipped) without Node 18 or later, or without the site.
set -eu
site=$1
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed"
  exit 77
fi
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
  echo "skipped: node $(node --version) is older than 18"
  exit 77
fi
if [ ! -f "$site/spectrum512.wasm" ]; then
  echo "skipped: the site was not built (no emcc)"
  exit 77
fi
exec node "$(dirname "$0")/module_test.mjs" "$@"
