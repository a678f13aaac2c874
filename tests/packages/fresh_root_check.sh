#!/usr/bin/env bash
# Builds the Debian packages, installs them with apt into a fresh Debian 12
# root as a user's machine would have them, and checks them there with the
# programs that use them: the program converts; both manual pages show; a C
# program builds from pkg-config's flags alone and runs with no setting;
# file(1) names a picture with the installed magic; GdkPixbuf and both Qts
# read both forms without a word on standard error. Then apt purges them,
# and the root must hold what it held before: no file of theirs left, no
# other package's file changed (dpkg --verify), its caches as they were.
#
#   fresh_root_check.sh BUILD_DIR SOURCE_DIR QT5_READER QT6_READER C_EXAMPLE
#
# The readers are the build's Qt 5 and Qt 6 reader tests and C_EXAMPLE the
# build's C example, whose images the installed ones must match. It runs only
# when SPCCONV_PACKAGE_TEST=1 (the CMake option SPCCONV_PACKAGE_TEST sets
# it), as root, with debootstrap, bubblewrap and Debian's packaging tools,
# and the network to Debian's mirror: it takes minutes. It ends with status
# 77 (skipped), saying why, where it cannot run.
#
# The fresh root comes from debootstrap once per build tree: the root with
# the checks' own tools is kept as a tarball in BUILD_DIR/packages, and each
# run unpacks a new copy of it.
set -euo pipefail

if [ "$#" -ne 5 ]; then
  echo "usage: fresh_root_check.sh BUILD_DIR SOURCE_DIR QT5_READER QT6_READER C_EXAMPLE" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
qt5_reader=$3
qt6_reader=$4
c_example=$5

skip() {
  echo "package check: skipped: $*"
  exit 77
}
fail() {
  echo "package check: $*" >&2
  exit 1
}
say() { echo "package check: $*"; }

[ "${SPCCONV_PACKAGE_TEST:-}" = 1 ] ||
  skip "it builds and installs the packages into a fresh Debian root, which takes minutes; configure with -DSPCCONV_PACKAGE_TEST=ON (as .ci/run does) to run it"
[ "$(id -u)" -eq 0 ] || skip "debootstrap and the fresh root need root"
for tool in debootstrap bwrap dpkg-buildpackage lintian; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/install-deps packages)"
done
for file in "$qt5_reader" "$qt6_reader" "$c_example"; do
  [ -x "$file" ] || fail "no program at $file"
done

state=$build/packages
mkdir -p "$state"
work=$(mktemp -d "$state/run.XXXXXX")
# The root is an ordinary folder: bubblewrap's mounts end with its process,
# so nothing of the host is mounted inside it when it goes.
trap 'rm -rf --one-file-system -- "$work"' EXIT
trap 'exit 1' HUP INT TERM
root=$work/root

# --- The packages, as scripts/build-packages makes them (lintian included).
debs=$state/debs
rm -rf -- "$debs"
"$source_dir/scripts/build-packages" "$debs" >"$work/build-packages.log" 2>&1 || {
  cat "$work/build-packages.log" >&2
  fail "scripts/build-packages failed"
}
# The packages by name, without their debugging symbols' packages.
packages=()
for deb in "$debs"/*.deb; do
  name=$(basename "$deb")
  name=${name%%_*}
  case $name in *-dbgsym) continue ;; esac
  packages+=("$name")
done
[ "${#packages[@]}" -eq 7 ] || fail "scripts/build-packages made ${#packages[@]} packages: ${packages[*]}"
say "built ${packages[*]}"

# --- A fresh Debian 12 root with the checks' tools: a C compiler and
# pkg-config, man, file, GdkPixbuf for Python, and Qt 5's and Qt 6's
# libraries for the build's reader tests. Made once, then unpacked anew.
tools="man-db gcc libc6-dev pkgconf file python3-gi gir1.2-gdkpixbuf-2.0 libqt5gui5 libqt6gui6"
base=$state/bookworm-$(echo "$tools" | md5sum | cut -c1-8).tar
# Debian's mirror as this machine's apt knows it; debootstrap's own when
# none is named.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -v security | head -n 1 || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' \
  /etc/apt/sources.list 2>/dev/null || true)

inside() {
  # The root's own programs, as root, with nothing of the caller's
  # environment; the network is the host's, /dev and /proc the root's own.
  bwrap --bind "$root" / --dev /dev --proc /proc --tmpfs /run --die-with-parent \
    --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /root --setenv LANG C.UTF-8 \
    --setenv DEBIAN_FRONTEND noninteractive --unsetenv LD_PRELOAD --unsetenv ASAN_OPTIONS \
    /usr/bin/env -u QT_PLUGIN_PATH -u GDK_PIXBUF_MODULE_FILE -u XDG_DATA_DIRS -u PKG_CONFIG_PATH \
    -u LD_LIBRARY_PATH -u QT_QPA_PLATFORM "$@"
}
apt_inside() {
  inside apt-get -y -q -o DPkg::Lock::Timeout=900 --no-install-recommends "$@" \
    >>"$work/apt.log" 2>&1 || {
    tail -n 40 "$work/apt.log" >&2
    fail "apt-get $* failed in the fresh root"
  }
}

if [ ! -f "$base" ]; then
  say "making a fresh Debian 12 root with debootstrap (once per build tree)"
  mkdir "$root"
  # shellcheck disable=SC2086 # no mirror means debootstrap's own
  debootstrap --variant=minbase bookworm "$root" $mirror >"$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log" >&2
    fail "debootstrap failed"
  }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  apt_inside update
  # shellcheck disable=SC2086 # the tools are split into names on purpose
  apt_inside install $tools
  apt_inside clean
  tar -C "$root" --numeric-owner -cf "$base.new" .
  mv -- "$base.new" "$base"
  rm -rf --one-file-system -- "$root"
fi
mkdir "$root"
tar -C "$root" --numeric-owner -xf "$base"

# What the root holds, file by file with its contents' checksum, outside
# the package manager's own records, caches and logs.
snapshot() {
  (cd "$root" && find etc usr var opt srv \
    \( -path var/lib/dpkg -o -path var/lib/apt -o -path var/cache -o -path var/log \) -prune -o \
    \( -type f -o -type l \) -print0 | sort -z | xargs -0 sha256sum -- 2>/dev/null || true) |
    sed 's|^\([0-9a-f]*\)  |\1 |'
}
snapshot >"$work/before"
inside dpkg --verify >"$work/verify-before" 2>&1 || true

# --- Installed with apt, which fetches what they need from the mirror.
mkdir "$root/tmp/debs"
for package in "${packages[@]}"; do
  cp -- "$debs/${package}"_*.deb "$root/tmp/debs/"
done
apt_inside update
deb_paths=()
for deb in "$root"/tmp/debs/*.deb; do
  deb_paths+=("/tmp/debs/$(basename "$deb")")
done
apt_inside install "${deb_paths[@]}"
say "apt installed them into a fresh Debian 12 root"

check=$root/tmp/check
mkdir "$check"
for picture in sunset.spc sunset-ste.spc sunset.spu; do
  cp -- "$source_dir/examples/$picture" "$check/"
  "$build/spcconv" --png -o "$check/$picture.expected.png" "$source_dir/examples/$picture"
  "$c_example" "$source_dir/examples/$picture" >"$check/$picture.expected.ppm"
done
cp -- "$source_dir/examples/picture_to_ppm.c" "$qt5_reader" "$qt6_reader" "$check/"
mkdir "$check/examples"
cp -- "$check"/sunset.spc "$check"/sunset-ste.spc "$check"/sunset.spu "$check/examples/"

# Runs a command in the root; it must succeed and say nothing on standard
# error. Its standard output is left in $work/out.
quietly() {
  local what=$1
  shift
  if ! inside "$@" >"$work/out" 2>"$work/err"; then
    cat "$work/out" "$work/err" >&2
    fail "$what failed"
  fi
  if [ -s "$work/err" ]; then
    cat "$work/err" >&2
    fail "$what wrote to standard error"
  fi
}

# The program, against the build's own.
for picture in sunset.spc sunset-ste.spc sunset.spu; do
  quietly "spcconv on $picture" spcconv --png -o "/tmp/check/$picture.png" "/tmp/check/$picture"
  cmp -s "$check/$picture.png" "$check/$picture.expected.png" ||
    fail "the installed spcconv writes another PNG for $picture than the build's"
done
quietly "spcconv --version" spcconv --version
say "spcconv converts both forms as the build's does: $(head -n 1 "$work/out")"

# Both manual pages, as man shows them in a terminal of 80 columns. troff's
# warnings about where it could not break a line are shown, not failed:
# they depend on the terminal's width, and man_page_check.sh checks the
# pages themselves.
for page in "1 spcconv spcconv" "3 spectrum512 spectrum512_decode"; do
  read -r section name word <<<"$page"
  inside env MANWIDTH=80 man -P cat "$section" "$name" >"$work/out" 2>"$work/err" ||
    fail "man $section $name failed: $(cat "$work/err")"
  grep -q "$word" "$work/out" || fail "man $section $name does not show $word"
  if grep -v '^troff: .*warning.*\(break\|adjust\) line' "$work/err" | grep -q .; then
    fail "man $section $name says: $(cat "$work/err")"
  fi
  sed "s/^/package check: man $section $name: /" "$work/err"
done
say "man spcconv and man 3 spectrum512 show"

# A C program built with pkg-config's flags alone, run with no setting.
quietly "pkg-config" sh -c 'pkg-config --cflags --libs spectrum512'
flags=$(cat "$work/out")
quietly "building the C example" sh -c "cc -std=c99 -Wall -Wextra -Werror -o /tmp/check/picture_to_ppm \
  /tmp/check/picture_to_ppm.c $flags"
for picture in sunset.spc sunset-ste.spc sunset.spu; do
  quietly "the C example on $picture" sh -c "/tmp/check/picture_to_ppm /tmp/check/$picture > /tmp/check/$picture.ppm"
  cmp -s "$check/$picture.ppm" "$check/$picture.expected.ppm" ||
    fail "the C example built against the packages writes another image for $picture"
done
say "a C program builds with 'cc prog.c $flags' and runs with no setting"

# file(1) with the installed magic.
quietly "file -m" file -b -m /usr/share/spcconv/spcconv.magic /tmp/check/sunset.spc
[ "$(cat "$work/out")" = "Atari ST Spectrum 512 picture, compressed" ] ||
  fail "file -m with the installed magic calls sunset.spc '$(cat "$work/out")'"
say "file -m /usr/share/spcconv/spcconv.magic names a compressed picture"

# GdkPixbuf, as Python's programs use it: both forms read through the
# installed loader, found by gdk-pixbuf's own cache (which the package's
# trigger updated), with the image spcconv writes.
cat >"$check/pixbuf.py" <<'PYTHON'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

def pixels(pixbuf):
    pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    return pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_pixels()

for path in sys.argv[1:]:
    read = GdkPixbuf.Pixbuf.new_from_file(path)
    expected = GdkPixbuf.Pixbuf.new_from_file(path + ".expected.png")
    if pixels(read) != pixels(expected):
        sys.exit(f"GdkPixbuf reads {path} other than spcconv --png writes it")
    print(GdkPixbuf.Pixbuf.get_file_info(path)[0].get_name(), path)
PYTHON
quietly "GdkPixbuf" python3 /tmp/check/pixbuf.py /tmp/check/sunset.spc /tmp/check/sunset-ste.spc \
  /tmp/check/sunset.spu
[ "$(awk '{print $1}' "$work/out" | sort -u)" = spectrum512 ] ||
  fail "GdkPixbuf read the pictures through another loader: $(cat "$work/out")"
say "GdkPixbuf reads both forms through the installed loader, with no warning"

# Both Qts, through the plug-ins in their own folders, with no
# QT_PLUGIN_PATH: the build's reader tests, run against the installed
# program and plug-ins.
for reader in "$qt5_reader" "$qt6_reader"; do
  name=$(basename "$reader")
  quietly "$name" "/tmp/check/$name" /usr/bin/spcconv /tmp/check/examples
done
say "Qt 5 and Qt 6 read both forms through the installed plug-ins, with no warning"

# --- Purged: nothing of theirs left, nothing else changed.
files=$work/their-files
for package in "${packages[@]}"; do
  inside dpkg-query -L "$package" >>"$files"
done
rm -rf --one-file-system -- "$check" "$root/tmp/debs"
apt_inside purge "${packages[@]}"
apt_inside autoremove --purge
while read -r path; do
  if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then
    fail "apt-get purge left $path behind"
  fi
done <"$files"
inside dpkg --verify >"$work/verify-after" 2>&1 || true
if ! cmp -s "$work/verify-before" "$work/verify-after"; then
  diff "$work/verify-before" "$work/verify-after" >&2 || true
  fail "dpkg --verify finds other packages' files changed"
fi
snapshot >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
  diff "$work/before" "$work/after" | head -n 40 >&2 || true
  fail "the root after apt-get purge differs from the root before the install"
fi
say "apt-get purge leaves no file of theirs, and the root as it was (dpkg --verify too)"
