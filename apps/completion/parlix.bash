# Bash completion of parlix-chat, parlix-console and parlix-maildrop. The commands and options
# offered are read from the program's own --help, so that they are always the ones it takes;
# anything else (a file, a value) completes as a file name.
_parlix_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]} help commands word chosen=""
  help=$("$program" --help 2>/dev/null) || return 0
  # The lines "  NAME   description" under "Commands:", up to the empty line after them.
  commands=$(printf '%s\n' "$help" | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z-]*\)  .*/\1/p')
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ $'\n'$commands$'\n' == *$'\n'$word$'\n'* ]] && chosen=$word
  done
  if [[ $cur == -* ]]; then
    local options
    options=$(printf '%s\n' "$help" | grep -oE -- '(^|[ ,])--?[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -z $chosen && -n $commands && $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  fi
}
complete -o default -F _parlix_complete parlix-chat parlix-console parlix-maildrop
