#!/usr/bin/env bash
# The driver's own instructions per frame pair through the USB model (usb_path_bench's rounds: one frame
# sent from the send handler to the bulk-out transfer's completion, one received from the chip's bulk-in
# buffer to the indication and the read posted again; one frame per call), split from the platform's
# framework and bus models, the emulated chip (its CCMP included), OpenSSL and libc by the code that ran
# them (the driver: the functions its libraries define, libkx_core.a and libkx_n6.a; the platform model: its
# shared library): usb_path_bench runs under callgrind, collecting inside its rounds only. Then the
# benchmark itself (not under valgrind) gives the whole round's CPU time per pair (median of 5) beside the
# floor of one copy of the frame each way, with the machine's load. Needs valgrind.
# Where perf is installed, the driver's own time per frame pair follows: 7 rounds, WPA2 and open interleaved,
# each one run of the benchmark (not under valgrind) sampled by perf on the cpu-clock software event (no
# hardware counter needed); the driver's time is the share of the samples that fell in the driver's
# functions times the CPU time per pair that the same run measured (so the driver's code is timed as it runs
# in the rig, its caches shared with the platform model, the chip and OpenSSL). Printed: the median of the
# rounds, each round's figures and the machine's load beside them.
# Each round runs pinned to one CPU (taskset), WPA2 and open of a round on the same one, the rounds taking the
# CPUs this shell may use in turn (or those of USB_SHARE_CPUS, e.g. "0 3 5", in turn): a virtual machine's
# CPUs need not run alike, so every round names its CPU and the medians are printed per CPU as well as over
# all rounds. No CPU is picked for being fast: a round's CPU is its place in the turn.
# Usage: scripts/usb_path_share.sh [build-dir] [size] [wpa2: 1 or 0] [rounds]
set -euo pipefail
build=${1:-build}
size=${2:-512}
wpa2=${3:-1}
rounds=${4:-7}
bench="$build/bench/usb_path_bench"
[ -x "$bench" ] || { echo "build usb_path_bench first (ninja -C $build usb_path_bench)" >&2; exit 1; }
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
filter="BM_UsbPath/bytes:$size/wpa2:$wpa2\$"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Two seconds under valgrind: the first round alone (its code translated) may take half a second, and a
# figure per round wants thousands of rounds rather than the first few.
valgrind --tool=callgrind --toggle-collect='*UsbRig::Round*' --callgrind-out-file="$dir/cg" "$bench" \
    --benchmark_filter="$filter" --benchmark_min_time=2 >"$dir/out" 2>"$dir/err" ||
    { echo "usb_path_bench failed under callgrind" >&2; cat "$dir/err" >&2; exit 1; }
if grep -q "ERROR OCCURRED" "$dir/out"; then
    echo "usb_path_bench stopped with an error under callgrind: $(grep -o "ERROR OCCURRED.*" "$dir/out")" >&2
    exit 1
fi
callgrind_annotate --inclusive=no --threshold=100 "$dir/cg" >"$dir/ann" 2>/dev/null
nm -C --defined-only "$build/driver/libkx_core.a" "$build/driver/libkx_n6.a" 2>/dev/null |
    sed -n 's/^[0-9a-f]* [TtWw] //p' | sort -u >"$dir/driver_functions"
"$bench" --benchmark_filter="$filter|BM_MemcpyPairFloor/$size\$" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null >"$dir/time.json"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$dir/cg" "$dir/ann" "$dir/time.json" "$dir/driver_functions" "$size" "$wpa2" <<'PY'
import json, re, sys
cg, ann, timing, functions, size, wpa2 = sys.argv[1:7]
driver = set(l.rstrip("\n") for l in open(functions))
# The rounds: the calls that UsbRig::Round makes of the send handler (once a round). Beside them, what the
# driver's functions spend in the C library they call (the copies of the frames, some clears): counted with
# the C library below, like the floor's copies, and shown apart.
rounds, names, objs, infn, callee = 0, {}, {}, False, ""
fn, ob, cob, pending, in_libc = "", "", "", False, 0
for line in open(cg):
    line = line.rstrip("\n")
    m = re.match(r"(c?)(fn|ob)=\((\d+)\)(?: (.*))?$", line)
    if m:
        table = names if m.group(2) == "fn" else objs
        if m.group(4):
            table[m.group(3)] = m.group(4)
        name = table.get(m.group(3), "")
        if m.group(1) == "" and m.group(2) == "fn":
            fn = name
            infn = "UsbRig::Round" in name
        elif m.group(1) == "" and m.group(2) == "ob":
            ob = name
        elif m.group(2) == "fn":
            callee = name
        else:
            cob = name
        continue
    m = re.match(r"calls=(\d+)", line)
    if m:
        if infn and callee.startswith("N6XmitSendNetBufferLists"):
            rounds += int(m.group(1))
        pending = True
        continue
    if pending:
        pending = False
        if ob.endswith("usb_path_bench") and fn in driver and "libc.so" in cob:
            in_libc += int(line.split()[-1])
        cob = ""
groups = {"driver": 0, "platform model": 0, "simulator (chip, access point's CCMP) and the bench": 0, "OpenSSL": 0,
          "libc, libstdc++ and the rest": 0}
total = 0
for line in open(ann):
    m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S+?):(\S.*?)\s+\[(.*)\]\s*$", line)
    if not m:
        continue
    ir = int(m.group(1).replace(",", ""))
    path, obj = m.group(2), m.group(4)
    total += ir
    function = m.group(3)
    if obj.endswith("usb_path_bench") and function in driver:
        groups["driver"] += ir
    elif "libkxplatform" in obj:
        groups["platform model"] += ir
    elif obj.endswith("usb_path_bench"):
        groups["simulator (chip, access point's CCMP) and the bench"] += ir
    elif "libcrypto" in obj:
        groups["OpenSSL"] += ir
    else:
        groups["libc, libstdc++ and the rest"] += ir
if rounds < 100 or total == 0:
    sys.exit("only %d rounds were recorded: too few for a figure per round" % rounds)
ns, floor = None, None
for b in json.load(open(timing))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    if b["name"].startswith("BM_UsbPath"):
        ns = b["cpu_time"]
    if b["name"].startswith("BM_MemcpyPairFloor/"):
        floor = b["cpu_time"]
print("usb_path_bench, %s-byte frames, %s, one frame per call: %d rounds recorded" % (size, "WPA2" if wpa2 == "1" else "open", rounds))
print("| code | instructions per frame pair | share |")
print("|---|---|---|")
for name, ir in groups.items():
    print("| %s | %.0f | %.1f%% |" % (name, ir / rounds, 100.0 * ir / total))
print("| whole round | %.0f | 100%% |" % (total / rounds))
print()
print("of the C library's, called from the driver's functions (the frames' copies, clears): %.0f instructions per pair"
      % (in_libc / rounds))
if ns is not None and floor is not None:
    print()
    print("whole round, CPU time per frame pair (median of 5): %.0f ns; floor (one copy of the frame each way): %.1f ns" % (ns, floor))
PY

command -v perf >/dev/null || { echo "perf is not installed: the driver's sampled time is not measured"; exit 0; }
command -v taskset >/dev/null || { echo "taskset is not installed: the rounds cannot be pinned" >&2; exit 1; }
# The CPUs of the turn: USB_SHARE_CPUS, or every CPU this shell may run on.
if [ -n "${USB_SHARE_CPUS:-}" ]; then
    read -r -a cpus <<<"$USB_SHARE_CPUS"
else
    mapfile -t cpus < <(python3 -c 'import os; print("\n".join(str(c) for c in sorted(os.sched_getaffinity(0))))')
fi
[ "${#cpus[@]}" -gt 0 ] || { echo "no CPU to pin the rounds to" >&2; exit 1; }
echo
echo "the driver's own time per frame pair, $size-byte frames, one frame per call: perf cpu-clock samples in the driver's functions x CPU per pair of the same run"
echo "rounds pinned in turn to CPUs: ${cpus[*]}"
for r in $(seq 1 "$rounds"); do
    order="1 0"
    [ $((r % 2)) -eq 0 ] && order="0 1"
    cpu=${cpus[$(((r - 1) % ${#cpus[@]}))]}
    for w in $order; do
        load=$(cut -d' ' -f1 /proc/loadavg)
        echo "$cpu" >"$dir/cpu.$w.$r"
        taskset -c "$cpu" perf record -q -e cpu-clock -F 10000 -o "$dir/perf.$w.$r" -- "$bench" \
            --benchmark_filter="BM_UsbPath/bytes:$size/wpa2:$w\$" --benchmark_min_time=1 \
            --benchmark_format=json >"$dir/run.$w.$r.json" 2>/dev/null ||
            { echo "usb_path_bench failed under perf" >&2; exit 1; }
        perf report -i "$dir/perf.$w.$r" --stdio --sort dso,sym --percent-limit 0 2>/dev/null >"$dir/rep.$w.$r"
        echo "$load" >"$dir/load.$w.$r"
    done
done
python3 - "$dir" "$rounds" "$build/bench/usb_path_bench" "$dir/driver_functions" <<'PY'
import json, re, statistics, sys, os
d, rounds, bench, functions = sys.argv[1], int(sys.argv[2]), os.path.basename(sys.argv[3]), sys.argv[4]
def bare(s):  # the name without its parameter list, as perf prints it
    depth = 0
    for i in range(len(s) - 1, -1, -1):
        if s[i] == ")":
            depth += 1
        elif s[i] == "(":
            depth -= 1
            if depth == 0:
                return s[:i]
    return s
driver = set(bare(l.rstrip("\n")) for l in open(functions))
for w in ("1", "0"):
    figures = []
    for r in range(1, rounds + 1):
        share, total = 0.0, 0.0
        for line in open("%s/rep.%s.%d" % (d, w, r)):
            m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[[.k]\]\s+(.*?)\s*$", line)
            if not m:
                continue
            total += float(m.group(1))
            if m.group(2) == bench and m.group(3) in driver:
                share += float(m.group(1))
        ns = None
        for b in json.load(open("%s/run.%s.%d.json" % (d, w, r)))["benchmarks"]:
            if b.get("error_occurred"):
                sys.exit("usb_path_bench stopped with an error: %s" % b.get("error_message"))
            ns = b["cpu_time"]
        if ns is None or total == 0:
            sys.exit("no samples or no timing in round %d" % r)
        load = open("%s/load.%s.%d" % (d, w, r)).read().strip()
        cpu = open("%s/cpu.%s.%d" % (d, w, r)).read().strip()
        figures.append((share / total * ns, share / total, ns, load, cpu))
    med = statistics.median(f[0] for f in figures)
    print("%s: driver %.0f ns per pair (median of %d rounds); rounds: %s" % (
        "WPA2" if w == "1" else "open", med, rounds,
        "; ".join("%.0f ns = %.1f%% of %.0f ns, CPU %s, load %s" % (f[0], 100 * f[1], f[2], f[4], f[3])
                  for f in figures)))
    by_cpu = {}
    for f in figures:
        by_cpu.setdefault(f[4], []).append(f)
    print("  per CPU: %s" % "; ".join(
        "CPU %s: driver %.0f ns of a %.0f ns round (median of %d)" % (
            c, statistics.median(f[0] for f in fs), statistics.median(f[2] for f in fs), len(fs))
        for c, fs in sorted(by_cpu.items(), key=lambda kv: int(kv[0]))))
PY
