#!/bin/sh
# Checks that a manual page formats with the man macros and draws no warning.
#
#   man_page_check.sh PAGE
#
# Exit status: 0 when the page is clean, 1 when it draws a warning or fails,
# 77 (skipped) when groff is not installed.
set -u

if [ "$#" -ne 1 ]; then
  echo "usage: man_page_check.sh PAGE" >&2
  exit 1
fi
page=$1

if ! command -v groff >/dev/null 2>&1; then
  echo "skipped: groff is not installed, so '$page' cannot be checked" >&2
  exit 77
fi
if [ ! -r "$page" ]; then
  echo "cannot read '$page'" >&2
  exit 1
fi

# -ww turns on every warning; -z formats without writing the result.
report=$(groff -man -ww -z -- "$page" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
  printf "groff -man -ww -z '%s' exited with %s and printed:\n%s\n" "$page" "$status" "$report" >&2
  exit 1
fi
echo "'$page' formats without warnings"
