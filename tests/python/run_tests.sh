#!/bin/sh
# Builds the Python package into a virtual environment under the build tree,
# as the README's "In Python" says (pip install --no-build-isolation in a
# venv with the system's site packages), and runs its tests there.
#
#   run_tests.sh PYTHON SOURCE_DIR WORK_DIR SPCCONV
#
# Status 77 (skipped) when PYTHON lacks what the package needs to build or
# what the tests need to run; the reason goes to standard output.
set -eu
python=$1
source=$2
mkdir -p "$3"
work=$(cd "$3" && pwd)
spcconv=$4

skip() {
  echo "skipped: $*"
  exit 77
}
[ -x "$python" ] || skip "no Python at $python"
"$python" -c 'import ensurepip, venv' 2>/dev/null || skip "Python's venv is missing (python3-venv)"
"$python" -c 'import setuptools, wheel' 2>/dev/null ||
  skip "setuptools or wheel is missing (python3-setuptools, python3-wheel)"
"$python" -c 'import sysconfig, os, sys; sys.exit(not os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' ||
  skip "Python's headers are missing (python3-dev)"
"$python" -c 'import PIL' 2>/dev/null || skip "Pillow is missing (python3-pil)"
"$python" -c 'import numpy' 2>/dev/null || skip "numpy is missing (python3-numpy)"

# A copy of the package and the library beside it, as in the project's tree,
# so that the build's own files stay in the build tree. Times are kept, so
# that an unchanged copy is not compiled again; the build's own folder,
# python/build, stays from run to run, and the rest is copied afresh, so
# that no file removed from the tree lingers.
mkdir -p "$work/tree/python"
rm -rf "$work/tree/spectrum512"
cp -pR "$source/spectrum512" "$source/LICENSE" "$work/tree/"
for part in pyproject.toml setup.py MANIFEST.in README.md extension spectrum512; do
  rm -rf "$work/tree/python/$part"
  cp -pR "$source/python/$part" "$work/tree/python/"
done

venv=$work/venv
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
SPECTRUM512_BUILD_JOBS=2 "$venv/bin/pip" install --quiet --no-build-isolation --no-index --no-deps \
  --disable-pip-version-check "$work/tree/python"

mkdir -p "$work/scratch"
cd "$work/scratch"
SPCCONV=$spcconv SPECTRUM512_EXAMPLES=$source/examples \
  exec "$venv/bin/python" "$source/tests/python/test_spectrum512.py" -v
