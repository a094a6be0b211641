#!/usr/bin/env bash
# Runs every benchmark of bench/ (a Release build) and prints each figure beside the floor or anchor it was
# measured against in the same run, with their ratio (figure time / floor time: 1.00 is at the floor), the
# whole stack's frames per second beside the USB 2.0 and 3.0 line rates (stack_bench), then
# wlansim's whole-run figures: one idle hour of the default scenario (wall time, peak memory), peak memory
# against traffic (scripts/traffic_memory.sh), the driver's share of the whole stack by instructions
# (scripts/stack_share.sh, with valgrind), the cost of the air in the number of access points
# (scripts/ap_scale.sh) and, with --long, 30 virtual days. Each case names what one item is (a frame, a
# hand-over, frames per call).
# The output is a Markdown table (the README's performance table comes from it). Run it pinned to a core on a
# shared machine (taskset -c N) and note the load (uptime) beside its figures. It exits 1 when something did not
# measure what it names: a benchmark program that failed or is missing, a case that stopped with an error (its
# row says "stopped"), a wlansim run that failed, or a whole-run script that failed; the table is still printed.
# KX_BENCHES="crypto_bench_aes driver_path_bench" runs those programs alone, without the whole-run figures.
# Usage: scripts/bench.sh [--long] [build-dir]     (build first: ninja -C build <the bench targets> wlansim pennoc)
set -euo pipefail
long=0
if [ "${1:-}" = "--long" ]; then
    long=1
    shift
fi
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
min_time=${KX_BENCH_MIN_TIME:-0.2}
failed=0
echo "load: $(uptime | sed 's/.*load average: //') (1, 5, 15 min) on a machine of $(nproc --all) cores"

benches=${KX_BENCHES:-"crypto_bench_aes crypto_bench_hash_dh tx_bench hard_transmit_bench recv_bench tx_entry_bench mlme_bench
         bss_bench scan_bench peers_bench cmd_bench kernel_bench usb_bench fw_bench driver_path_bench usb_path_bench stack_bench"}
for b in $benches; do
    exe="$build/bench/$b"
    if [ ! -x "$exe" ]; then
        echo "missing $exe (ninja -C $build $b)" >&2
        failed=1
        continue
    fi
    "$exe" --benchmark_min_time="$min_time" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$dir/$b.json" 2>"$dir/$b.err" || { echo "$b failed: $(tail -1 "$dir/$b.err")" >&2; failed=1; }
done

python3 - "$dir" <<'EOF' || failed=1
import json, os, re, sys

d = sys.argv[1]
# (bench, figure, floor): the floor's name is the figure's pattern with its groups filled in.
pairs = [
    ("crypto_bench_aes", r"BM_AesEncryptBlock/(\d)", "BM_OpenSslEvpEncryptBlock"),
    ("crypto_bench_aes", r"BM_ZPMPSoftEncryptAES/(\d+)/(\d)", r"BM_OpenSslAes128Ccm/\1"),
    ("crypto_bench_aes", r"BM_ZPMPSoftEncryptTKIP/(\d+)", r"BM_TkipAnchorRc4Crc32Michael/\1"),
    ("crypto_bench_hash_dh", r"BM_Sha1_Driver/(\d+)", r"BM_Sha1_OpenSsl/\1"),
    ("crypto_bench_hash_dh", r"BM_Sha256_DriverModule[AB]/(\d+)", r"BM_Sha256_OpenSsl/\1"),
    ("crypto_bench_hash_dh", r"BM_HmacSha1_Driver/(\d+)", r"BM_HmacSha1_OpenSsl/\1"),
    ("crypto_bench_hash_dh", r"BM_ModExp1536_Driver(Portable)?", "BM_ModExp1536_OpenSsl"),
    ("tx_bench", r"BM_TxPath/(\d+)", r"BM_MemcpyFloor/\1"),
    ("driver_path_bench", r"BM_DriverPath/(\d+)/\d+", r"BM_MemcpyFloor/\1"),
    ("driver_path_bench", r"BM_(?:Send|Receive)Path/(\d+)/\d+", r"BM_MemcpyOnceFloor/\1"),
    ("usb_path_bench", r"BM_UsbPath/(\d+)", r"BM_MemcpyPairFloor/\1"),
    ("stack_bench", r"BM_StackEcho/(\d+)/iterations:\d+/manual_time", None),
    ("hard_transmit_bench", r"BM_HardTransmitToRing/(\d+)", r"BM_MemcpyFloor/\1"),
    ("recv_bench", r"BM_Receive/(\d+/\d+)", r"BM_MemcpyFloor/\1"),
    ("tx_entry_bench", r"BM_SendEntry/(buffers:\d+)/senders:\d+/real_time", r"BM_MemcpyFloor/\1"),
    ("mlme_bench", r"BM_EnqueueToAction/(\d+)", r"BM_MemcpyFloor/\1"),
    ("mlme_bench", r"BM_RecvFramesPerSecond/(\d+)", None),
    ("bss_bench", r"BM_SetEntry\w+", "BM_FloorMemcpyEntry"),
    ("bss_bench", r"BM_SortBy\w+", "BM_FloorMemcpyTable"),
    ("scan_bench", r"BM_ScanBeacons", "BM_FloorMemcpyBeacons"),
    ("scan_bench", r"BM_ScanBeacons", "BM_FloorSha256Beacons"),
    ("peers_bench", r"BM_TenBeaconingPeers", "BM_FloorCopyBeacons"),
    ("cmd_bench", r"BM_\w+(/\d+)?", None),
    ("kernel_bench", r"BM_\w+/\d+/real_time", None),
    ("usb_bench", r"\w+(/\d+)?", None),
    ("fw_bench", r"\w+", None),
]


# What one item of a case is (shown after its name): a figure is per item.
items = [
    (r"BM_(Driver|Send|Receive)Path/\d+/1", "per frame, 1 frame per call"),
    (r"BM_(Driver|Send|Receive)Path/\d+/8", "per frame, 8 frames per call"),
    (r"BM_DriverPath/.*", "one sent and one received"),
    (r"BM_UsbPath/.*", "one sent and one received through the USB model, 1 frame per call"),
    (r"BM_ThreadHandOvers/.*", "per hand-over"),
    (r"BM_TimerExpiries/.*", "per timer expiry"),
    (r"BM_DataPathFrames/.*", "per frame through four threads"),
    (r"BM_StackEcho/.*", "per frame crossing, CPU"),
    (r"BM_(Sha1|Sha256|HmacSha1).*", "per message"),
]


def label(name):
    found = [text for pattern, text in items if re.fullmatch(pattern, name)]
    return "%s (%s)" % (name, "; ".join(found)) if found else name


def load(bench):
    p = os.path.join(d, bench + ".json")
    if not os.path.exists(p):
        return {}
    with open(p) as f:
        data = json.load(f)
    out = {}
    for r in data.get("benchmarks", []):
        if r.get("error_occurred"):
            out[r["run_name"]] = r.get("error_message", "error")  # a case that stopped says why
            continue
        if r.get("aggregate_name") != "median":
            continue
        out[r["run_name"]] = r
    return out


def per_item_ns(r):
    """Time of one item (or one iteration when the case counts no items), in ns."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r.get("time_unit", "ns")]
    if r.get("items_per_second"):
        return 1e9 / r["items_per_second"]
    use_real = r["run_name"].endswith("real_time")
    return (r["real_time"] if use_real else r["cpu_time"]) * scale


def fmt(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.0f ns" % ns


stopped = 0
print("| bench | case | figure (per item) | floor / anchor | floor (per item) | ratio |")
print("|---|---|---|---|---|---|")
cache = {}
for bench, fig, floor in pairs:
    runs = cache.setdefault(bench, load(bench))
    for name, r in runs.items():
        m = re.fullmatch(fig, name)
        if not m:
            continue
        if floor is not None and re.fullmatch(fig, floor or ""):
            continue
        if isinstance(r, str):
            print("| %s | %s | stopped: %s | | | |" % (bench, name, r))
            stopped += 1
            continue
        f_ns = per_item_ns(r)
        if floor is None:
            print("| %s | %s | %s | - | - | - |" % (bench, label(name), fmt(f_ns)))
            continue
        fname = m.expand(floor)
        fr = runs.get(fname)
        if fr is None or isinstance(fr, str):
            print("| %s | %s | %s | %s | missing | - |" % (bench, label(name), fmt(f_ns), fname))
            continue
        fl_ns = per_item_ns(fr)
        print("| %s | %s | %s | %s | %s | %.2f |" % (bench, label(name), fmt(f_ns), fname, fmt(fl_ns), f_ns / fl_ns))

# The whole stack against the USB line rates (frames of the same size per second).
rows = [(n, r) for n, r in cache.get("stack_bench", {}).items() if not isinstance(r, str)]
if rows:
    print()
    print("| whole stack, frame size | frames per second | USB 2.0 line rate | share | USB 3.0 line rate | share |")
    print("|---|---|---|---|---|---|")
    for name, r in sorted(rows, key=lambda x: int(re.search(r"/(\d+)", x[0]).group(1))):
        fps = r.get("items_per_second", 0)
        u2, u3 = r.get("usb2_fps", 0), r.get("usb3_fps", 0)
        size = re.search(r"/(\d+)", name).group(1)
        print("| %s B | %.0f | %.0f | %.2f | %.0f | %.3f |" % (size, fps, u2, fps / u2 if u2 else 0, u3, fps / u3 if u3 else 0))
if stopped:
    print("bench.sh: %d case(s) stopped with an error: they measured nothing" % stopped, file=sys.stderr)
    sys.exit(1)
EOF

wlansim="$build/tools/wlansim"
module="$build/driver/pennoc.so"
if [ -n "${KX_BENCHES:-}" ]; then
    :  # the programs named alone
elif [ -x "$wlansim" ] && [ -f "$module" ]; then
    echo
    echo "| wlansim run | wall s | user s | peak memory |"
    echo "|---|---|---|---|"
    runs="3600"
    [ "$long" = 1 ] && runs="3600 86400 2592000"
    for s in $runs; do
        /usr/bin/time -f "%e %U %M" -o "$dir/time" "$wlansim" --module "$module" --seconds "$s" >/dev/null 2>&1 ||
            { echo "bench.sh: the default scenario's run of $s s failed" >&2; failed=1; }
        read -r wall user rss < <(tail -1 "$dir/time")
        printf '| default scenario, %s s virtual | %s | %s | %.1f MB |\n' "$s" "$wall" "$user" "$(echo "$rss / 1024" | bc -l)"
    done
    echo
    "$here/traffic_memory.sh" "$build" || failed=1
    if command -v valgrind >/dev/null; then
        echo
        "$here/stack_share.sh" "$build" || failed=1
    fi
    echo
    # (pipefail: the pipeline fails when ap_scale.sh does)
    if ! "$here/ap_scale.sh" "$build" | awk 'NR==1{print "| access points | timer expiries (10 s) | wall s (10 s) | CPU s, 10 s | long run s | CPU s, long run | steady CPU ms per simulated s |"; print "|---|---|---|---|---|---|---|"; next}
        /^fitted/{print ""; print; next} {printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7}'; then
        failed=1
    fi
else
    echo "bench.sh: no $wlansim or $module: the whole-run figures are not measured" >&2
    failed=1
fi
exit "$failed"
