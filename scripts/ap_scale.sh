#!/usr/bin/env bash
# Cost of the air in the number of access points: wlansim runs 10 virtual seconds with 1, 10, 50, 200 and 1,000
# beaconing access points (open and WPA2-PSK, spread over channels 1-11, the adapter idle) and prints the
# timer expiries, the wall time wlansim reports and the CPU time (user + system) of each run, then the
# exponent k of CPU time ~ aps^k fitted (least squares on the logarithms) over the runs with 10 or more
# access points: 1 is linear, 2 quadratic. Usage: scripts/ap_scale.sh [build-dir] [counts...]
set -euo pipefail
build=${1:-build}
shift || true
counts=${*:-1 10 50 200 1000}
wlansim="$build/tools/wlansim"
module="$build/driver/pennoc.so"
[ -x "$wlansim" ] && [ -f "$module" ] || { echo "build wlansim and pennoc first (ninja -C $build wlansim pennoc)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%6s %14s %10s %10s\n' aps expiries wall_s cpu_s
for n in $counts; do
    f="$dir/aps$n.toml"
    printf '[run]\nseconds = 10\nseed = 1\njitter_us = 135\n' >"$f"
    for ((i = 0; i < n; i++)); do
        printf '\n[[peer]]\nkind = "ap"\nname = "ap%d"\nssid = "kx-scale-%d"\nchannel = %d\nsignal = -%d\n' \
            "$i" "$i" $((1 + i % 11)) $((40 + i % 40)) >>"$f"
        if ((i % 2)); then printf 'security = "wpa2-psk"\npassphrase = "kx-scale-passphrase-%d"\n' "$i" >>"$f"; fi
    done
    if ! /usr/bin/time -f "%U %S" -o "$dir/time" "$wlansim" --module "$module" --scenario "$f" >"$dir/out" 2>&1; then
        echo "ap_scale: the run with $n access points failed: $(grep -v '^Command exited' "$dir/out" | tail -1)" >&2
        exit 1
    fi
    exp=$(sed -n 's/.*(\([0-9]*\) timer expiries.*/\1/p' "$dir/out")
    wall=$(sed -n 's/^wall time \([0-9.]*\) s.*/\1/p' "$dir/out")
    cpu=$(awk '{printf "%.3f", $1 + $2}' "$dir/time")
    printf '%6s %14s %10s %10s\n' "$n" "${exp:-?}" "${wall:-?}" "$cpu"
    echo "$n $cpu" >>"$dir/fit"
done
python3 - "$dir/fit" <<'PY'
import math, sys
pts = [tuple(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
pts = [(n, c) for n, c in pts if n >= 10 and c > 0]
if len(pts) >= 2:
    xs = [math.log(n) for n, _ in pts]
    ys = [math.log(c) for _, c in pts]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    k = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    print("fitted exponent (CPU time ~ aps^k, runs with 10 or more access points): k = %.2f" % k)
PY
