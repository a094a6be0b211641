#!/usr/bin/env bash
# Cost of the air in the number of access points: wlansim runs 10 virtual seconds with 1, 10, 50 and 200
# beaconing access points (open and WPA2-PSK, spread over channels 1-11, the adapter idle) and prints the
# timer expiries and the wall time of each run. Usage: scripts/ap_scale.sh [build-dir] [counts...]
set -euo pipefail
build=${1:-build}
shift || true
counts=${*:-1 10 50 200}
wlansim="$build/tools/wlansim"
module="$build/driver/pennoc.so"
[ -x "$wlansim" ] && [ -f "$module" ] || { echo "build wlansim and pennoc first (ninja -C $build wlansim pennoc)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%6s %14s %10s\n' aps expiries wall_s
for n in $counts; do
    f="$dir/aps$n.toml"
    printf '[run]\nseconds = 10\nseed = 1\njitter_us = 135\n' >"$f"
    for ((i = 0; i < n; i++)); do
        printf '\n[[peer]]\nkind = "ap"\nname = "ap%d"\nssid = "kx-scale-%d"\nchannel = %d\nsignal = -%d\n' \
            "$i" "$i" $((1 + i % 11)) $((40 + i % 40)) >>"$f"
        if ((i % 2)); then printf 'security = "wpa2-psk"\npassphrase = "kx-scale-passphrase-%d"\n' "$i" >>"$f"; fi
    done
    out=$("$wlansim" --module "$module" --scenario "$f" 2>&1)
    exp=$(sed -n 's/.*(\([0-9]*\) timer expiries.*/\1/p' <<<"$out")
    wall=$(sed -n 's/^wall time \([0-9.]*\) s.*/\1/p' <<<"$out")
    printf '%6s %14s %10s\n' "$n" "${exp:-?}" "${wall:-?}"
done
