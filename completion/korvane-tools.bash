# bash completion for codepack, linkgen, ksbdump, ksbpack and ksbrun.
#
# Installed once per program name under share/bash-completion/completions, where
# bash-completion looks for a command's completion; it can also be sourced by hand.
# Options are offered where an option may stand, and file names of the kind each option
# takes: directive files (.kd) for linkgen -f, resource files (.ksb, .rsrc, .rsr, .vi) for
# codepack -r, ksbdump (also --source) and ksbpack --into, vi files for codepack -vi,
# folders for codepack -d, any file for ksbpack -o and ksbdump --extract's OUT.

# Resource files, as codepack writes them (.ksb) and reads them (-r, -vi).
_kt_rsrc_ext='@(ksb|rsrc|rsr|vi)'

# Completes $cur as a file name whose extension matches the extglob $1 (any file when $1
# is empty), folders included so that the user can walk to the file.
_kt_files() {
  if declare -F _filedir >/dev/null; then
    if [[ -n $1 ]]; then _filedir "$1"; else _filedir; fi
    return
  fi
  local IFS=$'\n'
  local restore
  restore=$(shopt -p extglob)
  shopt -s extglob
  # compgen -f lists folders too, but the extension filter would drop them; a folder whose
  # name has the extension is passed by both, so the filtered list keeps files only.
  if [[ -n $1 ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    local f
    local -A listed=()
    for f in "${COMPREPLY[@]}"; do listed[$f]=1; done
    while read -r f; do
      [[ -n ${listed[$f]} ]] || COMPREPLY+=("$f")
    done < <(compgen -f -X "!*.$1" -- "$cur")
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  eval "$restore"
}

_kt_dirs() {
  if declare -F _filedir >/dev/null; then
    _filedir -d
  else
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
  fi
}

_kt_words() { COMPREPLY=($(compgen -W "$1" -- "$cur")); }

# codepack -c NAME -t TYPE -d DIR -v VERSION [-r FILE] [-vi FILE] [-m BYTES]: every option
# takes the next word as its value, so options stand at odd places only.
_kt_codepack() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD % 2 == 0)); then
    case ${prev,,} in
      -t) _kt_words "KRSB CIN DRVR" ;;
      -v) _kt_words "0 1 2 3 4 5 6 7 8 9" ;;
      -d) _kt_dirs ;;
      -r) _kt_files "$_kt_rsrc_ext" ;;
      -vi) _kt_files vi ;;
    esac
    return
  fi
  _kt_words "-c -t -d -v -r -vi -m -h --help --version"
}

# linkgen -f FILE
_kt_linkgen() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $COMP_CWORD in
    1) _kt_words "-f -h --help --version" ;;
    2) [[ ${prev,,} == -f ]] && _kt_files kd ;;
  esac
}

# ksbdump [--json] [--layout] [--check] FILE... | ksbdump --extract TYPE:ID OUT FILE |
# ksbdump --source FILE
_kt_ksbdump() {
  local cur=${COMP_WORDS[COMP_CWORD]} i
  COMPREPLY=()
  # After --extract come TYPE:ID (nothing to offer) and OUT (any file); after -- only
  # file names.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) _kt_files "$_kt_rsrc_ext"; return ;;
      --extract)
        if ((COMP_CWORD == i + 1)); then return; fi
        if ((COMP_CWORD == i + 2)); then _kt_files ""; return; fi
        ((i += 2))
        ;;
    esac
  done
  if [[ $cur == -* ]]; then
    _kt_words "--json --layout --check --extract --source -h --help --version --"
  else
    _kt_files "$_kt_rsrc_ext"
  fi
}

# ksbpack DESC -o OUT | ksbpack --into FILE DESC | ksbpack --into FILE --remove TYPE:ID...
_kt_ksbpack() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
  COMPREPLY=()
  # Every word after --remove is a TYPE:ID.
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == --remove ]] && return
  done
  case $prev in
    # The output may take any name (a .rsrc for codepack -r, a vi, a .ksb).
    -o) _kt_files ""; return ;;
    --into) _kt_files "$_kt_rsrc_ext"; return ;;
  esac
  if [[ $cur == -* ]]; then
    _kt_words "-o --into --remove -h --help --version"
  else
    _kt_files ""
  fi
}

# ksbrun [--services LIB.so] [--stub NAME=VALUE]... [--trace] [--map FILE]
#        [--timeout SECONDS] FILE.ksb
_kt_ksbrun() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --services) _kt_files so; return ;;
    --map) _kt_files map; return ;;
    --stub | --timeout) return ;;
  esac
  if [[ $cur == -* ]]; then
    if ((COMP_CWORD == 1)); then
      _kt_words "--services --stub --trace --map --timeout --help --version -h"
    else
      _kt_words "--services --stub --trace --map --timeout"
    fi
  else
    _kt_files ksb
  fi
}

complete -F _kt_codepack codepack
complete -F _kt_linkgen linkgen
complete -F _kt_ksbdump ksbdump
complete -F _kt_ksbpack ksbpack
complete -F _kt_ksbrun ksbrun
