#!/bin/sh
# Installs a build into a fresh folder and checks that the program, its
# manual page, licence and desktop files arrive where the install rules put
# them, and that the library is what a C program needs: its header, a shared
# library with a SONAME that shows only its own symbols and touches no
# process state, a static archive, and a pkg-config file that builds the C
# example against them.
#
#   install_check.sh BUILD_DIR SOURCE_DIR [EXTRA_CFLAGS]
#
# EXTRA_CFLAGS are for a library built with the sanitizers, whose runtime
# the example must link too.
set -u

if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
  echo "usage: install_check.sh BUILD_DIR SOURCE_DIR [EXTRA_CFLAGS]" >&2
  exit 1
fi
build=$1
source=$2
extra=${3:-}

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

# The library, wherever GNUInstallDirs put it under the prefix.
pc=$(find "$prefix" -name spectrum512.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || fail "no pkgconfig/spectrum512.pc"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$prefix/include/spectrum512.h" ] || fail "no include/spectrum512.h"
shared=$libdir/libspectrum512.so.1
[ -f "$shared" ] || fail "no libspectrum512.so.1 beside the .pc file"
[ -f "$libdir/libspectrum512.a" ] || fail "no libspectrum512.a"
soname=$(readelf -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libspectrum512.so.1 ] || fail "the SONAME is '$soname'"
needed=$(readelf -d "$shared" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case " $needed" in
  *" libpng"* | *" libz."*) fail "the library needs $needed" ;;
esac
foreign=$(nm -D --defined-only "$shared" | awk '$3 != "" && $3 !~ /^spectrum512_/ && $2 != "A" {print $3}')
[ -z "$foreign" ] || fail "the library exports more than its interface: $foreign"
# The static archive defines no name of its own outside the C interface and
# the library's namespace: a program with a decode of its own links it and
# keeps its own. Instances of the standard library's templates are its own,
# and so is clang's __clang_call_terminate, a helper it emits (weak, and the
# same in every object) where a noexcept function can throw.
strays=$(nm -g --defined-only "$libdir/libspectrum512.a" | awk 'NF >= 3 {print $3}' | sort -u |
  grep -Ev '^(spectrum512_|_ZN[KVRO]*11spectrum512|_ZT[VIS]N11spectrum512|_ZGVZ?N11spectrum512|_ZN[KVRO]*St|_ZSt|_ZN[KVRO]*9__gnu_cxx|DW\.ref\.|__clang_call_terminate$)')
[ -z "$strays" ] || fail "libspectrum512.a defines names outside its namespace: $strays"
# Every call the header declares is there: a call missing from exports.map
# would build and link in the tree's static archive and be absent from the
# shared library.
declared=$(tr '\n' ' ' <"$prefix/include/spectrum512.h" |
  grep -oE 'SPECTRUM512_API [^;(]*[ *]spectrum512_[a-z0-9_]+\(' | grep -oE 'spectrum512_[a-z0-9_]+\($' |
  tr -d '(' | sort -u)
[ -n "$declared" ] || fail "found no call declared in spectrum512.h"
exported=$(nm -D --defined-only "$shared" | awk '$2 == "T" {sub(/@.*/, "", $3); print $3}' | sort -u)
missing=$(printf '%s\n' "$declared" | grep -vxF "$exported")
[ -z "$missing" ] || fail "the shared library does not export: $missing"
# What a library must leave to the program that loads it.
for call in signal sigaction sigprocmask pthread_sigmask raise umask open openat close dup dup2 \
  fcntl read write lseek exit _exit abort isatty printf fprintf fputs fwrite perror; do
  if nm -D --undefined-only "$shared" | awk '{print $2}' | sed 's/@.*//' | grep -qx "$call"; then
    fail "the library calls $call"
  fi
done

# The C example, as a user would build it: C99, warnings as errors, the
# flags from pkg-config; once against the shared library and once against
# the static archive. Both must write what the build tree's copy writes.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags=$(pkg-config --cflags spectrum512) || fail "pkg-config knows no spectrum512"
libs=$(pkg-config --libs spectrum512) || fail "pkg-config gives no libraries"
static_libs=$(pkg-config --static --libs spectrum512) || fail "pkg-config gives no static libraries"
example=$source/examples/picture_to_ppm.c
# shellcheck disable=SC2086 # the flags are split into words on purpose
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $extra $cflags -o "$prefix/shared_example" "$example" \
  $libs ||
  fail "the example does not build against the shared library"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $extra $cflags -o "$prefix/static_example" "$example" \
  -Wl,-Bstatic $(echo " $static_libs" | sed 's/ -lstdc++//; s/ -lm//') -Wl,-Bdynamic -lstdc++ -lm ||
  fail "the example does not build against the static archive"
readelf -d "$prefix/static_example" | grep -q 'libspectrum512' &&
  fail "the static example still needs the shared library"
# As the README says to build a program against a prefix the dynamic
# linker does not search: with a run path to the library's folder, it runs
# with no LD_LIBRARY_PATH.
run_path=$(pkg-config --variable=libdir spectrum512) || fail "pkg-config gives no libdir"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $extra $cflags -o "$prefix/run_path_example" "$example" \
  $libs -Wl,-rpath,"$run_path" ||
  fail "the example does not build with the README's run path"
for picture in sunset.spc sunset-ste.spc sunset.spu; do
  "$build/picture_to_ppm" "$source/examples/$picture" >"$prefix/expected.ppm" ||
    fail "the build's example failed on $picture"
  LD_LIBRARY_PATH=$libdir "$prefix/shared_example" "$source/examples/$picture" >"$prefix/shared.ppm" ||
    fail "the example failed on $picture against the installed shared library"
  "$prefix/static_example" "$source/examples/$picture" >"$prefix/static.ppm" ||
    fail "the example failed on $picture against the installed static archive"
  env -u LD_LIBRARY_PATH "$prefix/run_path_example" "$source/examples/$picture" >"$prefix/run_path.ppm" ||
    fail "the example built with a run path failed on $picture"
  cmp -s "$prefix/expected.ppm" "$prefix/run_path.ppm" || fail "the run-path example differs on $picture"
  cmp -s "$prefix/expected.ppm" "$prefix/shared.ppm" || fail "the shared example differs on $picture"
  cmp -s "$prefix/expected.ppm" "$prefix/static.ppm" || fail "the static example differs on $picture"
done

# The CMake package, as a user's project finds it with find_package, after
# the whole prefix has moved: its paths are the prefix's own.
moved=$prefix/moved
mkdir "$moved" || fail "cannot make $moved"
for part in "$prefix"/*; do
  [ "$part" = "$moved" ] || mv "$part" "$moved/" || fail "cannot move $part"
done
movedlib=$moved/${libdir#"$prefix"/}
[ -f "$movedlib/cmake/spectrum512/spectrum512Config.cmake" ] ||
  fail "no cmake/spectrum512/spectrum512Config.cmake beside the library"
[ -f "$movedlib/cmake/spectrum512/spectrum512ConfigVersion.cmake" ] ||
  fail "no cmake/spectrum512/spectrum512ConfigVersion.cmake"
consumer=$prefix/consumer
log=$(cmake -S "$source/tests/cmake_consumer" -B "$consumer" -DCMAKE_PREFIX_PATH="$moved" \
  -DEXAMPLE="$example" -DCMAKE_C_FLAGS="-Werror $extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" 2>&1 &&
  cmake --build "$consumer" 2>&1) || fail "a project using find_package(spectrum512) does not build:
$log"
readelf -d "$consumer/static_consumer" | grep -q 'libspectrum512' &&
  fail "spectrum512::static still needs the shared library"
readelf -d "$consumer/shared_consumer" | grep -q 'libspectrum512.so.1' ||
  fail "spectrum512::spectrum512 is not the shared library"
for picture in sunset.spc sunset.spu; do
  "$build/picture_to_ppm" "$source/examples/$picture" >"$prefix/expected.ppm" || fail "no PPM"
  for program in shared_consumer static_consumer; do
    "$consumer/$program" "$source/examples/$picture" >"$prefix/got.ppm" ||
      fail "the find_package project's $program failed on $picture"
    cmp -s "$prefix/expected.ppm" "$prefix/got.ppm" || fail "$program differs on $picture"
  done
done

echo "installed $(echo "$version" | head -n 1) with its manual page, licence, desktop files and library"
