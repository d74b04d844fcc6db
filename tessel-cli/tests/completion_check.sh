#!/bin/bash
# The bash completion of tessel against the tool itself: each row is the
# words typed (the last being completed, "|" between words) and the
# completions expected.
#   completion_check.sh TESSEL COMPLETION_SCRIPT
set -uo pipefail
tessel=$1
# shellcheck source=../completion/tessel.bash
source "$2"

failures=0
check() {
  local typed=$1 expected=$2
  local words=()
  IFS="|" read -r -a words <<<"$typed"
  COMP_WORDS=("$tessel" "${words[@]}")
  if [[ $typed == *"|" ]]; then COMP_WORDS+=(""); fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tessel
  if [[ "${COMPREPLY[*]}" != "$expected" ]]; then
    echo "FAILED: tessel ${typed//|/ } gives '${COMPREPLY[*]}', expected '$expected'"
    failures=$((failures + 1))
  fi
}

check "val" "validate"
check "memory-map|g.json|--wh" "--whole-memory"
check "validate|--al" "--all"
check "memory-map|g.json|--format|" "text json svg html"
check "memory-map|g.json|--format|s" "svg"
check "f143|en" "encode"
check "f143|encode|--bl" "--block"
check "--q" "--quiet"
check "stats|g.json|--th" "--threshold --threads"
check "decode|layout.json|" ""
if [[ $failures != 0 ]]; then exit 1; fi
echo "completion: ok"
