#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (coverage and ASan+UBSan everywhere) and runs each for a few
# seconds, as many at once as the machine has cores. Usage: scripts/fuzz.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
. scripts/fuzz-build.sh
fuzz_build
# run_target <name>: one target from its corpus and seeds; its output goes to its log.
run_target() {
  local t=$1
  local corpus="$dir/fuzz/corpus-$t"
  mkdir -p "$corpus"
  local seeds="fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  if "$dir/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds > "$dir/fuzz/$t.log" 2>&1; then
    echo ok > "$dir/fuzz/$t.status"
  else
    echo failed > "$dir/fuzz/$t.status"
  fi
}
export -f run_target
export dir seconds
rm -f "$dir"/fuzz/*.status
printf '%s\n' $targets | xargs -P "$(nproc)" -I{} bash -c 'run_target {}'
status=0
for t in $targets; do
  echo "== $t ($seconds s)"
  if [ "$(cat "$dir/fuzz/$t.status" 2>/dev/null)" != ok ]; then
    tail -40 "$dir/fuzz/$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|DONE.*cov:' "$dir/fuzz/$t.log" | tail -2 || true
  fi
done
exit $status
