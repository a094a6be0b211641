#!/usr/bin/env python3
"""Writes the row seeds of oid_request_fuzz: for every row of the OID table's native range
(driver/oid/oid_table.cpp) a query into a 512-byte buffer when the row has a query handler, and a set when
it has a set handler, so that every native handler meets an input from the start. A set carries the
shape its handler reads where the row's code is listed below (the variable-length ones: privacy
exemption list, IBSS parameters, multicast list, operational rate set, the algorithm and address lists),
else one ULONG of 1. The seed's bytes are the target's (oid_request_fuzz.cpp): the row (16 bits, little
endian), the request type and length mode, the length argument, then the data. The byte after the type
is also the prefix of the state: bit 5 of the type byte resets the port before the request. Run from the
repository root after a change of the table's native range."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "oid_request_fuzz")
TABLE = os.path.join(HERE, "..", "..", "driver", "oid", "oid_table.cpp")

QUERY_512 = 0x0C  # query, the buffer 16 times the argument
SET_EXACT = 0x01  # set, the buffer exactly the data
RESET_FIRST = 0x20


def header(size, revision=1):
    return struct.pack("<BBH", 0x80, revision, size)


def listed(entries, entry_bytes):
    body = b"".join(entries)
    return header(12 + len(body)) + struct.pack("<II", len(entries), len(entries)) + body


MAC_A = bytes.fromhex("02aabbccdd01")
MAC_B = bytes.fromhex("01005e000001")
ELEMENTS = bytes([0, 5]) + b"kxnet" + bytes([1, 4, 0x82, 0x84, 0x8B, 0x96])

# Set data by the row's OID name.
SET_DATA = {
    "OID_DOT11_PRIVACY_EXEMPTION_LIST": (
        listed([struct.pack("<HHH", 0x888E, 1, 3), struct.pack("<HHH", 0x88B4, 2, 1)], 6), RESET_FIRST),
    "OID_DOT11_IBSS_PARAMS": (header(16) + struct.pack("<BxxxII", 0, 16, len(ELEMENTS)) + ELEMENTS, RESET_FIRST),
    "OID_DOT11_MULTICAST_LIST": (MAC_B + bytes.fromhex("333300000001"), 0),
    "OID_DOT11_OPERATIONAL_RATE_SET": (struct.pack("<I", 4) + bytes([0x02, 0x04, 0x0B, 0x16]), RESET_FIRST),
    "OID_DOT11_EXCLUDED_MAC_ADDRESS_LIST": (listed([MAC_A, MAC_B], 6), RESET_FIRST),
    "OID_DOT11_DESIRED_BSSID_LIST": (listed([MAC_A], 6), RESET_FIRST),
    "OID_DOT11_DESIRED_SSID_LIST": (listed([struct.pack("<I", 5) + b"kxnet" + bytes(27)], 36), RESET_FIRST),
    "OID_DOT11_ENABLED_AUTHENTICATION_ALGORITHM": (listed([struct.pack("<I", 7)], 4), RESET_FIRST),
    "OID_DOT11_ENABLED_UNICAST_CIPHER_ALGORITHM": (listed([struct.pack("<I", 4)], 4), RESET_FIRST),
    "OID_DOT11_ENABLED_MULTICAST_CIPHER_ALGORITHM": (listed([struct.pack("<I", 4), struct.pack("<I", 2)], 4),
                                                     RESET_FIRST),
    "OID_DOT11_PMKID_LIST": (listed([MAC_A + bytes(range(16))], 22), 0),
    "OID_DOT11_CURRENT_CHANNEL": (struct.pack("<I", 6), RESET_FIRST),
    "OID_DOT11_CURRENT_FREQUENCY": (struct.pack("<I", 6), RESET_FIRST),
    "OID_DOT11_ATIM_WINDOW": (struct.pack("<I", 10), RESET_FIRST),
    "OID_DOT11_RTS_THRESHOLD": (struct.pack("<I", 2347), 0),
    "OID_DOT11_FRAGMENTATION_THRESHOLD": (struct.pack("<I", 2346), 0),
    "OID_DOT11_UNREACHABLE_DETECTION_THRESHOLD": (struct.pack("<I", 2000), 0),
    "OID_GEN_LINK_PARAMETERS": (header(40) + bytes(36), 0),
    "OID_DOT11_QOS_PARAMS": (header(8) + bytes([1, 0, 0, 0]), RESET_FIRST),
}


def rows():
    text = open(TABLE).read()
    block = text[text.index("ZEV_SUPPORT_N6_OID_LIST[ZEV"):]
    block = block[:block.index("\n};")]
    return re.findall(r"OID_ROW\(\s*(0x[0-9A-Fa-f]+),\s*(\w+),\s*(\w+),\s*(\w+)\)", block)


def write(name, row, how, arg, data):
    with open(os.path.join(OUT, name), "wb") as fh:
        fh.write(struct.pack("<HBB", row, how, arg) + data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        if old.startswith("row_"):
            os.remove(os.path.join(OUT, old))
    for i, (_, name, query, setter) in enumerate(rows()):
        short = name.replace("OID_DOT11_", "").replace("OID_", "").lower()
        if query != "nullptr":
            write("row_%02d_query_%s" % (i, short), i, QUERY_512, 0x20, b"")
        if setter != "nullptr":
            data, extra = SET_DATA.get(name, (struct.pack("<I", 1), 0))
            write("row_%02d_set_%s" % (i, short), i, SET_EXACT | extra, 0, data)


if __name__ == "__main__":
    main()
