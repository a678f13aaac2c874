#!/bin/sh
# The wheel route, for CI: `pip wheel --no-build-isolation` makes a wheel of
# the package from the project's tree, and another from its source
# distribution away from the tree (the sdist carries the library's sources);
# each installs into a plain virtual environment, without the system's site
# packages, with --no-index, and decodes and encodes there as the program
# does.
#
#   wheel_check.sh SOURCE_DIR WORK_DIR SPCCONV [PYTHON]
set -eu
source=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
spcconv=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
python=${4:-/usr/bin/python3}

rm -rf "$work/tree" "$work/wheels" "$work/sdist" "$work/unpacked" "$work/plain"
mkdir -p "$work/tree/python" "$work/unpacked"
cp -pR "$source/spectrum512" "$source/LICENSE" "$work/tree/"
for part in pyproject.toml setup.py MANIFEST.in README.md extension spectrum512; do
  cp -pR "$source/python/$part" "$work/tree/python/"
done

pip_wheel() {
  (cd "$1" && SPECTRUM512_BUILD_JOBS=2 "$python" -m pip wheel --quiet --no-build-isolation \
    --no-index --no-deps --disable-pip-version-check -w "$2" .)
}
echo "wheel_check: a wheel from the tree"
pip_wheel "$work/tree/python" "$work/wheels/tree"
echo "wheel_check: a source distribution, and a wheel from it"
(cd "$work/tree/python" && "$python" setup.py --quiet sdist --dist-dir "$work/sdist")
tar -xzf "$work/sdist"/spectrum512-*.tar.gz -C "$work/unpacked"
pip_wheel "$work/unpacked"/spectrum512-* "$work/wheels/sdist"

"$spcconv" --png -o "$work/sunset.png" "$source/examples/sunset.spc"
"$spcconv" -o "$work/expected.spc" "$work/sunset.png"
for from in tree sdist; do
  echo "wheel_check: the wheel from the $from in a plain virtual environment"
  rm -rf "$work/plain"
  "$python" -m venv "$work/plain"
  "$work/plain/bin/pip" install --quiet --no-index --no-deps --disable-pip-version-check \
    "$work/wheels/$from"/spectrum512-*.whl
  (cd "$work" && "$work/plain/bin/python" - "$source/examples/sunset.spc" "$work/expected.spc" \
    "$("$spcconv" --version | sed -n '1s/.* //p')" <<'PYTHON'
import importlib.util
import sys

import spectrum512

picture_path, expected_path, version = sys.argv[1:]
assert importlib.util.find_spec("PIL") is None, "the plain environment sees Pillow"
assert spectrum512.__version__ == version, (spectrum512.__version__, version)
with open(picture_path, "rb") as f:
    data = f.read()
picture = spectrum512.decode(data)
assert (picture.form, picture.reading, picture.warning) == ("compressed", "st", None)
view = memoryview(picture)
assert view.shape == (200, 320, 3) and view.readonly
assert spectrum512.identify(data) == "compressed"
with open(expected_path, "rb") as f:
    assert spectrum512.encode(view) == f.read(), "encoded bytes differ from the program's"
print("wheel_check: decoded and encoded as the program does,", spectrum512.__file__)
PYTHON
  )
done
echo "wheel_check: passed"
