#!/usr/bin/env python3
"""Proves scripts/trace_secrets.py on traces written here: a 16-byte key planted in each way a trace prints
bytes (a run of hex digits in either case, hex bytes one by one with spaces, colons, dashes or as a C list,
32-bit words in either byte order, each on a line of its own) is found, on its line; so are an 8-digit PIN
and each of its halves standing alone. A trace of the same lines holding other bytes (another key, the
halves inside a timestamp, short hex such as register offsets) finds nothing, and a call with no secret at
all says that nothing was checked. Exits non-zero naming the case that went wrong.
Usage: scripts/test_trace_secrets.py"""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "trace_secrets.py")
KEY = bytes.fromhex("3f8a21c45e9b07d6a1e2f3041526b7c8")
OTHER = bytes.fromhex("0123456789abcdeffedcba9876543210")
PIN = "49226874"


def ways(key):
    """The lines a trace might print the key in, each its own way."""
    words = [int.from_bytes(key[i:i + 4], "little") for i in range(0, 16, 4)]
    return [
        "[  1.000000] KeyDump: key %s" % key.hex(),
        "[  1.000000] KeyDump: KEY=%s" % key.hex().upper(),
        "[  1.000000] KeyDump: " + " ".join("%02x" % b for b in key),
        "[  1.000000] KeyDump: " + ":".join("%02X" % b for b in key),
        "[  1.000000] KeyDump: " + "-".join("%02x" % b for b in key),
        "[  1.000000] KeyDump: {" + ", ".join("0x%02x" % b for b in key) + "}",
        "[  1.000000] WtblDump: WTBL3D1(1) %x" % words[1],
        "[  1.000000] WtblDump: word %08X" % int.from_bytes(key[4:8], "big"),
    ]


def run(lines, *args):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        r = subprocess.run([sys.executable, CHECK, path, "/nonexistent.pcap", *args], capture_output=True,
                           text=True, check=False)
        return r.returncode, r.stdout
    finally:
        os.unlink(path)


def main():
    bad = []
    filler = ["[  0.500000] ReadRow: Channel = 0x6", "[  0.600000] HW_IO_READ32: 0x50022240 = 0x20000",
              "[  2.687486] KxCmdSendMsg: ### Got FW CMD Ack !!! ###"]
    for n, line in enumerate(ways(KEY)):
        rc, out = run(filler + [line], "--key", KEY.hex())
        want = "trace line %d holds key bytes" % (len(filler) + 1)
        if rc != 1 or want not in out:
            bad.append("the key printed as %r was not found (exit %d): %s" % (line, rc, out.strip()))
    rc, out = run(filler + ways(OTHER), "--key", KEY.hex())
    if rc != 0:
        bad.append("another key's bytes were taken for the key (exit %d): %s" % (rc, out.strip()))
    for line in ("[  3.000000] WscPin: %s" % PIN, "[  3.000000] first half %s" % PIN[:4],
                 "[  3.000000] second half %s, checked" % PIN[4:]):
        rc, out = run(filler + [line], "--pin", PIN)
        if rc != 1 or "holds PIN bytes" not in out:
            bad.append("the PIN in %r was not found (exit %d)" % (line, rc))
    rc, out = run(filler + ["[  4.922687] x", "[  1.000000] 12349226874 and 492268745"], "--pin", PIN)
    if rc != 0:
        bad.append("a PIN was found inside longer numbers (exit %d): %s" % (rc, out.strip()))
    rc, out = run(filler)
    if rc != 2:
        bad.append("a call without a secret did not say that nothing was checked (exit %d)" % rc)
    for b in bad:
        print(b)
    print("%d cases wrong" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
