#!/usr/bin/env python3
"""Proves scripts/noa_check.py on captures written here, byte by byte: a group owner's beacons announce
one absence (a Notice of Absence of 30 ms, 20 ms after a beacon); a data frame of the owner after the
absence passes, one that starts inside it fails, and one that starts before it and runs into it fails;
a probe request of the owner on another channel passes inside the absence and fails outside it, and so do
its probe responses there (the group's BSSID and notice on a channel that is not the group's); a beacon
missing at a TBTT fails outside the absence and passes inside it; a capture without any notice fails unless
--allow-none. Exits non-zero naming the case that went wrong.
Usage: scripts/test_noa_check.py"""
import os
import struct
import subprocess
import sys
import tempfile

OWNER = bytes.fromhex("024b58447001")
CLIENT = bytes.fromhex("024b58447002")
CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "noa_check.py")
TSF0 = 50 * 102_400 - 1_000_000  # the owner's TSF at capture time 0 (not the capture clock; T0 is a TBTT)
T0 = 1.0          # capture time of the first beacon


def radiotap(rate_500k, mhz=2437):
    # flags, rate, channel (2437 MHz: channel 6, 2.4 GHz OFDM)
    return struct.pack("<BBHI", 0, 0, 14, 0x0E) + struct.pack("<BBHH", 0, rate_500k, mhz, 0x00C0)


def probe_request(mhz):
    hdr = b"\x40\x00\x00\x00" + b"\xff" * 6 + OWNER + b"\xff" * 6 + b"\x20\x00"
    return radiotap(12, mhz) + hdr + b"\x00\x00" + b"\x01\x03\x8c\x98\xb0"


def beacon(t, noa=None):
    body = struct.pack("<QHH", int(TSF0 + t * 1e6), 100, 0x0001)
    body += b"\x00\x09DIRECT-xy" + b"\x01\x03\x8c\x98\xb0" + b"\x03\x01\x06"
    if noa is not None:
        index, count, duration, interval, start = noa
        attr = struct.pack("<BHBBBIII", 12, 15, index, 0, count, duration, interval, start)
        body += bytes([221, 4 + len(attr)]) + b"\x50\x6f\x9a\x09" + attr
    hdr = b"\x80\x00\x00\x00" + b"\xff" * 6 + OWNER + OWNER + b"\x00\x00"
    return radiotap(12) + hdr + body


def probe_response(mhz, noa):
    # The owner's answer on a channel it scans: its BSSID, and the notice of its group.
    index, count, duration, interval, start = noa
    attr = struct.pack("<BHBBBIII", 12, 15, index, 0, count, duration, interval, start)
    body = struct.pack("<QHH", 0, 100, 0x0001) + b"\x00\x09DIRECT-xy" + b"\x01\x03\x8c\x98\xb0"
    body += bytes([221, 4 + len(attr)]) + b"\x50\x6f\x9a\x09" + attr
    hdr = b"\x50\x00\x00\x00" + CLIENT + OWNER + OWNER + b"\x00\x00"
    return radiotap(12, mhz) + hdr + body


def data(size):
    hdr = b"\x08\x02\x00\x00" + CLIENT + OWNER + OWNER + b"\x10\x00"
    return radiotap(12) + hdr + b"\xaa\xaa\x03\x00\x00\x00\x08\x00" + bytes(size)


def write(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 127))
        for t, b in frames:
            sec = int(t)
            usec = int(round((t - sec) * 1e6))
            f.write(struct.pack("<IIII", sec, usec, len(b), len(b)) + b)


def run(path, *extra):
    return subprocess.run([sys.executable, CHECK, path, *extra], capture_output=True, text=True)


def main():
    # Beacons every 102.4 ms; the notice: one absence of 30 ms from 20 ms after the second beacon.
    start_t = T0 + 0.1024 + 0.020
    noa = (1, 1, 30_000, 30_000, int(TSF0 + start_t * 1e6) & 0xFFFFFFFF)
    beacons = [(T0, beacon(T0, noa)), (T0 + 0.1024, beacon(T0 + 0.1024, noa)), (T0 + 0.2048, beacon(T0 + 0.2048))]
    # A 1500-byte frame at 6 Mb/s takes about 2 ms on the air.
    cases = [
        ("a frame after the absence", [(start_t + 0.031, data(1500))], 0),
        ("a frame before the absence that ends before it", [(start_t - 0.005, data(1500))], 0),
        ("a frame inside the absence", [(start_t + 0.010, data(100))], 1),
        ("a frame that runs into the absence", [(start_t - 0.001, data(1500))], 1),
        ("a probe request on channel 1 inside the absence", [(start_t + 0.010, probe_request(2412))], 0),
        ("a probe request on channel 1 after the absence", [(start_t + 0.035, probe_request(2412))], 1),
        ("a probe request on channel 1 that runs past the absence", [(start_t + 0.02997, probe_request(2412))], 1),
        # Frames of the owner's scan on channel 1 inside the absence, its answer there carrying the group's
        # BSSID and notice: channel 1 is not the group's, nothing lies in the absence on the group's channel.
        ("the owner's probe response and probe request on channel 1 inside the absence",
         [(start_t + 0.005, probe_response(2412, noa)), (start_t + 0.010, probe_request(2412))], 0),
        ("the owner's probe response on channel 1, then a frame on its group's channel inside the absence",
         [(start_t + 0.005, probe_response(2412, noa)), (start_t + 0.010, data(100))], 1),
    ]
    # A beacon missing at a TBTT: the owner is away outside its absence; one missing inside it keeps the
    # absence, and one sent inside it breaks it.
    # Beacons every 102.4 ms from T0 to T0 + 4 x 102.4 ms; the absence of the second notice covers the TBTT
    # at T0 + 3 x 102.4 ms.
    covered_t = T0 + 3 * 0.1024 - 0.005
    noa2 = (2, 1, 30_000, 30_000, int(TSF0 + covered_t * 1e6) & 0xFFFFFFFF)
    gap_cases = [
        ("a beacon at a TBTT inside the absence", [0, 1, 2, 3, 4], 1),
        ("the beacon of a TBTT inside the absence missing", [0, 1, 2, 4], 0),
        ("the beacon of a TBTT outside the absence missing", [0, 2, 3, 4], 1),
    ]
    failed = 0
    def judge(name, path, want):
        r = run(path)
        if r.returncode != want:
            print(f"noa_check: {name}: exit {r.returncode}, expected {want}\n{r.stdout}{r.stderr}")
            return 1
        print(f"noa_check: {name}: exit {r.returncode} as expected")
        return 0

    with tempfile.TemporaryDirectory() as d:
        for name, kept, want in gap_cases:
            path = os.path.join(d, "g.pcap")
            write(path, [(T0 + k * 0.1024, beacon(T0 + k * 0.1024, noa2)) for k in kept])
            failed |= judge(name, path, want)
        for name, extra, want in cases:
            path = os.path.join(d, "c.pcap")
            write(path, sorted(beacons + extra, key=lambda x: x[0]))
            failed |= judge(name, path, want)
        path = os.path.join(d, "none.pcap")
        write(path, [(T0, beacon(T0)), (T0 + 0.01, data(100))])
        for extra, want in (((), 2), (("--allow-none",), 0)):
            r = run(path, *extra)
            if r.returncode != want:
                print(f"noa_check: no notice {' '.join(extra)}: exit {r.returncode}, expected {want}\n{r.stdout}")
                failed = 1
            else:
                print(f"noa_check: no notice {' '.join(extra)}: exit {r.returncode} as expected")
    return failed


if __name__ == "__main__":
    sys.exit(main())
