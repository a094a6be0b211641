#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (coverage and ASan+UBSan everywhere) and runs each for a few
# seconds, as many at once as the machine has cores. A target that ran fewer than $min_runs inputs in that
# time (a slow one: a whole adapter under it) goes on from its grown corpus until it has run them, for at
# most $max_extra seconds more, so that every target meets a few thousand inputs whatever the machine.
# Usage: scripts/fuzz.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
min_runs=${KX_FUZZ_MIN_RUNS:-5000}
max_extra=${KX_FUZZ_MAX_EXTRA:-120}
. scripts/fuzz-build.sh
fuzz_build
# run_target <name>: one target from its corpus and seeds; its output goes to its log.
run_target() {
  local t=$1
  local corpus="$dir/fuzz/corpus-$t"
  mkdir -p "$corpus"
  local seeds="fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  local log="$dir/fuzz/$t.log"
  if ! "$dir/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds > "$log" 2>&1; then
    echo failed > "$dir/fuzz/$t.status"
    return
  fi
  local ran
  ran=$(awk '/stat::number_of_executed_units/ { n = $NF } END { print (n == "" ? 0 : n) }' "$log")
  if [ "$ran" -lt "$min_runs" ]; then
    # The rest of the inputs, from the corpus the first part grew.
    if ! "$dir/fuzz/$t" -runs=$((min_runs - ran)) -max_total_time="$max_extra" -print_final_stats=1 "$corpus" \
      >> "$log" 2>&1; then
      echo failed > "$dir/fuzz/$t.status"
      return
    fi
  fi
  echo ok > "$dir/fuzz/$t.status"
}
export -f run_target
export dir seconds min_runs max_extra
rm -f "$dir"/fuzz/*.status
printf '%s\n' $targets | xargs -P "$(nproc)" -I{} bash -c 'run_target {}'
status=0
for t in $targets; do
  echo "== $t ($seconds s)"
  if [ "$(cat "$dir/fuzz/$t.status" 2>/dev/null)" != ok ]; then
    tail -40 "$dir/fuzz/$t.log"
    status=1
  else
    awk '/stat::number_of_executed_units/ { n += $NF } /DONE.*cov:/ { d = $0 }
      END { print "executed units: " n; if (d != "") print d }' "$dir/fuzz/$t.log"
  fi
done
exit $status
