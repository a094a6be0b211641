#!/usr/bin/env bash
# One idle simulated hour of the default scenario (wlansim --seconds 3600: the adapter scans, connects,
# exchanges 90 frames and disconnects in its first 8 s, then idles on channel 1 beside three beaconing access
# points), for one build or two side by side:
#   - instructions (callgrind, independent of the machine's load): the whole run and the driver's own
#     (pennoc.so), beside the floor of a run of 10 simulated seconds (the same start, connection and halt
#     without the idle hour);
#   - CPU time (user + system), the median of the rounds, the builds' runs alternating so that the load of a
#     shared machine falls on both alike, beside the same floor; the machine's load printed before and after.
# Usage: scripts/idle_hour.sh [rounds] build [other-build]
set -euo pipefail
rounds=${1:-7}
shift
builds=("$@")
[ "${#builds[@]}" -ge 1 ] || { echo "usage: $0 [rounds] build [other-build]" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Instructions of a run: the total and the driver's own, in millions.
instructions() {
    local wlansim=$1 seconds=$2 out="$dir/cg.out"
    valgrind --tool=callgrind --dump-instr=no --callgrind-out-file="$out" "$wlansim" --seconds "$seconds" \
        >"$dir/cg.log" 2>&1 || { echo "the run failed under callgrind: $(tail -1 "$dir/cg.log")" >&2; exit 1; }
    callgrind_annotate --threshold=100 "$out" 2>/dev/null | awk '
        /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
        /pennoc\.so\]$/ { gsub(",", "", $1); driver += $1 }
        END { printf "%.1f %.1f\n", total / 1e6, driver / 1e6 }'
}

if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    printf '%-40s %22s %22s %22s\n' build "hour: M instructions" "of them the driver" "floor (10 s): M"
    for b in "${builds[@]}"; do
        read -r hourTotal hourDriver < <(instructions "$b/tools/wlansim" 3600)
        read -r floorTotal _ < <(instructions "$b/tools/wlansim" 10)
        printf '%-40s %22s %22s %22s\n' "$b" "$hourTotal" "$hourDriver" "$floorTotal"
    done
else
    echo "(no valgrind: instructions not counted)"
fi

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
    for i in "${!builds[@]}"; do
        w="${builds[$i]}/tools/wlansim"
        for seconds in 3600 10; do
            /usr/bin/time -f "%U %S" -o "$dir/t" "$w" --seconds "$seconds" >"$dir/out" 2>&1 ||
                { echo "the run of $seconds s failed with ${builds[$i]}: $(tail -1 "$dir/out")" >&2; exit 1; }
            awk '{printf "%.3f\n", $1 + $2}' "$dir/t" >>"$dir/cpu.$i.$seconds"
        done
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %22s %22s\n' build "hour: CPU s (median)" "floor (10 s): CPU s"
for i in "${!builds[@]}"; do
    printf '%-40s %22s %22s\n' "${builds[$i]}" "$(median <"$dir/cpu.$i.3600")" "$(median <"$dir/cpu.$i.10")"
done
