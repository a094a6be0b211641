#!/usr/bin/env bash
# Runs every benchmark program of a build once, briefly (one short round of each case, no repetitions), so a
# benchmark that no longer runs (a case that errors, a program that crashes or finds nothing to run) fails CI.
# The figures of such a run mean nothing: scripts/bench.sh measures.
# Usage: scripts/bench_once.sh [build-dir]   (default build)
set -uo pipefail
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
ran=0
for exe in "$build"/bench/*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    b=$(basename "$exe")
    ran=$((ran + 1))
    if ! "$exe" --benchmark_min_time=0 --benchmark_format=json >"$dir/$b.json" 2>"$dir/$b.err"; then
        echo "$b: exited non-zero: $(tail -3 "$dir/$b.err")"
        failed=1
        continue
    fi
    python3 - "$b" "$dir/$b.json" <<'PY' || failed=1
import json, sys
name, path = sys.argv[1], sys.argv[2]
cases = json.load(open(path)).get("benchmarks", [])
bad = [c for c in cases if c.get("error_occurred")]
for c in bad:
    print(f"{name}: {c['name']}: {c.get('error_message', 'error')}")
if not cases:
    print(f"{name}: no case ran")
sys.exit(1 if bad or not cases else 0)
PY
done
[ "$ran" -gt 0 ] || { echo "no benchmark program in $build/bench"; exit 1; }
[ "$failed" = 0 ] && echo "$ran benchmark programs ran once, every case without error"
exit "$failed"
