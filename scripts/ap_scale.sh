#!/usr/bin/env bash
# Cost of the air in the number of access points, in steady state: wlansim runs the same scenario (the
# beaconing access points, open and WPA2-PSK, spread over channels 1-11, the adapter idle) for a short and a
# long virtual time, and the CPU time (user + system) of the long run less the short one's, over their
# difference, is the CPU per simulated second once everything is set up (the start-up, the driver's load
# and the first scans, cancels out). The short run is 10 s; the long one 10 s more than 30,000 / aps seconds
# (at least 100, at most 1,000), so that every count's difference is some 0.1 s of CPU or more. Each run is repeated and its median CPU taken. Prints per count the
# timer expiries and wall time of the short run, both runs' CPU and the steady CPU per simulated second,
# then the exponent k of steady CPU ~ aps^k fitted (least squares on the logarithms) over the counts of 100
# or more access points: 1 is linear, 2 quadratic.
# With KX_AP_SCALE_INSTRUCTIONS=1 the measure is the instructions valgrind counts (callgrind), not CPU time: the
# same on a loaded machine as on a quiet one; the long run is then 10 s more than 3,000 / aps seconds (10 to
# 100), each run once, and the figures are millions of instructions.
# Usage: scripts/ap_scale.sh [build-dir] [counts...]   (KX_AP_SCALE_REPEAT=3, KX_AP_SCALE_INSTRUCTIONS=1)
set -euo pipefail
build=${1:-build}
shift || true
counts=${*:-1 10 100 300 1000}
short=10
repeat=${KX_AP_SCALE_REPEAT:-3}
instructions=${KX_AP_SCALE_INSTRUCTIONS:-0}
[ "$instructions" = 1 ] && repeat=1
wlansim="$build/tools/wlansim"
module="$build/driver/pennoc.so"
[ -x "$wlansim" ] && [ -f "$module" ] || { echo "build wlansim and pennoc first (ninja -C $build wlansim pennoc)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Runs the scenario of n access points for s virtual seconds `repeat` times; prints the median CPU seconds.
# The last run's output stays in $dir/out.
run() {
    local n=$1 s=$2 f="$dir/aps$1.toml"
    : >"$dir/cpus"
    for ((r = 0; r < repeat; r++)); do
        local measure=(/usr/bin/time -f "%U %S" -o "$dir/time")
        [ "$instructions" = 1 ] && measure=(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$dir/time")
        if ! "${measure[@]}" "$wlansim" --module "$module" --scenario "$f" --seconds "$s" >"$dir/out" 2>&1; then
            echo "ap_scale: the run with $n access points failed: $(grep -v '^Command exited' "$dir/out" | tail -1)" >&2
            exit 1
        fi
        if [ "$instructions" = 1 ]; then
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$dir/time" | awk '{printf "%.1f\n", $1 / 1e6}' >>"$dir/cpus"
        else
            awk '{printf "%.3f\n", $1 + $2}' "$dir/time" >>"$dir/cpus"
        fi
    done
    sort -n "$dir/cpus" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

if [ "$instructions" = 1 ]; then
    printf '%6s %14s %8s %10s %8s %10s %14s\n' aps expiries wall_s Minstr_short long_s Minstr_long steady_Minstr_per_s
else
    printf '%6s %14s %8s %10s %8s %10s %14s\n' aps expiries wall_s cpu_short long_s cpu_long steady_ms_per_s
fi
for n in $counts; do
    f="$dir/aps$n.toml"
    printf '[run]\nseconds = 10\nseed = 1\njitter_us = 135\n' >"$f"
    for ((i = 0; i < n; i++)); do
        printf '\n[[peer]]\nkind = "ap"\nname = "ap%d"\nssid = "kx-scale-%d"\nchannel = %d\nsignal = -%d\n' \
            "$i" "$i" $((1 + i % 11)) $((40 + i % 40)) >>"$f"
        if ((i % 2)); then printf 'security = "wpa2-psk"\npassphrase = "kx-scale-passphrase-%d"\n' "$i" >>"$f"; fi
    done
    if [ "$instructions" = 1 ]; then
        long=$((short + 3000 / n))
        ((long < short + 10)) && long=$((short + 10))
        ((long > short + 100)) && long=$((short + 100))
    else
        long=$((short + 30000 / n))
        ((long < short + 100)) && long=$((short + 100))
        ((long > short + 1000)) && long=$((short + 1000))
    fi
    c1=$(run "$n" "$short")
    exp=$(sed -n 's/.*(\([0-9]*\) timer expiries.*/\1/p' "$dir/out")
    wall=$(sed -n 's/^wall time \([0-9.]*\) s.*/\1/p' "$dir/out")
    c2=$(run "$n" "$long")
    scale=1000
    [ "$instructions" = 1 ] && scale=1
    steady=$(awk -v a="$c1" -v b="$c2" -v s="$short" -v l="$long" -v k="$scale" 'BEGIN {printf "%.2f", (b - a) / (l - s) * k}')
    printf '%6s %14s %8s %10s %8s %10s %14s\n' "$n" "${exp:-?}" "${wall:-?}" "$c1" "$long" "$c2" "$steady"
    echo "$n $steady" >>"$dir/fit"
done
python3 - "$dir/fit" <<'PY'
import math, sys
pts = [tuple(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
pts = [(n, c) for n, c in pts if n >= 100 and c > 0]
if len(pts) >= 2:
    xs = [math.log(n) for n, _ in pts]
    ys = [math.log(c) for _, c in pts]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    k = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    print("fitted exponent (steady cost per simulated second ~ aps^k, 100 or more access points): k = %.2f" % k)
PY
