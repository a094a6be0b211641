#!/usr/bin/env bash
# Records, or compares against a record, what every scenario does: wlansim's report (its wall-time line left
# out) and the capture of the air, for the built-in scenario and every file under host/scenarios/, with both
# drivers (pennoc, ostrel) and two seeds. A change that must leave the runs as they were (a speed-up) records
# with the build before it and compares with the build after it:
#   scripts/same_on_air.sh record  <build-before> <dir>
#   scripts/same_on_air.sh compare <build-after>  <dir>
# compare prints each run that differs (report or capture) and exits 1 when any does. The build's path and
# the wall time are left out of the reports, and so are the path of the capture and the checkout's.
set -euo pipefail
mode=${1:?record or compare}
build=$(cd "${2:?build directory}" && pwd)
dir=${3:?record directory}
root=$(cd "$(dirname "$0")/.." && pwd)
wlansim="$build/tools/wlansim"
[ -x "$wlansim" ] || { echo "no $wlansim" >&2; exit 2; }
mkdir -p "$dir"
scenarios=("")
while IFS= read -r f; do scenarios+=("$f"); done < <(cd "$root" && find host/scenarios -name '*.toml' | sort)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0
differ=0
for s in "${scenarios[@]}"; do
    for driver in pennoc ostrel; do
        for seed in 1 2; do
            name=$(echo "${s:-builtin}" | tr '/' '_')".$driver.$seed"
            args=(--driver "$driver" --seed "$seed" --pcap "$work/run.pcap")
            [ -n "$s" ] && args+=(--scenario "$root/$s")
            rc=0
            (cd "$work" && "$wlansim" "${args[@]}") >"$work/out" 2>&1 || rc=$?
            { sed -e 's/wall time [0-9.]* s/wall time - s/' -e "s|$build/|<build>/|g" -e "s|$work/|<work>/|g" -e "s|$root/|<root>/|g" "$work/out"; echo "exit $rc"; } >"$work/report"
            [ -f "$work/run.pcap" ] || : >"$work/run.pcap"
            runs=$((runs + 1))
            if [ "$mode" = record ]; then
                cp "$work/report" "$dir/$name.txt"
                cp "$work/run.pcap" "$dir/$name.pcap"
            else
                if ! cmp -s "$work/report" "$dir/$name.txt"; then
                    echo "differs: $name: report"
                    diff "$dir/$name.txt" "$work/report" | head -5 || true
                    differ=$((differ + 1))
                elif ! cmp -s "$work/run.pcap" "$dir/$name.pcap"; then
                    echo "differs: $name: capture"
                    differ=$((differ + 1))
                fi
            fi
            rm -f "$work/run.pcap"
        done
    done
done
if [ "$mode" = record ]; then
    echo "recorded $runs runs in $dir"
else
    echo "$runs runs compared, $differ differ"
    [ "$differ" = 0 ]
fi
