#!/usr/bin/env bash
# Wall and CPU time of a saturated WPA2 traffic run and of one idle simulated hour (the default scenario),
# for one build or two builds side by side: the runs of the builds alternate (round 1 of each, round 2 of
# each, ...) so that the load of a shared machine falls on both alike, and each figure is the median of its
# rounds. The traffic run: the adapter connects to a WPA2-PSK access point that echoes every frame, and the
# operating system hands over 500 frames of 1,500 bytes at once every second for 8 s, as many as the air carries
# with the echoes (CCMP both ways, the chip's and the access point's). Prints the machine's load before and after.
# Usage: scripts/traffic_speed.sh [rounds] build [other-build]
set -euo pipefail
rounds=${1:-5}
shift
builds=("$@")
[ "${#builds[@]}" -ge 1 ] || { echo "usage: $0 [rounds] build [other-build]" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/wpa2.toml" <<'EOF'
[run]
seconds = 12

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-sat"
channel = 6
signal = -40
security = "wpa2-psk"
passphrase = "kx-saturated-passphrase"
echo = true

[[action]]
at = 0.5
do = "connect"
ssid = "kx-sat"
security = "wpa2-psk"
passphrase = "kx-saturated-passphrase"

[[action]]
at = 2.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 3.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 4.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 5.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 6.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 7.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 8.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000

[[action]]
at = 9.0
do = "send"
to = "ds"
count = 500
size = 1500
rate = 100000
EOF
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
    for b in "${!builds[@]}"; do
        w="${builds[$b]}/tools/wlansim"
        /usr/bin/time -f "%e %U %S" -o "$dir/t" "$w" --scenario "$dir/wpa2.toml" >"$dir/out.$b" 2>&1 ||
            { echo "the traffic run failed with ${builds[$b]}: $(tail -1 "$dir/out.$b")" >&2; exit 1; }
        awk '{printf "%s %.3f\n", $1, $2 + $3}' "$dir/t" >>"$dir/traffic.$b"
        /usr/bin/time -f "%e %U %S" -o "$dir/t" "$w" --seconds 3600 >/dev/null 2>&1 || true
        awk '{printf "%s %.3f\n", $1, $2 + $3}' "$dir/t" >>"$dir/idle.$b"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf '%-40s %18s %18s %18s %18s\n' build "traffic wall s" "traffic CPU s" "idle hour wall s" "idle hour CPU s"
for b in "${!builds[@]}"; do
    printf '%-40s %18s %18s %18s %18s\n' "${builds[$b]}" \
        "$(cut -d' ' -f1 "$dir/traffic.$b" | median)" "$(cut -d' ' -f2 "$dir/traffic.$b" | median)" \
        "$(cut -d' ' -f1 "$dir/idle.$b" | median)" "$(cut -d' ' -f2 "$dir/idle.$b" | median)"
done
grep -h "traffic OS -> air\|traffic air -> OS\|result" "$dir/out.0" | sed 's/^/  (first build) /'
