# bash completion for spcconv                              -*- shell-script -*-
# Installed as share/bash-completion/completions/spcconv, where
# bash-completion loads it the first time spcconv is completed.

_spcconv() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -o | --output)
      _filedir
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
    COMPREPLY=($(compgen -W '--png -o --output -s --size --st --ste --strict
      -n --no-clobber -h --help --version --' -- "$cur"))
    return
  fi
  # Pictures of either form, whatever the case of the suffix.
  _filedir '@([sS][pP][cCuU])'
} &&
  complete -F _spcconv spcconv
