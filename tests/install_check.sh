#!/bin/sh
# Installs a build into a fresh folder and checks that the program, its
# manual page, licence and desktop files arrive where the install rules put
# them.
#
#   install_check.sh BUILD_DIR
set -u

if [ "$#" -ne 1 ]; then
  echo "usage: install_check.sh BUILD_DIR" >&2
  exit 1
fi
build=$1

prefix=$(mktemp -d) || exit 1
trap 'rm -rf -- "$prefix"' EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "install check: $*" >&2
  exit 1
}

# A DESTDIR from the environment would move the files out of the prefix.
unset DESTDIR
log=$(cmake --install "$build" --prefix "$prefix" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "cmake --install failed with status $status:
$log"

program=$prefix/bin/spcconv
page=$prefix/share/man/man1/spcconv.1

[ -x "$program" ] || fail "no executable program at bin/spcconv"
version=$("$program" --version) || fail "bin/spcconv --version failed"
case $version in
  "spcconv "[0-9]*) ;;
  *) fail "bin/spcconv --version printed '$version'" ;;
esac
[ -f "$page" ] || fail "no manual page at share/man/man1/spcconv.1"
[ -s "$page" ] || fail "the manual page share/man/man1/spcconv.1 is empty"
for file in share/doc/spcconv/LICENSE share/mime/packages/spcconv.xml \
  share/thumbnailers/spcconv.thumbnailer share/spcconv/spcconv.magic \
  share/bash-completion/completions/spcconv share/zsh/site-functions/_spcconv; do
  [ -s "$prefix/$file" ] || fail "no $file"
done

echo "installed $(echo "$version" | head -n 1) with its manual page, licence and desktop files"
