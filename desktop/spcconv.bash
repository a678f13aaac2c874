# bash completion for spcconv                              -*- shell-script -*-
# Installed as share/bash-completion/completions/spcconv, where
# bash-completion loads it the first time spcconv is completed.

_spcconv() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -o | --output)
      # Any name: a file manager's thumbnail name may have no suffix.
      _filedir
      return
      ;;
    -d | --output-dir)
      _filedir -d
      return
      ;;
    --files-from)
      _filedir
      return
      ;;
    --dither)
      COMPREPLY=($(compgen -W 'best none' -- "$cur"))
      return
      ;;
    -j | --jobs)
      COMPREPLY=($(compgen -W "1 2 $(nproc 2>/dev/null)" -- "$cur"))
      return
      ;;
    -s | --size)
      # The sizes file managers ask thumbnails for; any whole number from
      # 16 up is taken.
      COMPREPLY=($(compgen -W '128 256 512' -- "$cur"))
      return
      ;;
  esac
  # An --option=value of some other option: nothing to offer.
  $split && return

  # After "--" every word is a file name.
  local i
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && break
  done
  if ((i == cword)) && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--png --st --ste -o --output --spc --spu --dither
      --fill -d --output-dir -r --recursive --files-from --null -j --jobs
      -q --quiet -v --verbose -n --no-clobber --sync -s --size --strict
      -t --test --info --json -h --help --version --' -- "$cur"))
    return
  fi
  # Pictures of either form and images to encode (PNG, PPM, PGM), whatever
  # the case of the suffix, and the folders that hold them (for -r).
  _filedir '@([sS][pP][cCuU]|[pP][nN][gG]|[pP][pPgGnN][mM])'
} &&
  complete -F _spcconv spcconv
