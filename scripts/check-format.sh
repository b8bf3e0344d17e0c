#!/usr/bin/env bash
# Checks every tracked C++ file against the repository's .clang-format and lists the ones that
# differ; exit status 1 if any does. With --fix, formats them in place instead.
# CLANG_FORMAT picks the program (default clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
fix=0
[ "${1:-}" = "--fix" ] && fix=1

mapfile -t files < <(git ls-files '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
if [ "$fix" = 1 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 "$CLANG_FORMAT" -i --style=file
    exit 0
fi
differ=0
for f in "${files[@]}"; do
    if ! "$CLANG_FORMAT" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f"
        differ=$((differ + 1))
    fi
done
if [ "$differ" -gt 0 ]; then
    echo "$differ of ${#files[@]} files differ from .clang-format (scripts/check-format.sh --fix)" >&2
    exit 1
fi
echo "all ${#files[@]} files formatted"
