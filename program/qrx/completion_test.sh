#!/usr/bin/env bash
# The generated completion scripts of qrx. bash: the script loaded into this
# non-interactive bash, its function called as bash's completion calls it,
# the replies compared with what must be offered. fish: lines completed by
# fish itself. zsh: the script read without being run, then its function
# called with stand-ins for the builtins of zsh's completion system.
#
#   completion_test.sh COMPLETION_DIR [ZSH] [FISH]
set -uo pipefail
export LC_ALL=C

dir=$(realpath "$1")
zsh=${2:-}
fish=${3:-}
failures=0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/models/city" "$scratch/maps" "$scratch/m yard"
touch "$scratch/model.stl" "$scratch/maps.txt"
cd "$scratch" || exit 1

# shellcheck source=/dev/null
source "$dir/qrx" || { echo "cannot load $dir/qrx"; exit 1; }

# Completes the words as bash hands them over: a line ending in a blank
# completes an empty word; "=" is a word of its own, as bash splits it.
replies() {
  local line=$1
  local -a COMP_WORDS COMPREPLY=()
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  local COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _qrx
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

check() {
  local got
  got=$("$1" "$2")
  if [[ $got != "$3" ]]; then
    echo "$1 '$2': got '$got', want '$3'"
    failures=$((failures + 1))
  fi
}

# line | what bash must offer, sorted
while IFS='|' read -r line want; do
  [[ -z $line || $line == '#'* ]] && continue
  check replies "$line" "$want"
done <<'EOF'
qrx ex|export
qrx |export h help info
qrx h|h help
qrx -|--api-token --help --version -h -t -v
qrx export --bb|--bb --bbox
qrx export --o|--of --output --output-file
qrx export --s|--scale-z --separate-files --sf --size --skip-confirm --srs --srs-epsg --sz
qrx export -s|-s
qrx export --output |m yard maps models
qrx export -o mo|models
qrx export --output = mo|models
qrx export --output =|=m yard =maps =models
qrx export --output-file m|m yard maps maps.txt model.stl models
qrx export -of mod|model.stl models
qrx export --format |
qrx export --bbox 1,2,3,4 --output |m yard maps models
qrx -t secret export --o|--of --output --output-file
qrx export |h help
qrx export --skip-confirm |h help
qrx info |
qrx info -|--api-token --help -h -t
qrx info job1 |
qrx help |export h help info
qrx help export |
qrx export -- -|
qrx nosuch --|--api-token --help --version
EOF

if [[ -n $fish && -x $fish ]]; then
  # fish prints each completion with its description after a tab.
  fish_replies() {
    "$fish" --no-config -c "source '$dir/qrx.fish'; complete -C '$1'" | cut -f1 | sort | paste -sd' '
  }
  "$fish" --no-config --no-execute "$dir/qrx.fish" || failures=$((failures + 1))
  while IFS='|' read -r line want; do
    check fish_replies "$line" "$want"
  done <<'EOF'
qrx ex|export
qrx export --bb|--bb --bbox
qrx export --output mo|models/
qrx export --output=mo|--output=models/
qrx info |
EOF
fi

if [[ -n $zsh && -x $zsh ]]; then
  "$zsh" -n "$dir/_qrx" || failures=$((failures + 1))
  # Outside the completion system: its builtins print what they are given.
  zsh_replies() {
    "$zsh" -f -c '
      compdef() { : }
      compadd() { shift; print -r -- "compadd ${(o)@}" }
      _files() { print -r -- "_files $*" }
      compset() { : }
      source "$1" || exit 1
      words=(${(z)2})
      [[ $2 == *" " ]] && words+=("")
      CURRENT=${#words}
      _qrx' zsh "$dir/_qrx" "$1" | sed 's/ *$//'
  }
  while IFS='|' read -r line want; do
    check zsh_replies "$line" "$want"
  done <<'EOF'
qrx ex|compadd export h help info
qrx export --output |_files -/
qrx export -o=mo|_files -/
qrx export --output-file |_files
qrx info |compadd
qrx export --format |
EOF
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "completion: all checks passed"
