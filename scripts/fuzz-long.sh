#!/usr/bin/env bash
# Runs every libFuzzer target for a longer budget than CI does (outside CI: an evening, a weekend) and
# prints per target the executions and executions per second, the coverage at the end (cov: edges, ft:
# features), and whether the coverage was still rising at the end: the cov and ft of libFuzzer's last
# periodic line at 80% of the budget against those at the end. A target still rising wants a longer run.
# The corpora grow in build-asan/fuzz/corpus-<target> (seeded from fuzz/seeds/<target>), a crash leaves its
# input in build-asan/fuzz/ and the run goes on with the next target; the exit status is 1 when any target
# failed.
# Usage: scripts/fuzz-long.sh [minutes per target, default 10] [target...] (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
shift $(($# > 0 ? 1 : 0))
only="$*"
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (s < 1) s = 1; print s }')
. scripts/fuzz-build.sh
fuzz_build
[ -z "$only" ] || targets=$only

# Prefixes each line with the seconds since the target started.
stamp() {
  local start=$SECONDS
  while IFS= read -r line; do printf '%d %s\n' "$((SECONDS - start))" "$line"; done
}

# From a stamped log: "cov ft" of the last line with coverage at or before second $2 (0 0 when none).
coverage_at() {
  awk -v limit="$2" '$1 <= limit {
      for (i = 2; i < NF; i++) { if ($i == "cov:") c = $(i + 1); if ($i == "ft:") f = $(i + 1) }
    }
    END { print (c == "" ? 0 : c), (f == "" ? 0 : f) }' "$1"
}

printf '%-26s %12s %8s %8s %8s  %s\n' target executions exec/s cov ft "still rising (cov/ft at 80% -> end)"
status=0
for t in $targets; do
  corpus="$dir/fuzz/corpus-$t"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  log="$dir/fuzz/$t.long.log"
  rc=0
  "$dir/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/fuzz/$t-" \
    "$corpus" $seeds 2>&1 | stamp > "$log" || rc=$?
  execs=$(awk '/stat::number_of_executed_units/ { n = $NF } END { print (n == "" ? "?" : n) }' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ { n = $NF } END { print (n == "" ? "?" : n) }' "$log")
  read -r cov ft < <(coverage_at "$log" "$seconds")
  read -r cov80 ft80 < <(coverage_at "$log" "$((seconds * 8 / 10))")
  if [ "$cov" -gt "$cov80" ] || [ "$ft" -gt "$ft80" ]; then rising=yes; else rising=no; fi
  verdict="$rising ($cov80/$ft80 -> $cov/$ft)"
  if [ "$rc" -ne 0 ]; then
    verdict="FAILED (exit $rc): see $log"
    status=1
  fi
  printf '%-26s %12s %8s %8s %8s  %s\n' "$t" "$execs" "$rate" "$cov" "$ft" "$verdict"
done
exit $status
