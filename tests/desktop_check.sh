#!/usr/bin/env bash
# Installs a build into a fresh folder and checks its desktop files with the
# real tools: the shared MIME database as GLib reads it, file(1) with the
# magic file, the thumbnailer entry run as a file manager runs it, and the
# bash completion under bash-completion's loader. A check whose tool is absent
# is left out and said so; then the check ends with status 77 (skipped)
# unless a check failed.
#
#   desktop_check.sh BUILD_DIR SOURCE_DIR
set -u

if [ "$#" -ne 2 ]; then
  echo "usage: desktop_check.sh BUILD_DIR SOURCE_DIR" >&2
  exit 1
fi
build=$1
source_dir=$2

work=$(mktemp -d) || exit 1
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "desktop check: $*" >&2
  exit 1
}
left_out=""
leave_out() {
  echo "desktop check: left out: $*"
  left_out="$left_out
  $*"
}
have() { command -v "$1" >/dev/null 2>&1; }

prefix=$work/prefix
# A DESTDIR from the environment would move the files out of the prefix.
unset DESTDIR
log=$(cmake --install "$build" --prefix "$prefix" 2>&1) ||
  fail "cmake --install failed:
$log"
share=$prefix/share
for installed in mime/packages/spcconv.xml thumbnailers/spcconv.thumbnailer \
  spcconv/spcconv.magic bash-completion/completions/spcconv zsh/site-functions/_spcconv; do
  [ -s "$share/$installed" ] || fail "nothing installed at share/$installed"
done

# The files to tell apart. A compressed picture also without its suffix and
# with the suffix in capitals; a name with a space, as people's folders have.
pictures="$work/my pictures"
mkdir -p "$pictures"
cp "$source_dir/examples/sunset.spc" "$pictures/sunset.spc"
cp "$source_dir/examples/sunset.spc" "$pictures/sunset"
cp "$source_dir/examples/sunset.spc" "$pictures/SUNSET.SPC"
cp "$source_dir/examples/sunset.spu" "$pictures/sunset.spu"
# A PKCS#7 certificate bundle in DER (a SignedData of no certificates):
# SEQUENCE, the signedData OID 1.2.840.113549.1.7.2, then its content.
printf '\060\043\006\011\052\206\110\206\367\015\001\007\002\240\026\060\024\002\001\001\061\000\060\013\006\011\052\206\110\206\367\015\001\007\001\061\000' \
  >"$pictures/bundle.spc"
printf 'SPAM and eggs\n' >"$pictures/spam.spc"
printf 'SP1;PU0,0;PD4000,0,4000,3000;\n' >"$pictures/plot.spc"
printf 'IN;SP1;PA100,100;PD200,200;\n' >"$pictures/plot.hpgl"

# --- The shared MIME database, as GLib's file managers read it.
if ! have update-mime-database || ! have gio; then
  leave_out "MIME types: update-mime-database or gio (shared-mime-info, libglib2.0-bin) is absent"
else
  update-mime-database "$share/mime" 2>/dev/null || fail "update-mime-database failed"
  content_type() {
    # An empty home of its own, so that no database of the user's counts.
    XDG_DATA_HOME=$work/home XDG_DATA_DIRS=$share:/usr/share \
      gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
  }
  for case in "sunset.spc image/x-atari-spectrum512" "sunset image/x-atari-spectrum512" \
    "SUNSET.SPC image/x-atari-spectrum512" "sunset.spu image/x-atari-spectrum512-uncompressed"; do
    name=${case% *}
    expected=${case#* }
    type=$(content_type "$pictures/$name")
    [ "$type" = "$expected" ] || fail "gio calls $name '$type', not $expected"
  done
  type=$(content_type "$pictures/bundle.spc")
  case $type in
    application/pkcs7-* | application/x-pkcs7-*) ;;
    *) fail "gio calls a PKCS#7 certificate named bundle.spc '$type'" ;;
  esac
  # Text named .spc is neither type by content, and both name it equally:
  # GIO then takes one of the names, which is no fault of either. But text
  # starting "SP" must not pass for a picture by its content: named .txt,
  # it stays text.
  cp "$pictures/spam.spc" "$pictures/spam.txt"
  cp "$pictures/plot.spc" "$pictures/plot.txt"
  for name in spam.txt plot.txt; do
    said=$(content_type "$pictures/$name")
    [ "$said" = text/plain ] || fail "gio calls $name, text starting \"SP\", '$said'"
  done
  echo "gio names both forms; a certificate named .spc stays $type, text stays text"
fi

# --- file(1) with the magic file alone.
if ! have file; then
  leave_out "magic: file is absent"
else
  magic=$share/spcconv/spcconv.magic
  for name in sunset.spc sunset; do
    said=$(file -b -m "$magic" "$pictures/$name")
    [ "$said" = "Atari ST Spectrum 512 picture, compressed" ] ||
      fail "file -m calls $name '$said'"
  done
  said=$(file -b --mime-type -m "$magic" "$pictures/sunset.spc")
  [ "$said" = image/x-atari-spectrum512 ] || fail "file --mime-type calls sunset.spc '$said'"
  for name in spam.spc plot.spc plot.hpgl bundle.spc; do
    said=$(file -b -m "$magic" "$pictures/$name")
    case $said in
      *Spectrum*) fail "file -m calls $name '$said'" ;;
    esac
  done
  echo "file names the compressed form and not text or HP-GL starting \"SP\""
fi

# --- The thumbnailer entry, run as a file manager runs it.
entry=$share/thumbnailers/spcconv.thumbnailer
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key TryExec)" = spcconv ] || fail "the thumbnailer's TryExec is '$(key TryExec)'"
for type in image/x-atari-spectrum512 image/x-atari-spectrum512-uncompressed; do
  case ";$(key MimeType);" in
    *";$type;"*) ;;
    *) fail "the thumbnailer's MimeType '$(key MimeType)' lacks $type" ;;
  esac
done
exec_line=$(key Exec)
[ -n "$exec_line" ] || fail "the thumbnailer has no Exec line"
# The width and height fields of a PNG's IHDR chunk, which comes first.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
  [ "$(head -c 16 "$1" | tail -c 4)" = IHDR ] || return 1
  head -c 24 "$1" | tail -c 8 | od -An -tu1 |
    awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }'
}
for case in "128 sunset.spc 128x80" "256 sunset.spc 256x160" "128 sunset.spu 128x80"; do
  read -r size name expected <<<"$case"
  input=$pictures/$name
  # Like GNOME's: a temporary folder and a name without a .png suffix.
  out_dir=$(mktemp -d "$work/thumbnail.XXXXXX")
  output=$out_dir/.gnome_desktop_thumbnail.XXXXXX
  uri="file://${input// /%20}"
  read -ra words <<<"$exec_line"
  args=()
  for word in "${words[@]}"; do
    word=${word//%%/$'\001'}
    word=${word//%i/$input}
    word=${word//%u/$uri}
    word=${word//%o/$output}
    word=${word//%s/$size}
    args+=("${word//$'\001'/%}")
  done
  log=$(PATH=$prefix/bin:$PATH "${args[@]}" 2>&1) || fail "the thumbnailer's Exec for $name failed:
$log"
  [ -z "$log" ] || fail "the thumbnailer said: $log"
  got=$(png_size "$output") || fail "the thumbnail of $name at $size is no PNG"
  [ "$got" = "$expected" ] || fail "the thumbnail of $name at $size is $got, not $expected"
  if have identify; then
    decoded=$(identify -format '%m %wx%h' "png:$output" 2>&1) ||
      fail "identify cannot read the thumbnail of $name at $size: $decoded"
    [ "$decoded" = "PNG $expected" ] || fail "identify reads the thumbnail as '$decoded'"
  fi
  [ "$(ls -A "$out_dir")" = .gnome_desktop_thumbnail.XXXXXX ] ||
    fail "the thumbnailer left more than its output in $out_dir"
done
echo "the thumbnailer writes PNG thumbnails that fit 128 and 256"

# --- The bash completion, loaded as bash-completion loads it.
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  leave_out "bash completion: $framework (bash-completion) is absent"
else
  mkdir -p "$work/folder/sub"
  touch "$work/folder/a.spc" "$work/folder/B.SPC" "$work/folder/c.Spu" "$work/folder/notes.txt" \
    "$work/folder/photo.PNG" "$work/folder/grey.pgm"
  # Each line: the words typed so far; then what completing the last one gives.
  completions=$(cd "$work/folder" && XDG_DATA_HOME=$work/home XDG_DATA_DIRS=$share \
    bash --norc --noprofile -c '
    source "$1" || exit 1
    __load_completion spcconv || { echo "no completion for spcconv was found"; exit 1; }
    function=$(complete -p spcconv | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    complete_words() {
      COMP_WORDS=("$@")
      COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"
      COMP_POINT=${#COMP_LINE}
      COMPREPLY=()
      "$function" spcconv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "$*: $(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " ")"
    }
    complete_words spcconv --p
    complete_words spcconv --no
    complete_words spcconv ""
    complete_words spcconv --png -o ""
    complete_words spcconv -- ""
    complete_words spcconv --output
    complete_words spcconv -r -d ""
    complete_words spcconv --j
    complete_words spcconv --di
    complete_words spcconv --dither ""
    complete_words spcconv --fi
    complete_words spcconv --sp
    complete_words spcconv --nu
    complete_words spcconv --in
    complete_words spcconv --te
    complete_words spcconv --js
    complete_words spcconv --ve
    ' bash "$framework" 2>&1) || fail "bash completion failed: $completions"
  expected="spcconv --p: --png 
spcconv --no: --no-clobber 
spcconv : B.SPC a.spc c.Spu grey.pgm photo.PNG sub 
spcconv --png -o : B.SPC a.spc c.Spu grey.pgm notes.txt photo.PNG sub 
spcconv -- : B.SPC a.spc c.Spu grey.pgm photo.PNG sub 
spcconv --output: --output --output-dir 
spcconv -r -d : sub 
spcconv --j: --jobs --json 
spcconv --di: --dither 
spcconv --dither : best none 
spcconv --fi: --files-from --fill 
spcconv --sp: --spc --spu 
spcconv --nu: --null 
spcconv --in: --info 
spcconv --te: --test 
spcconv --js: --json 
spcconv --ve: --verbose --version "
  [ "$completions" = "$expected" ] || fail "bash completes
$completions
and not
$expected"
  echo "bash completes the options, pictures and images, any file after -o and folders after -d"
  # Every option --help names is one the completion offers.
  offered=$(sed -n "/compgen -W '--png/,/-- \"\$cur\"/p" "$source_dir/desktop/spcconv.bash" | tr -s " '\n" "\n")
  for option in $("$prefix/bin/spcconv" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    printf '%s\n' "$offered" | grep -qx -- "$option" || fail "bash does not complete $option"
    grep -q -- "$option" "$source_dir/desktop/_spcconv" || fail "zsh does not complete $option"
  done
fi

if have zsh; then
  zsh -n "$share/zsh/site-functions/_spcconv" || fail "zsh cannot read _spcconv"
fi

if [ -n "$left_out" ]; then
  echo "desktop check: skipped, since a tool is absent:$left_out"
  exit 77
fi
echo "desktop files checked"
