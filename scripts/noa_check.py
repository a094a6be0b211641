#!/usr/bin/env python3
"""Checks a capture against the group owners' notices of absence, from the air alone.

Every Notice of Absence a group owner announces (in its beacons and probe responses: count, duration,
interval, start time on its own TSF) is mapped onto the capture's clock through the timestamps of that
owner's beacons, and every frame the owner transmits on its group's channel (the channel of its beacons) is
checked: none may start inside an announced absence or run into one. A frame on another channel (a scan's
probe request, or the owner's answer to a device it looks for there, whatever its BSSID) is what an absence
is for: it is not counted against it. A frame's end is its start
plus its airtime (tshark's radio information). The owner's presence is checked too: a frame it sends on
another channel (a scan's probe request) must lie wholly inside an announced absence, and at every TBTT of
its beacons (on its TSF, from its first beacon to its last) outside the absences its beacon must be on the
air. Prints each violation and exits 1 when there is one; prints the absences it checked; exits 2 when the
capture holds no notice at all (nothing was checked), unless --allow-none is given.

Usage: scripts/noa_check.py CAPTURE [--owner MAC] [--allow-none] [--min-absences N]
"""
import argparse
import subprocess
import sys

FIELDS = [
    "frame.number", "frame.time_epoch", "wlan.ta", "wlan.bssid", "wlan.fc.type_subtype", "wlan_radio.channel",
    "wlan_radio.duration", "wlan.fixed.timestamp", "wifi_p2p.noa.index", "wifi_p2p.noa.count_type",
    "wifi_p2p.noa.duration", "wifi_p2p.noa.interval", "wifi_p2p.noa.start_time", "wlan.fixed.beacon",
]
BEACON, PROBE_RSP = 0x0008, 0x0005
# Absences are followed up to this far past the capture's last frame.
CONTINUOUS_LIMIT_US = 10 * 1000 * 1000
# A beacon counts for its TBTT when it starts this far after it at most (the chip's backoff and a held
# beacon's release), and a TBTT this close to an absence counts as inside it (the owner's switch timer runs
# on whole milliseconds).
BEACON_LATE_US = 10_000
SWITCH_SLACK_US = 10_000


def read(capture):
    cmd = ["tshark", "-r", capture, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=f"]
    for f in FIELDS:
        cmd += ["-e", f]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        v = line.split("\t")
        v += [""] * (len(FIELDS) - len(v))
        rows.append(dict(zip(FIELDS, v)))
    return rows


def num(s, conv=int):
    try:
        return conv(s, 0) if conv is int else conv(s)
    except ValueError:
        return None


def absences(rows, owner):
    """Absence windows in capture microseconds, per notice announced by `owner`."""
    # The owner's TSF against the capture clock: the latest beacon before each notice (or the first after).
    offsets = []
    for r in rows:
        if r["wlan.ta"] == owner and num(r["wlan.fc.type_subtype"]) == BEACON and r["wlan.fixed.timestamp"]:
            offsets.append((num(r["frame.time_epoch"], float) * 1e6, num(r["wlan.fixed.timestamp"]) -
                            num(r["frame.time_epoch"], float) * 1e6))
    if not offsets:
        return [], None
    notices = {}
    for r in rows:
        if r["wlan.ta"] != owner or not r["wifi_p2p.noa.duration"]:
            continue
        if num(r["wlan.fc.type_subtype"]) not in (BEACON, PROBE_RSP):
            continue
        t = num(r["frame.time_epoch"], float) * 1e6
        offset = min(offsets, key=lambda o: abs(o[0] - t))[1]
        key = (num(r["wifi_p2p.noa.index"]), num(r["wifi_p2p.noa.count_type"]), num(r["wifi_p2p.noa.duration"]),
               num(r["wifi_p2p.noa.interval"]), num(r["wifi_p2p.noa.start_time"]))
        notices.setdefault(key, (offset, t + offset))
    end = max(num(r["frame.time_epoch"], float) for r in rows) * 1e6 + CONTINUOUS_LIMIT_US
    windows = []
    for (index, count, duration, interval, start), (offset, tsf_seen) in sorted(notices.items()):
        if not duration or count == 0 or start is None:
            continue
        # The start time is the low 32 bits of the owner's TSF: the full value nearest the TSF of the notice.
        tsf_start = (int(tsf_seen) & ~0xFFFFFFFF) | start
        if tsf_start - tsf_seen > 1 << 31:
            tsf_start -= 1 << 32
        elif tsf_seen - tsf_start > 1 << 31:
            tsf_start += 1 << 32
        n = 0
        s = tsf_start
        while n < (100000 if count == 255 else count) and s - offset < end:
            windows.append((s - offset, s - offset + duration, index))
            n += 1
            if not interval:
                break
            s += interval
    return windows, offsets


def presence(rows, owner, windows, channels):
    """Violations of the owner's presence: a frame on another channel outside an absence, a TBTT outside the
    absences without its beacon."""
    bad = 0
    beacons = [(num(r["frame.time_epoch"], float) * 1e6, num(r["wlan.fixed.timestamp"]), num(r["wlan.fixed.beacon"]))
               for r in rows if r["wlan.ta"] == owner and num(r["wlan.fc.type_subtype"]) == BEACON
               and r["wlan_radio.channel"] in channels and r["wlan.fixed.timestamp"] and r["wlan.fixed.beacon"]]
    if not beacons:
        return 0
    for r in rows:
        if r["wlan.ta"] != owner or not r["wlan_radio.channel"] or r["wlan_radio.channel"] in channels:
            continue
        start = num(r["frame.time_epoch"], float) * 1e6
        end = start + (num(r["wlan_radio.duration"]) or 0)
        if end < beacons[0][0] or start > beacons[-1][0]:
            continue  # before its group's first beacon or after its last: not the group's owner yet, or no more
        if not any(lo <= start and end <= hi for lo, hi, _ in windows):
            print(f"VIOLATION: frame {r['frame.number']} ({r['wlan.fc.type_subtype']}) of {owner} on channel "
                  f"{r['wlan_radio.channel']} at {start / 1e6:.6f} s, off its channel outside any announced absence")
            bad += 1
    for (t1, tsf1, tu), (t2, _, _) in zip(beacons, beacons[1:]):
        period = tu * 1024
        if not period:
            continue
        tbtt = (tsf1 // period + 1) * period  # the owner's TBTTs on its own TSF, mapped to the capture
        while tbtt - tsf1 + t1 < t2 - BEACON_LATE_US:
            at = tbtt - tsf1 + t1
            beaconed = any(at <= t <= at + BEACON_LATE_US for t, _, _ in beacons)
            absent = any(lo - SWITCH_SLACK_US <= at <= hi + SWITCH_SLACK_US for lo, hi, _ in windows)
            if not beaconed and not absent:
                print(f"VIOLATION: no beacon of {owner} at its TBTT {at / 1e6:.6f} s, outside every announced absence")
                bad += 1
            tbtt += period
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("capture")
    ap.add_argument("--owner", action="append", help="the group owner's address (default: every owner that announces)")
    ap.add_argument("--allow-none", action="store_true", help="a capture without a notice passes")
    ap.add_argument("--min-absences", type=int, default=1, help="fail unless this many absences were checked")
    a = ap.parse_args()
    rows = read(a.capture)
    owners = a.owner or sorted({r["wlan.ta"] for r in rows if r["wifi_p2p.noa.duration"] and r["wlan.ta"]})
    checked = 0
    bad = 0
    for owner in owners:
        windows, _ = absences(rows, owner)
        if not windows:
            continue
        # The group's channel: where the owner beacons. Its probe responses carry the notice on every channel
        # it scans, so they do not say where the group is.
        channels = {r["wlan_radio.channel"] for r in rows if r["wlan.ta"] == owner and r["wifi_p2p.noa.duration"]
                    and num(r["wlan.fc.type_subtype"]) == BEACON and r["wlan_radio.channel"]}
        for lo, hi, index in windows:
            print(f"{owner}: absence (notice {index}) {lo / 1e6:.6f} s to {hi / 1e6:.6f} s")
        checked += len(windows)
        for r in rows:
            if r["wlan.ta"] != owner:
                continue
            if r["wlan_radio.channel"] not in channels:
                continue  # off the group's channel: the absence is for it
            start = num(r["frame.time_epoch"], float) * 1e6
            air = num(r["wlan_radio.duration"]) or 0
            for lo, hi, index in windows:
                if start < hi and start + air > lo:
                    print(f"VIOLATION: frame {r['frame.number']} ({r['wlan.fc.type_subtype']}, channel "
                          f"{r['wlan_radio.channel']}) of {owner} at {start / 1e6:.6f} s for {air} us lies in the "
                          f"absence {lo / 1e6:.6f} s to {hi / 1e6:.6f} s (notice {index})")
                    bad += 1
                    break
        bad += presence(rows, owner, windows, channels)
    if bad:
        print(f"{bad} violation(s) of announced absences")
        return 1
    if checked < a.min_absences and not a.allow_none:
        print(f"only {checked} absence(s) announced in the capture, {a.min_absences} expected")
        return 2
    print(f"ok: {checked} absence(s), no owner frame in any")
    return 0


if __name__ == "__main__":
    sys.exit(main())
