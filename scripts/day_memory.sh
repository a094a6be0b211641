#!/usr/bin/env bash
# A day of use against memory: wlansim runs 24 virtual hours in which, every hour, the operating system connects
# to a WPA2-PSK access point, 600 frames of 200 bytes go each way, the access point renews the group key five
# times and the operating system disconnects (24 connects, 120 rekeys). The same scenario runs twice, cut at
# hour 1 and at hour 24 (--seconds), and the script prints each run's peak memory (maximum resident set) side by
# side with their ratio; it fails when hour 24 is more than 5% above hour 1 or a run fails. The driver's pool is
# checked empty at the halt by wlansim itself. The run's records (the OS sides' indications and completions, the
# traffic ledger, the chip's command log, the freed I/O packets) keep windows that fill within the first hour, so
# hour 24 stays within 5% of hour 1; a 24-hour run takes some 6 s of CPU with either driver. Both runs keep the
# same address layout (setarch -R): with addresses drawn at random, the peak of one and the same run moves by up to
# 2 MB (6%) from run to run, more than the growth the gate is for; with one layout, runs of one cut agree to the
# page and the ratio is the growth after the first hour alone.
# Usage: scripts/day_memory.sh [build-dir] [pennoc|ostrel] [hours]
set -euo pipefail
build=${1:-build}
driver=${2:-pennoc}
hours=${3:-24}
wlansim="$build/tools/wlansim"
module="$build/driver/$driver.so"
[ -x "$wlansim" ] && [ -f "$module" ] || { echo "build wlansim and $driver first (ninja -C $build wlansim $driver)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
f="$dir/day.toml"
cat >"$f" <<TOML
[run]
seconds = $((hours * 3600))
seed = 1

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 11
security = "wpa2-psk"
passphrase = "kx-home-passphrase"
signal = -45
echo = true
TOML
for ((h = 0; h < hours; h++)); do
    t=$((h * 3600))
    cat >>"$f" <<TOML

[[action]]
at = $((t + 2)).0
do = "connect"
ssid = "kx-home"

[[action]]
at = $((t + 10)).0
do = "send"
to = "ds"
count = 600
size = 200
rate = 10

[[action]]
at = $((t + 10)).0
do = "ap-send"
peer = "home"
count = 600
size = 200
rate = 10
TOML
    for k in 1 2 3 4 5; do
        printf '\n[[action]]\nat = %d.0\ndo = "rekey"\npeer = "home"\n' $((t + 10 + k * 100)) >>"$f"
    done
    printf '\n[[action]]\nat = %d.0\ndo = "disconnect"\n' $((t + 3500)) >>"$f"
done
printf '%6s %12s %10s %10s %s\n' hours peak_kb cpu_s wall_s result
declare -A peak
for cut in 1 "$hours"; do
    start=$(date +%s.%N)
    /usr/bin/time -f "%M %U %S" -o "$dir/time" setarch "$(uname -m)" -R "$wlansim" --driver "$driver" --module "$module" --scenario "$f" \
        --seconds $((cut * 3600)) >"$dir/out$cut" 2>&1 || true
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    read -r rss user sys <"$dir/time"
    peak[$cut]=$rss
    result=$(sed -n 's/^wall time .* result \(.*\)$/\1/p' "$dir/out$cut")
    printf '%6s %12s %10.1f %10.1f %s\n' "$cut" "$rss" "$(echo "$user + $sys" | bc -l)" "$wall" "${result:-?}"
    [ "$result" = ok ] || { tail -20 "$dir/out$cut"; echo "the $cut-hour run failed"; exit 1; }
done
ratio=$(echo "${peak[$hours]} / ${peak[1]}" | bc -l)
printf 'hour 1: %s KB, hour %s: %s KB, ratio %.3f (at most 1.05)\n' "${peak[1]}" "$hours" "${peak[$hours]}" "$ratio"
[ "$(echo "$ratio <= 1.05" | bc -l)" = 1 ] || { echo "memory grew over the day"; exit 1; }
