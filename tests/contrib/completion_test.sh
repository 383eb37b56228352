#!/usr/bin/env bash
# The bash completion offers the long options, FLAC levels and switches.
set -euo pipefail
source "$1"
fail=0
expect() {
  local word=$1 want=$2
  COMP_WORDS=(pelkor "$word")
  COMP_CWORD=1
  COMPREPLY=()
  _pelkor 2>/dev/null || true
  if [ "${COMPREPLY[*]}" != "$want" ]; then
    echo "completing '$word': got '${COMPREPLY[*]}', want '$want'"
    fail=1
  fi
}
expect --ver "--version --verify"
expect --fl "--flac --flac="
expect --flac=7 "--flac=7"
expect --of "--offset="
expect --che "--check-log= --check --check="
expect /CC "/CCM="
expect -ACT "-ACTONCDREADERROR="
expect track ""
exit $fail
