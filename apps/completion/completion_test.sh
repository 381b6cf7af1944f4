#!/bin/bash
# The completion script loads in bash and completes the programs' commands and options:
#   completion_test.sh SCRIPT PARLIX_CHAT PARLIX_MAILDROP PARLIX_CONSOLE
set -u
script=$1 chat=$2 drop=$3 console=$4
# shellcheck source=/dev/null
source "$script" || { echo "the script does not load"; exit 1; }
status=0
# expect WANTED WORD...: completing the last WORD offers exactly WANTED (blank-separated).
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _parlix_complete
  if [ "${COMPREPLY[*]}" != "$wanted" ]; then
    echo "completing \"$*\" offers \"${COMPREPLY[*]}\", not \"$wanted\""
    status=1
  fi
}
expect "wait" "$chat" w
expect "call wait" "$chat" ""
expect "--accept-from" "$chat" wait --acc
expect "--smtp --smtp-password-command --smtp-password-file --smtp-token-command --smtp-user" "$chat" call a@b --smtp
expect "" "$chat" wait x          # no command after a command: file names
expect "add-user" "$drop" add
expect "--pop3-port --pop3s-port" "$drop" --pop3
expect "--map-port" "$console" --map
expect "-h" "$console" -h
complete -p parlix-chat parlix-console parlix-maildrop >/dev/null || status=1
exit $status
