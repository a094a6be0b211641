#!/usr/bin/env python3
"""Writes the seed corpus of mlme_state_fuzz: for each state the first byte chooses (mlme_state_fuzz.cpp),
the frames its machine waits for, built from 802.11's formats with the world's addresses
(mlme_fuzz_world.h): kAp's beacon and probe response to a scanning and to a joining station, probe
requests, IBSS beacons of our own and of another IBSS, and TDLS setup request, response, confirm and
teardown frames (from the direct-link seeds of tdls_frame_fuzz, moved to the world's addresses) on an open
and on a CCMP link. Run from the repository root."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "mlme_state_fuzz")

OWN = bytes.fromhex("021122334455")
AP = bytes.fromhex("02aabbccdd01")
STA = bytes.fromhex("025a00000009")
OTHER = bytes.fromhex("02cc00000077")
BCAST = b"\xff" * 6
SSID = b"kxnet"

SCAN, JOIN, IBSS, DIRECT = 0, 1, 2, 3
DELIVER, RSNA, REWRITE = 0x04, 0x10, 0x40


def el(eid, body):
    return bytes([eid, len(body)]) + bytes(body)


def mgmt(subtype, a1, a2, a3, body):
    return struct.pack("<HH", subtype << 4, 0) + a1 + a2 + a3 + b"\x00\x00" + body


RATES = el(1, b"\x82\x84\x8b\x96\x0c\x12\x18\x24") + el(50, b"\x30\x48\x60\x6c")
HT_CAP = el(45, b"\xef\x09\x17\xff\xff" + b"\x00" * 21)
HT_OP = el(61, b"\x06\x07\x06" + b"\x00" * 19)


def beacon(subtype, a1, bssid, sa, cap, ssid=SSID, channel=6, extra=b""):
    fixed = struct.pack("<QHH", 0x1000, 100, cap)
    body = fixed + el(0, ssid) + RATES + el(3, bytes([channel])) + extra
    return mgmt(subtype, a1, sa, bssid, body)


def probe_req(ssid=b""):
    return mgmt(4, BCAST, STA, BCAST, el(0, ssid) + el(1, b"\x02\x04\x0b\x16") + el(50, b"\x0c\x12\x18\x24") + HT_CAP)


def seed(name, sel, *frames):
    # Each frame after its length byte (the target's fourth frame would take what is left: none has four).
    assert len(frames) < 4 and all(len(f) < 256 for f in frames)
    data = bytes([sel])
    for f in frames:
        data += bytes([len(f)]) + f
    with open(os.path.join(OUT, name), "wb") as fh:
        fh.write(data)


def tdls(name):
    """A frame of tdls_frame_fuzz's seeds (its state byte dropped), moved to the world's addresses: the
    station there is ours, its access point kAp."""
    with open(os.path.join(HERE, "tdls_frame_fuzz", name), "rb") as fh:
        f = fh.read()[1:]
    f = f.replace(bytes.fromhex("02004c000001"), OWN).replace(bytes.fromhex("02a000000001"), AP)
    return f.replace(bytes.fromhex("02004c000002"), STA)


def main():
    os.makedirs(OUT, exist_ok=True)
    ap_beacon = beacon(8, BCAST, AP, AP, 0x0401, extra=HT_CAP + HT_OP)
    ap_probe_rsp = beacon(5, OWN, AP, AP, 0x0401, extra=HT_CAP + HT_OP)
    other_beacon = beacon(8, BCAST, OTHER, OTHER, 0x0411, ssid=b"elsewhere", channel=6)
    seed("scan_beacons", SCAN, ap_beacon, ap_probe_rsp, other_beacon)
    seed("scan_probe_req", SCAN, probe_req(), probe_req(SSID))
    seed("scan_delivered", SCAN | DELIVER, ap_beacon, probe_req())
    seed("join_beacon", JOIN, other_beacon, ap_beacon)
    seed("join_probe_rsp", JOIN | DELIVER, ap_probe_rsp)
    ibss_own = beacon(8, BCAST, AP, STA, 0x0402, extra=el(6, b"\x00\x00"))
    ibss_other = beacon(8, BCAST, OTHER, STA, 0x0412, extra=el(6, b"\x00\x00"))
    seed("ibss_beacons", IBSS, ibss_own, ibss_other, probe_req(SSID))
    seed("ibss_probe_req", IBSS | DELIVER, probe_req(), probe_req(SSID))
    seed("ibss_g_only", IBSS | 0x80, ibss_other, ibss_own)
    seed("tdls_open_req", DIRECT, tdls("req"), tdls("conf"), tdls("teardown"))
    seed("tdls_open_rsp", DIRECT, tdls("rsp"), tdls("rsp_fail"))
    seed("tdls_ccmp_req", DIRECT | RSNA | DELIVER, tdls("req"), tdls("conf"), tdls("teardown"))
    seed("tdls_ccmp_rsp", DIRECT | RSNA | DELIVER, tdls("rsp"))


if __name__ == "__main__":
    main()
