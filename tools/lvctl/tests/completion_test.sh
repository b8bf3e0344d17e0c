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
echo "completion: ok"
