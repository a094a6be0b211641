#!/usr/bin/env bash
# The test command's time budget, stage by stage.
#   scripts/ci-time.sh <stage> <command...>   runs the command and records its wall and CPU time (user+system
#                                            of the command and everything it waited for) under <stage>
#   scripts/ci-time.sh --report               prints every recorded stage and the totals
# Records go to $KX_CI_TIMES (default build/ci-times.tsv). Stages that run side by side each count their own
# wall time; the report's last line is the wall time since the first record was started.
set -euo pipefail
file=${KX_CI_TIMES:-build/ci-times.tsv}
mkdir -p "$(dirname "$file")"
if [ "${1:-}" = "--report" ]; then
  [ -f "$file" ] || { echo "ci-time: no stage recorded in $file"; exit 0; }
  awk -F'\t' -v now="$(date +%s)" '
    BEGIN { printf "%-28s %9s %9s\n", "stage", "wall s", "cpu s" }
    { printf "%-28s %9.0f %9.0f%s\n", $1, $3, $4, ($5 != 0 ? "   FAILED" : ""); cpu += $4
      if (first == "" || $2 < first) first = $2 }
    END { printf "%-28s %9.0f %9.0f\n", "total (wall since start)", now - first, cpu }' "$file"
  exit 0
fi
stage=$1; shift
begin=$(date +%s)
times=$(mktemp)
status=0
/usr/bin/time -f "%e %U %S" -o "$times" "$@" || status=$?
read -r wall user sys < <(tail -1 "$times")
rm -f "$times"
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
printf '%s\t%s\t%s\t%s\t%s\n' "$stage" "$begin" "$wall" "$cpu" "$status" >> "$file"
printf '== %s: %.0f s wall, %.0f s cpu%s\n' "$stage" "$wall" "$cpu" "$([ $status -ne 0 ] && echo ", FAILED ($status)")"
exit $status
