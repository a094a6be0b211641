#!/usr/bin/env python3
"""Writes the seed corpus of bss_table_fuzz: valid beacons and probe responses built from 802.11's formats
(open, WEP, WPA, WPA2, WPA/WPA2, 802.11w, HT, VHT, WPS, hidden, ad hoc). Each seed is the target's input:
a state byte (sanity_fuzz_world.h; bits 3-6 also choose the request of the candidate selection), the
channel of reception, the signal, then the frame. Run from the repository root."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bss_table_fuzz")


def el(eid, body):
    return bytes([eid, len(body)]) + bytes(body)


def suite(t, oui=b"\x00\x0f\xac"):
    return oui + bytes([t])


def rsn(group, pairwise, akms, caps=None, pmkids=0, group_mgmt=None):
    b = struct.pack("<H", 1) + suite(group)
    b += struct.pack("<H", len(pairwise)) + b"".join(suite(p) for p in pairwise)
    b += struct.pack("<H", len(akms)) + b"".join(suite(a) for a in akms)
    if caps is not None:
        b += struct.pack("<H", caps)
        if group_mgmt is not None:
            b += struct.pack("<H", pmkids) + b"\x00" * (16 * pmkids) + suite(group_mgmt)
    return el(48, b)


def wpa(group, pairwise, akms):
    o = b"\x00\x50\xf2"
    b = o + b"\x01" + struct.pack("<H", 1) + suite(group, o)
    b += struct.pack("<H", len(pairwise)) + b"".join(suite(p, o) for p in pairwise)
    b += struct.pack("<H", len(akms)) + b"".join(suite(a, o) for a in akms)
    return el(221, b)


def ht_cap():
    return el(45, struct.pack("<H", 0x09EF) + b"\x17" + b"\xff\xff" + b"\x00" * 14 + b"\x00\x00" + b"\x00" * 4 + b"\x00")


def ht_op(channel, offset=1):
    return el(61, bytes([channel, 0x04 | offset]) + b"\x00" * 20)


def vht_cap():
    return el(191, struct.pack("<I", 0x0F8259B2) + struct.pack("<HHHH", 0xFFFA, 0, 0xFFFA, 0))


def vht_op(center):
    return el(192, bytes([1, center, 0]) + struct.pack("<H", 0xFFFC))


def wmm():
    return el(221, b"\x00\x50\xf2\x02\x01\x01\x80\x00" + b"\x03\xa4\x00\x00\x27\xa4\x00\x00\x42\x43\x5e\x00\x62\x32\x2f\x00")


def wps():
    return el(221, b"\x00\x50\xf2\x04" + b"\x10\x4a\x00\x01\x10" + b"\x10\x44\x00\x01\x02" + b"\x10\x49\x00\x06\x00\x37\x2a\x00\x01\x20")


RATES_24 = el(1, b"\x82\x84\x8b\x96\x0c\x12\x18\x24") + el(50, b"\x30\x48\x60\x6c")
RATES_5 = el(1, b"\x8c\x12\x98\x24\xb0\x48\x60\x6c")


def frame(subtype, bssid, ssid, channel, cap, elements, hidden=False):
    hdr = struct.pack("<H", subtype << 4) + b"\x00\x00"
    hdr += (b"\xff" * 6 if subtype == 8 else b"\x02\x00\x00\x00\x00\x01") + bssid + bssid + b"\x10\x00"
    body = struct.pack("<QHH", 0x123456789A, 100, cap)
    body += el(0, b"" if hidden else ssid.encode())
    rates = RATES_24 if channel <= 14 else RATES_5
    body += rates[: 2 + rates[1]] + el(3, bytes([channel]))
    if subtype == 8:
        body += el(5, b"\x00\x01\x00\x00")
    body += rates[2 + rates[1]:]
    return hdr + body + b"".join(elements)


ESS, IBSS, PRIV = 0x0001, 0x0002, 0x0010
SEEDS = {
    # name: (state, channel of reception, signal, subtype, ssid, channel, capability, elements, hidden)
    "open_legacy": (0x00, 6, 0xC4, 8, "kx-open", 6, ESS, [], False),
    "open_hidden": (0x04, 1, 0xD0, 8, "kx-hidden", 1, ESS, [], True),
    "wep": (0x00, 11, 0xC8, 5, "kx-wep", 11, ESS | PRIV, [], False),
    "wpa_tkip": (0x40, 6, 0xC0, 8, "kx-wpa", 6, ESS | PRIV, [wpa(2, [2], [2])], False),
    "wpa2_ccmp": (0x79, 6, 0xC2, 8, "kx-wpa2", 6, ESS | PRIV, [rsn(4, [4], [2], caps=0)], False),
    "wpa_wpa2_mixed": (0x71, 6, 0xBE, 5, "kx-mixed", 6, ESS | PRIV,
                       [rsn(2, [4, 2], [2], caps=0), wpa(2, [2, 4], [2])], False),
    "wpa2_8021x": (0x69, 1, 0xB8, 8, "kx-ent", 1, ESS | PRIV, [rsn(4, [4], [1, 5], caps=0)], False),
    "wpa2_pmf_capable": (0x79, 6, 0xC6, 8, "kx-pmf", 6, ESS | PRIV,
                         [rsn(4, [4], [2, 6], caps=0x0080, group_mgmt=6)], False),
    "wpa2_pmf_required": (0x79, 36, 0xC6, 5, "kx-pmf-req", 36, ESS | PRIV,
                          [rsn(4, [4], [6], caps=0x00C0, pmkids=1, group_mgmt=6)], False),
    "ht_wpa2_wmm": (0x79, 6, 0xCA, 8, "kx-ht", 6, ESS | PRIV,
                    [ht_cap(), ht_op(6, 3), rsn(4, [4], [2], caps=0), wmm()], False),
    "ht_40_above": (0x01, 1, 0xCA, 8, "kx-ht40", 1, ESS, [ht_cap(), ht_op(1, 1), wmm()], False),
    "vht_5ghz": (0x0B, 36, 0xCC, 8, "kx-vht", 36, ESS | PRIV,
                 [rsn(4, [4], [2], caps=0), ht_cap(), ht_op(36, 1), vht_cap(), vht_op(42), wmm()], False),
    "vht_probe_rsp_wps": (0x0B, 44, 0xCC, 5, "kx-wps", 44, ESS | PRIV,
                          [rsn(4, [4], [2], caps=0), ht_cap(), ht_op(44, 3), vht_cap(), vht_op(42), wmm(), wps()],
                          False),
    "ibss_wpa_none": (0x50, 11, 0xC0, 8, "kx-ibss", 11, IBSS | PRIV, [el(6, b"\x00\x00"), wpa(2, [2], [2])], False),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (state, rx, sig, sub, ssid, ch, cap, els, hidden) in SEEDS.items():
        f = frame(sub, bytes([0x02, 0x4B, 0x58, 0x10, 0x00, len(name)]), ssid, ch, cap, els, hidden)
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(bytes([state, rx, sig]) + f)


if __name__ == "__main__":
    main()
