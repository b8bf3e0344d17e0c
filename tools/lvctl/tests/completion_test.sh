#!/usr/bin/env bash
# The bash completion against the built lvctl: every command of its help is offered, and each
# command's own options (read from "lvctl COMMAND --help") are offered after it.
set -euo pipefail
completion=$1
lvctl=$2
source "$completion"

complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _lvctl
  printf '%s\n' "${COMPREPLY[@]}"
}

fail() { echo "completion: $*" >&2; exit 1; }

commands=$(complete_words "$lvctl" "")
for c in probe info live decode snapshot; do
  grep -qx "$c" <<<"$commands" || fail "command $c not offered (got: $commands)"
done
[[ $(complete_words "$lvctl" "sn") == snapshot ]] || fail "prefix sn does not complete to snapshot"

live=$(complete_words "$lvctl" live "--")
for o in --channel --output --port --user --password-file; do
  grep -qx -- "$o" <<<"$live" || fail "live option $o not offered (got: $live)"
done
decode=$(complete_words "$lvctl" decode "--m")
[[ $decode == --md5 ]] || fail "decode --m does not complete to --md5 (got: $decode)"

# Every option offered after a command is one that command's own help names (or one every
# command takes): no option of another command.
for c in $commands; do
  own=$("$lvctl" "$c" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u || true)
  for o in $(complete_words "$lvctl" "$c" "--"); do
    [[ $o == --help || $o == --verbose ]] && continue
    grep -qx -- "$o" <<<"$own" || fail "$c offers $o, which its help does not name"
  done
done
# Options of one command that another rejects, and values that are no file names.
cases=(
  "live --m|"
  "decode --o|"
  "live --stream |extra1 main"
  "live --channel |"
  "info --port |"
  "live --format m|mkv mp4"
)
for case in "${cases[@]}"; do
  words=${case%%|*}
  want=${case#*|}
  read -r -a argv <<<"$words"
  [[ $words == *" " ]] && argv+=("")
  got=$(complete_words "$lvctl" "${argv[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  [[ $got == "$want" ]] || fail "lvctl $words offers '$got', not '$want'"
done
echo "completion: ok"
