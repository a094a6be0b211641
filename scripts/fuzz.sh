#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (coverage and ASan+UBSan everywhere) and runs each for a few
# seconds. Usage: scripts/fuzz.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
. scripts/fuzz-build.sh
fuzz_build
status=0
for t in $targets; do
  corpus="$dir/fuzz/corpus-$t"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  echo "== $t ($seconds s)"
  if ! "$dir/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds \
      2> "$dir/fuzz/$t.log"; then
    tail -40 "$dir/fuzz/$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$dir/fuzz/$t.log" | tail -2 || true
  fi
done
exit $status
