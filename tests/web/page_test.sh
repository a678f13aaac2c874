#!/bin/sh
# page_test.sh SITE SPCCONV EXAMPLES WORK: the page in headless Chromium
# through selenium, with Debian's Python, which has python3-selenium. Exits
# 77 (skipped) where a tool is absent.
set -eu
site=$1
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if [ ! -f "$site/spectrum512.wasm" ]; then
  echo "skipped: the site was not built (no emcc)"
  exit 77
fi
for tool in chromium chromedriver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps web)"
    exit 77
  fi
done
if ! "$python" -c 'import selenium' 2>/dev/null; then
  echo "skipped: Python's selenium is not installed (scripts/install-deps web)"
  exit 77
fi
exec "$python" "$(dirname "$0")/page_test.py" "$@"
