#!/usr/bin/env bash
# Memory against traffic: wlansim connects to a WPA2-PSK access point and sends N frames of 200 bytes each way
# at 1,000 frames per second (the operating system to the distribution system and the distribution system to
# the operating system), for N = 1,000 and 100,000, and prints each run's peak memory (maximum resident set)
# and CPU time, then the ratio of the peaks (the simulator keeps counters and a bounded window of records, not
# every frame: the goal is at most 1.2). It exits 1 when a run failed (wlansim's status), a direction did not
# carry every frame, or the ratio is above 1.2: a figure of a run that did not happen, or one past the goal, fails.
# Usage: scripts/traffic_memory.sh [build-dir] [counts...]
set -euo pipefail
build=${1:-build}
shift || true
counts=${*:-1000 100000}
wlansim="$build/tools/wlansim"
module="$build/driver/pennoc.so"
[ -x "$wlansim" ] && [ -f "$module" ] || { echo "build wlansim and pennoc first (ninja -C $build wlansim pennoc)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%8s %12s %10s %8s %s\n' frames peak_kb cpu_s result traffic
first=""
failed=0
for n in $counts; do
    f="$dir/t$n.toml"
    cat >"$f" <<TOML
[run]
seconds = $((5 + n / 1000))
seed = 1

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
security = "wpa2-psk"
passphrase = "kx-default-passphrase"
signal = -45

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "send"
to = "ds"
count = $n
size = 200
rate = 1000

[[action]]
at = 3.0
do = "ap-send"
peer = "home"
count = $n
size = 200
rate = 1000
TOML
    rc=0
    /usr/bin/time -f "%M %U %S" -o "$dir/time" "$wlansim" --module "$module" --scenario "$f" >"$dir/out" 2>&1 || rc=$?
    tail -1 "$dir/time" >"$dir/time.last"
    read -r rss user sys <"$dir/time.last"
    result=$(sed -n 's/^wall time .* result \(.*\)$/\1/p' "$dir/out")
    got=$(grep -c "frames ($((n * 200)) bytes) sent, $n received" "$dir/out" || true)
    printf '%8s %12s %10s %8s %s\n' "$n" "$rss" "$(echo "$user + $sys" | bc -l | sed 's/^\./0./')" "${result:-?}" \
        "$got of 2 directions complete"
    if [ "$rc" != 0 ] || [ "$got" != 2 ]; then
        echo "traffic_memory: the run of $n frames each way exited $rc with $got of 2 directions complete" >&2
        failed=1
    fi
    [ -z "$first" ] && first=$rss
    last=$rss
done
ratio=$(echo "scale=3; $last / $first" | bc -l | sed 's/^\./0./')
echo "peak of the last run / peak of the first: $ratio"
if [ "$(echo "$ratio > 1.2" | bc -l)" = 1 ]; then
    echo "traffic_memory: the peak grew $ratio times, past the goal of 1.2" >&2
    failed=1
fi
exit "$failed"
