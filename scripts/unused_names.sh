#!/usr/bin/env bash
# Lists the identifier-like names written in backticks in the numbered piece files of a text directory
# (piece-0N.md) that occur nowhere as a whole word under driver/ or platform/ of this tree.
# Usage: scripts/unused_names.sh DIR [--where | --unexplained]
#   DIR      the directory holding the piece files
#   --where  also print, after each name, the piece files that mention it
#   --unexplained  leave out the names that scripts/unused_names.known explains (aliases, prefixes,
#            parameter names, OS-side names), so that only the ones to look at remain; exits 1 when any
#            remains (scripts/test.sh runs it so)
# Output: one name a line (sorted), or "name<TAB>piece-0N.md,..." with --where.
set -euo pipefail

dir=${1:?usage: scripts/unused_names.sh DIR [--where | --unexplained]}
where=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every word of the tree's driver and platform sources and notes.
find "$root/driver" "$root/platform" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.md' \
    -o -name '*.txt' -o -name '*.inc' \) -print0 |
    xargs -0 grep -ohE '[A-Za-z_][A-Za-z0-9_]*' | sort -u >"$tmp/tree"

# Backticked spans of each piece; a span of one identifier, or a field path (a.b, a->b, a[..]) whose
# identifier parts are taken one by one. Single letters and plain numbers are left out.
for f in "$dir"/piece-0[0-9].md; do
    [ -e "$f" ] || continue
    base=$(basename "$f")
    grep -oE '`[^`]+`' "$f" | tr -d '`' |
        grep -E '^[A-Za-z_][A-Za-z0-9_]*((\.|->)[A-Za-z_][A-Za-z0-9_]*|\[[^]]*\])*(\(\))?$' |
        sed -E 's/\[[^]]*\]//g; s/\(\)$//; s/->/./g' | tr '.' '\n' |
        grep -E '^[A-Za-z_][A-Za-z0-9_]{1,}$' | sort -u | sed "s/\$/\t$base/"
done >"$tmp/spec"

cut -f1 "$tmp/spec" | sort -u | comm -23 - "$tmp/tree" >"$tmp/missing"
if [ "$where" = "--unexplained" ]; then
    grep -v '^#' "$root/scripts/unused_names.known" | cut -f1 | sort -u | comm -23 "$tmp/missing" - >"$tmp/left"
    cat "$tmp/left"
    if [ -s "$tmp/left" ]; then
        echo "unused_names.sh: $(wc -l <"$tmp/left") name(s) above occur nowhere in the code and are not explained" \
            "in scripts/unused_names.known" >&2
        exit 1
    fi
elif [ "$where" = "--where" ]; then
    awk -F'\t' 'NR == FNR { want[$1] = 1; next } ($1 in want) { if ($1 in w) w[$1] = w[$1] "," $2; else w[$1] = $2 }
        END { for (n in w) print n "\t" w[n] }' "$tmp/missing" "$tmp/spec" | sort
else
    cat "$tmp/missing"
fi
