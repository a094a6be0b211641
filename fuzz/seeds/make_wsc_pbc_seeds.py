#!/usr/bin/env python3
"""Writes the seeds of wsc_pbc_fuzz (run from the repository root): scan results of access points in
push-button mode, built byte by byte from the 802.11 beacon and probe response formats and the WSC
attributes (Version, Wi-Fi Protected Setup State, Selected Registrar, Device Password ID, Selected Registrar
Configuration Methods, UUID-E, the WFA vendor extension with Version2 and Authorized MACs). Each seed is the
target's input: the world's state byte, the preferred band, then per frame its channel, 16-bit length, bytes."""
import os
import struct

OUT = "fuzz/seeds/wsc_pbc_fuzz"


def el(eid, body):
    return bytes([eid, len(body)]) + body


def attr(t, body):
    return struct.pack(">HH", t, len(body)) + body


def wsc(dpid, uuid, selected=True, version2=True, authorized=None):
    a = attr(0x104A, b"\x10") + attr(0x1044, b"\x02")
    if selected:
        a += attr(0x1041, b"\x01")
    if dpid is not None:
        a += attr(0x1012, struct.pack(">H", dpid))
    if selected:
        a += attr(0x1053, struct.pack(">H", 0x0080))
    a += attr(0x1047, uuid)
    if version2:
        ext = b"\x00\x37\x2a" + b"\x00\x01\x20"
        if authorized is not None:
            ext += b"\x01\x06" + authorized
        a += attr(0x1049, ext)
    return el(0xDD, b"\x00\x50\xf2\x04" + a)


def frame(subtype, bssid, ssid, channel, elements):
    fc = bytes([subtype << 4, 0])
    da = b"\xff" * 6 if subtype == 8 else b"\x02\x00\x00\x00\x00\x42"
    hdr = fc + b"\x00\x00" + da + bssid + bssid + b"\x00\x00"
    fixed = b"\x00" * 8 + struct.pack("<HH", 100, 0x0411)
    rates = b"\x82\x84\x8b\x96\x0c\x12\x18\x24" if channel <= 14 else b"\x8c\x12\x98\x24\xb0\x48\x60\x6c"
    body = el(0, ssid) + el(1, rates) + el(3, bytes([channel])) + el(0x30, rsn()) + b"".join(elements)
    return hdr + fixed + body


def rsn():
    return struct.pack("<H", 1) + b"\x00\x0f\xac\x04" + struct.pack("<H", 1) + b"\x00\x0f\xac\x04" + \
        struct.pack("<H", 1) + b"\x00\x0f\xac\x02" + b"\x00\x00"


def record(channel, f):
    return bytes([channel]) + struct.pack("<H", len(f)) + f


UUID_A = bytes(range(0x10, 0x20))
UUID_B = bytes(range(0x40, 0x50))
AP1 = b"\x02\xaa\x00\x00\x00\x01"
AP1_5G = b"\x02\xaa\x00\x00\x00\x05"
AP2 = b"\x02\xbb\x00\x00\x00\x02"

SEEDS = {
    # One access point in push-button mode: the search finds it.
    "one_pbc_ap": (0x01, 2, [(6, frame(8, AP1, b"kx-pbc", 6, [wsc(4, UUID_A)]))]),
    # The same access point on both bands (one UUID-E): counted once; 5 GHz first.
    "dual_band_ap": (0x09, 1, [(6, frame(8, AP1, b"kx-pbc", 6, [wsc(4, UUID_A)])),
                               (36, frame(5, AP1_5G, b"kx-pbc", 36, [wsc(4, UUID_A)]))]),
    # Two access points in push-button mode: an overlap, none chosen.
    "overlap": (0x01, 0, [(6, frame(8, AP1, b"kx-pbc", 6, [wsc(4, UUID_A)])),
                          (11, frame(5, AP2, b"other", 11, [wsc(4, UUID_B, authorized=b"\x02\x00\x00\x00\x00\x42")]))]),
    # A PIN access point and a version-2 one without Selected Registrar: neither counts.
    "pin_and_unselected": (0x00, 2, [(1, frame(8, AP1, b"kx-pin", 1, [wsc(0, UUID_A)])),
                                     (6, frame(8, AP2, b"kx-idle", 6, [wsc(4, UUID_B, selected=False)]))]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (state, band, frames) in SEEDS.items():
        data = bytes([state, band]) + b"".join(record(c, f) for c, f in frames)
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main()
