# bash completion for tessel: subcommands, options and the names an option
# takes. Everything is read from the tool's own --help, so it follows the
# installed version and its subcommands without a list of its own.

# The help of `tessel WORDS... --help`, or nothing.
_tessel_help() {
  "$_tessel_command" "$@" --help 2>/dev/null
}

# The subcommands a help lists, one per line.
_tessel_subcommands() {
  sed -n '/^Subcommands:$/,/^$/{/^  [a-z]/{s/^  \([^ ]*\).*/\1/;p}}' <<<"$1"
}

# The option names a help lists ("--format", "-o").
_tessel_options() {
  sed -n '/^Options:$/,/^$/{/^  -/{s/^  \([^ ]*\).*/\1/;s/,/\n/g;p}}' <<<"$1"
}

# The names option $2 takes, when its help reads "--format TEXT:{text,json}".
_tessel_option_names() {
  sed -n "s/^  \\(-[^ ]*,\\)\\{0,1\\}$2 [A-Z]*:{\\([^}]*\\)}.*/\\2/p" <<<"$1" | tr ',' ' '
}

_tessel() {
  local _tessel_command=${COMP_WORDS[0]}
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
  local path=() help word i
  help=$(_tessel_help) || return
  # The subcommands named so far: each word that the help before it lists.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if _tessel_subcommands "$help" | grep -qx -- "$word"; then
      path+=("$word")
      help=$(_tessel_help "${path[@]}") || return
    fi
  done
  if [[ $previous == -* ]]; then
    local names
    names=$(_tessel_option_names "$help" "$previous")
    if [[ -n $names ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$names" -- "$current")
      return
    fi
  fi
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_tessel_options "$help")" -- "$current")
    return
  fi
  local subcommands
  subcommands=$(_tessel_subcommands "$help")
  if [[ -n $subcommands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$current")
  else
    # Inputs and outputs: file names.
    compopt -o default 2>/dev/null
    COMPREPLY=()
  fi
}
complete -F _tessel tessel
