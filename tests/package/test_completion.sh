#!/usr/bin/env bash
# The bash completion of orvolo-cli: what it offers after each kind of word.
# 77 (skipped) without the bash-completion package.
set -uo pipefail
lib=/usr/share/bash-completion/bash_completion
[ -f "$lib" ] || { echo "bash-completion not installed: skipped"; exit 77; }
source "$lib"
source "$(dirname "$0")/../../packaging/orvolo-cli.bash-completion"

failed=0
offers() {  # WANT WORDS...: the completion of the last word
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _orvolo_cli orvolo-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
  if [ "${COMPREPLY[*]}" != "$want" ]; then
    echo "FAIL [$*]: got '${COMPREPLY[*]}', want '$want'"
    failed=$((failed + 1))
  fi
}
commands="out master source keys raw help dump load status meters preset backup restore api"
offers "$commands" orvolo-cli ""
offers "source status" orvolo-cli s
offers "--json" orvolo-cli --j
offers "out" orvolo-cli --json ou
offers "1 2 3 4 5 6 7 8" orvolo-cli out ""
offers "volume mute delay eq" orvolo-cli out 3 ""
offers "on off" orvolo-cli out 3 mute ""
offers "" orvolo-cli out 3 volume ""
offers "1 2 3 4 5 6 7 8" orvolo-cli out 3 eq ""
offers "freq gain q" orvolo-cli out 3 eq 2 ""
offers "" orvolo-cli out 3 eq 2 freq ""
offers "freq gain q" orvolo-cli out 3 eq 2 freq 120 ""
offers "analog optical usb bluetooth" orvolo-cli source ""
offers "list recall save rename" orvolo-cli preset ""
offers "1 2 3 4 5 6" orvolo-cli preset recall ""
offers "list restore prune" orvolo-cli backup ""
offers "on off status" orvolo-cli api ""
offers "$commands" orvolo-cli help ""
offers "--json --yes --help --version --out" orvolo-cli dump --
offers "--json --yes --help --version --dry-run --no-backup" orvolo-cli load --
echo "$((19 - failed)) passed, $failed failed"
[ $failed -eq 0 ]
