#!/usr/bin/env python3
"""Looks for a network's secrets in a driver trace, from the air alone.

The keys come from outside the driver: the PMK of each passphrase (PBKDF2-HMAC-SHA1, IEEE 802.11 J.4),
the KCK, KEK, TK, GTK and IGTK tshark derives from the capture's handshakes with those passphrases, and
keys given in hex. The trace is searched for each passphrase and PIN (and each half of an 8-digit PIN) as
text; for every 6-byte stretch of every key in the ways a trace prints bytes: runs of hex digits, and hex
bytes one by one ("a1 b2", "a1:b2", "0xa1, 0xb2", "A1-B2"); and for every 4-byte stretch printed as a
32-bit word in hex (a register's value, either byte order). Prints each find (the secret's kind and the
trace's line number, never the secret) and exits 1 when there is one; exits 2 when no key was given or
derived from the capture (nothing was checked).

Usage: scripts/trace_secrets.py TRACE CAPTURE [--psk PASSPHRASE:SSID ...] [--pin PIN ...] [--key HEX ...]
"""
import argparse
import hashlib
import re
import subprocess
import sys

WINDOW = 6
KEY_FIELDS = ["wlan.analysis.kck", "wlan.analysis.kek", "wlan.analysis.tk", "wlan.analysis.gtk", "wlan.rsn.ie.gtk_kde.gtk",
              "wlan.rsn.ie.igtk.kde.igtk"]


def capture_keys(capture, psks):
    """The keys tshark derives from the capture's handshakes under each passphrase, by kind."""
    keys = []
    for p in psks:
        args = ["tshark", "-r", capture, "-o", "wlan.enable_decryption:TRUE", "-o",
                'uat:80211_keys:"wpa-pwd","%s"' % p, "-T", "fields"]
        for f in KEY_FIELDS:
            args += ["-e", f]
        out = subprocess.run(args, capture_output=True, text=True, check=False).stdout
        for line in out.splitlines():
            for kind, value in zip(KEY_FIELDS, line.split("\t")):
                for v in value.split(","):
                    v = v.strip()
                    if re.fullmatch(r"[0-9a-fA-F]{32,}", v):
                        keys.append((kind.split(".")[-1].upper(), bytes.fromhex(v)))
    return sorted(set(keys))


def trace_byte_strings(text):
    """Every byte string the trace's lines print, with its line number."""
    found = []
    for n, line in enumerate(text.splitlines(), 1):
        for run in re.findall(r"[0-9a-fA-F]{%d,}" % (2 * WINDOW), line):
            for shift in (0, 1):
                s = run[shift:]
                s = s[: len(s) // 2 * 2]
                found.append((n, bytes.fromhex(s)))
        # Bytes printed one by one: one or two hex digits each, separated alike.
        tokens = re.findall(r"(?:0[xX])?([0-9a-fA-F]{1,2})(?=[\s:,\-.]|$)", line)
        if len(tokens) >= WINDOW:
            found.append((n, bytes(int(t, 16) for t in tokens)))
    return found


def trace_words(text):
    """Every 32-bit word the trace's lines print in hex (5 to 8 digits), as its 4 bytes either way round."""
    found = []
    for n, line in enumerate(text.splitlines(), 1):
        for word in re.findall(r"(?<![0-9a-fA-F])([0-9a-fA-F]{5,8})(?![0-9a-fA-F])", line):
            b = bytes.fromhex(word.rjust(8, "0"))
            found.append((n, b))
            found.append((n, b[::-1]))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trace")
    ap.add_argument("capture")
    ap.add_argument("--psk", action="append", default=[], help="PASSPHRASE:SSID")
    ap.add_argument("--pin", action="append", default=[])
    ap.add_argument("--key", action="append", default=[], help="a key given in hex (a WEP key)")
    a = ap.parse_args()
    text = open(a.trace, encoding="utf-8", errors="replace").read()
    secrets = []
    for psk in a.psk:
        phrase, ssid = psk.rsplit(":", 1)
        secrets.append(("PMK", hashlib.pbkdf2_hmac("sha1", phrase.encode(), ssid.encode(), 4096, 32)))
    secrets += [("key", bytes.fromhex(k)) for k in a.key]
    derived = capture_keys(a.capture, a.psk)
    if a.psk and not derived:
        print("no key derived from the capture: nothing checked")
        return 2
    if not a.psk and not a.key and not a.pin:
        print("no secret given: nothing checked")
        return 2
    secrets += derived
    finds = []
    for n, line in enumerate(text.splitlines(), 1):
        for psk in a.psk:
            if psk.rsplit(":", 1)[0] in line:
                finds.append(("passphrase", n))
        for pin in a.pin:
            # The PIN, and each half of an 8-digit one (WPS proves the halves one by one), as a number of its own.
            for part in [pin] + ([pin[:4], pin[4:]] if len(pin) == 8 else []):
                if re.search(r"(?<![\d.])%s(?![\d.])" % re.escape(part), line):
                    finds.append(("PIN", n))
    strings = trace_byte_strings(text)
    for kind, key in secrets:
        windows = {key[i : i + WINDOW] for i in range(len(key) - WINDOW + 1)}
        for n, s in strings:
            if any(w in s for w in windows):
                finds.append((kind, n))
    words = trace_words(text)
    for kind, key in secrets:
        quads = {key[i : i + 4] for i in range(len(key) - 3)}
        finds += [(kind, n) for n, w in words if w in quads]
    for kind, n in sorted(set(finds), key=lambda f: f[1]):
        print("trace line %d holds %s bytes" % (n, kind))
    kinds = sorted({k for k, _ in secrets})
    print("%d keys checked (%s), %d passphrases, %d PINs: %d finds" % (len(secrets), " ".join(kinds), len(a.psk),
                                                                        len(a.pin), len(set(finds))))
    return 1 if finds else 0


if __name__ == "__main__":
    sys.exit(main())
