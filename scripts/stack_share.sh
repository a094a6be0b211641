#!/usr/bin/env bash
# What share of the whole stack (stack_bench's run: the operating system sends frames through the driver, the
# emulated chip with CCMP and the air to a WPA2 access point that echoes each back) is the driver: wlansim runs
# under callgrind with a short and a long burst of 512-byte frames, and the instructions of one more frame
# (long minus short, so the fixed cost of a run drops out) are split by the object that ran them: the driver
# module (pennoc.so), the platform model (libkxplatform.so: kernel, NDIS, framework), the simulator in
# wlansim (emulated chip, air, peers, host), OpenSSL (libcrypto: the chip's CCMP and the peers' keys), libc
# and the rest; then the driver's instructions per frame pair (one sent, its echo received). Needs valgrind. Usage: scripts/stack_share.sh [build-dir] [size]
set -euo pipefail
build=${1:-build}
size=${2:-512}
wlansim="$build/tools/wlansim"
module="$build/driver/pennoc.so"
[ -x "$wlansim" ] && [ -f "$module" ] || { echo "build wlansim and pennoc first (ninja -C $build wlansim pennoc)" >&2; exit 1; }
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in 100 1100; do
    cat >"$dir/s$n.toml" <<TOML
[run]
seconds = $((6 + n / 1000))
seed = 1

[[peer]]
kind = "ap"
name = "home"
ssid = "kx-home"
channel = 1
security = "wpa2-psk"
passphrase = "kx-default-passphrase"
signal = -45
echo = true

[[action]]
at = 1.0
do = "connect"
ssid = "kx-home"

[[action]]
at = 3.0
do = "send"
to = "ds"
count = $n
size = $size
rate = 1000
TOML
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg$n" "$wlansim" --module "$module" --scenario "$dir/s$n.toml" \
        >"$dir/out$n" 2>"$dir/err$n" || { echo "wlansim failed under callgrind ($n frames)" >&2; exit 1; }
    # The instructions are those of frames that went out and came back: every frame sent, echoed and received
    # whole, or the share measures something else.
    grep -q "traffic OS -> air: $n frames ($((n * size)) bytes) sent, $n received ($((n * size)) bytes, $n intact), 0 lost" \
        "$dir/out$n" && grep -q "traffic air -> OS: $n frames ($((n * size)) bytes) sent, $n received ($((n * size)) bytes, $n intact), 0 lost" "$dir/out$n" ||
        { echo "stack_share: not every one of the $n frames went out and came back intact:" >&2; grep "^traffic" "$dir/out$n" >&2; exit 1; }
    callgrind_annotate --threshold=100 "$dir/cg$n" >"$dir/ann$n" 2>/dev/null
done
python3 - "$dir/ann100" "$dir/ann1100" "$size" <<'PY'
import re, sys
def by_object(path):
    out = {}
    for line in open(path):
        m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+.*\[(.*)\]\s*$", line)
        if not m:
            continue
        ir = int(m.group(1).replace(",", ""))
        obj = m.group(2).split("/")[-1]
        out[obj] = out.get(obj, 0) + ir
    return out
a, b = by_object(sys.argv[1]), by_object(sys.argv[2])
frames = 2 * 1000  # each extra frame crosses the stack twice: out and echoed back
groups = [("driver (pennoc.so)", lambda o: o == "pennoc.so"),
          ("platform model (libkxplatform.so)", lambda o: o.startswith("libkxplatform")),
          ("simulator (wlansim: chip, air, peers, host)", lambda o: o == "wlansim"),
          ("OpenSSL (libcrypto)", lambda o: o.startswith("libcrypto")),
          ("libc and libstdc++", lambda o: o.startswith("libc.") or o.startswith("libstdc++") or o.startswith("libm.")),
          ("the rest", None)]
diff = {o: b.get(o, 0) - a.get(o, 0) for o in set(a) | set(b)}
total = sum(diff.values())
taken = set()
print("| share of one more %s-byte frame crossing the stack | instructions per crossing | share |" % sys.argv[3])
print("|---|---|---|")
for name, test in groups:
    objs = [o for o in diff if o not in taken and (test is None or test(o))]
    taken.update(objs)
    ir = sum(diff[o] for o in objs)
    print("| %s | %.0f | %.1f%% |" % (name, ir / frames, 100.0 * ir / total if total else 0))
print("| whole stack | %.0f | 100%% |" % (total / frames))
# The driver's own code per frame pair (one frame sent and its echo received, one frame per call: the sends
# come 1 ms apart) through the USB model: bulk-out transfer and completion, bulk-in completion and re-arm, WPA2.
driver = sum(d for o, d in diff.items() if o == "pennoc.so")
print()
print("driver (pennoc.so) per frame pair through the USB model, WPA2, one frame per call: %.0f instructions" % (2 * driver / frames))
PY
