#!/usr/bin/env bash
# A manual page against the program it describes: the page names exactly the options the
# program's --help names (the page fragment in docs/man/ may not add or keep others), and for
# lvctl every exit status of its help's table, with its meaning, is in the page.
set -euo pipefail
page=$1
program=$2
fail() { echo "man page $(basename "$page"): $*" >&2; exit 1; }
[[ -s $page ]] || fail "missing or empty"

options() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u || true; }
# roff writes a minus as \- and may break words with \&.
text=$(sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\(em/-/g' "$page")
help=$("$program" --help 2>&1)
in_page=$(options <<<"$text")
in_help=$(options <<<"$help")
extra=$(comm -23 <(echo "$in_page") <(echo "$in_help"))
missing=$(comm -13 <(echo "$in_page") <(echo "$in_help"))
[[ -z $extra ]] || fail "names options the program's help does not: $extra"
[[ -z $missing ]] || fail "lacks options of the program's help: $missing"

if [[ $(basename "$program") == lvctl ]]; then
  table=$(sed -n '/^Exit status:/,/^$/p' <<<"$help" | tail -n +2)
  [[ -n $table ]] || fail "lvctl --help prints no exit status table"
  while read -r code meaning; do
    [[ -z $code ]] && continue
    grep -q -- "$code" <<<"$text" || fail "lacks exit status $code"
    grep -qF -- "${meaning%% (*}" <<<"$text" || fail "lacks the meaning of $code: $meaning"
  done <<<"$table"
  # A section of its own that would say otherwise than the table.
  ! grep -q '^\.SH "\?EXIT STATUS' "$page" || fail "has an EXIT STATUS section beside the table"
fi
echo "man page $(basename "$page"): ok"
