#!/usr/bin/env python3
"""Compose random scenario files from a seed, run each with wlansim and check what holds in every run.

Usage:
    scripts/random_scenarios.py --seed N --count K --driver pennoc|ostrel [--build DIR] [--keep DIR]
                                [--jobs J] [--timeout S] [--aircheck PATH|none] [--air-every N]

Scenario i of a pass is drawn from the seed N + i alone, so one failing scenario is made again with
`--seed N+i --count 1`. Each file puts access points of every security, client stations, attackers and
(under pennoc) several adapters on the air, with the actions of docs/scenarios.md at random times, sizes,
orders and overlaps. Whatever a run's outcome, it must:
- end by itself (no signal, no hang past the time limit) and print no sanitizer report;
- not be refused (exit 2) nor stop on the simulator's own fault (exit 3);
- leave nothing behind at the halt: "pool blocks still allocated: 0", allocations equal frees, every send
  completed once ("0 never completed, 0 stray completions");
- exit 0 only when nothing is listed as failed, 1 only when something is, each failure with its reason;
- deliver no test frame twice and no unrecognised frame to an operating system;
- leave a capture the air checker (--strict) finds nothing in but what the scenario asked for: the
  attackers' forged frames (malformed frames, a replayed packet number, a spoofed sender's sequence
  number, plaintext data) and the frames of networks whose keys the checker cannot have (WEP, a TKIP group
  key of a mixed network).
A failing scenario's file, report and capture go to --keep DIR (default: kept nowhere). The exit code is 0
when every run held, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIRST_ADAPTER = "02:4b:58:44:18:00"
MALFORMED_FORGES = ("truncated-action", "oversized-element")
SANITIZER = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:")


def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return f"{v:.3f}"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + " }"
    return '"' + str(v) + '"'


class Scenario:
    """One random scenario: its tables, and what the checks need to know of it (who is who on the air)."""

    def __init__(self, rng, driver):
        self.rng = rng
        self.driver = driver
        self.seconds = 10
        self.registry = {}
        self.adapters = []  # dicts: name, driver, address, registry
        self.peers = []  # dicts of the peer's keys
        self.links = []
        self.actions = []
        self.family = ""
        # For the air check.
        self.attackers = set()
        self.spoofed = set()  # addresses forged frames claim
        self.replays = set()  # (as, station) address pairs of replays
        self.malformed_forge = False
        self.psks = []  # PASSPHRASE:SSID of protected networks
        self.protected_bssids = set()
        self.undecryptable_bssids = set()  # WEP, mixed networks' TKIP group key
        self.uses_keylog = False
        self.uses_dls = False
        # The family's expected outcome, checked beside the invariants: patterns the report must hold, the
        # exit code it must end with (None: either), and the only failures it may list (None: any).
        self.expect = []  # (what, regex)
        self.expect_rc = None
        self.allowed_failures = None  # regexes a "failed: " line must match one of
        self.expect_not = []  # (what, regex) the report must not hold
        self.air_expect = []  # (what, predicate over the capture's tshark rows) that must hold

    # ---- helpers
    def t(self, lo, hi=None):
        hi = self.seconds - 0.3 if hi is None else min(hi, self.seconds - 0.3)
        r = self.rng.random()
        if r < 0.1 and self.actions:
            # The very time of an earlier step: two steps at once.
            at = self.rng.choice(self.actions)["at"]
            if lo <= at <= max(lo, hi):
                return at
        if r > 0.95:
            # At the run's very end, where its halts begin.
            return round(self.rng.uniform(self.seconds - 0.05, self.seconds), 3)
        return min(round(self.rng.uniform(lo, max(lo, hi)), 3), float(self.seconds))

    def act(self, at, do, **kw):
        a = {"at": round(float(at), 3), "do": do}
        a.update(kw)
        self.actions.append(a)
        return a

    def addr_of(self, name):
        if name == "adapter":
            return self.adapters[0]["address"] if self.adapters else FIRST_ADAPTER
        for a in self.adapters:
            if a["name"] == name:
                return a["address"]
        for p in self.peers:
            if p["name"] == name:
                return p["address"]
        return name

    def add_peer(self, kind, name, **kw):
        prefix = {"ap": "a0", "ibss": "b0", "station": "c0", "attacker": "e0"}[kind]
        place = len(self.peers) + 1
        p = {"kind": kind, "name": name}
        p.update(kw)
        p["address"] = f"02:4b:58:{prefix}:{place >> 8:02x}:{place & 0xff:02x}"
        self.peers.append(p)
        if kind == "attacker":
            self.attackers.add(p["address"])
        return p

    def send(self, at, to, adapter=None, do="send", peer=None):
        room = self.seconds - at - 0.05
        rate = self.rng.choice([5, 10, 20, 50, 100])
        count = max(1, min(self.rng.choice([1, 3, 10, 20, 50, 200]), int(room * rate)))
        kw = {"to": to, "count": count, "size": self.rng.choice([12, 60, 200, 700, 1400, 1500]), "rate": rate}
        if adapter:
            kw["adapter"] = adapter
        if peer:
            kw["peer"] = peer
        if room > 0:
            self.act(at, do, **kw)

    def passphrase(self, tag):
        return f"kx-{tag}-pass-{self.rng.randrange(10**6):06d}"

    def wep_key(self):
        return "".join(self.rng.choice("0123456789abcdef") for _ in range(self.rng.choice([10, 26])))

    def channel(self, five=False):
        if five:
            # 5 GHz: the adapter tunes there only with the registry's ChannelMode 1.
            self.registry["ChannelMode"] = 1
            return self.rng.choice([36, 40, 44, 48, 149, 157, 165])
        return self.rng.choice([1, 1, 6, 6, 11, 11, 3, 9])

    def expect_line(self, what, regex):
        self.expect.append((what, regex))

    @staticmethod
    def wps_pin(rng):
        """A random 8-digit PIN whose last digit is the checksum of the seven before (weights 3, 1, 3, ...)."""
        digits = [rng.randrange(10) for _ in range(7)]
        total = sum(d * (3 if i % 2 == 0 else 1) for i, d in enumerate(digits))
        return "".join(map(str, digits)) + str((10 - total % 10) % 10)

    # ---- access points
    def add_ap(self, name, ssid, securities=None, wps_registrar=None, five=False, channel=None, signal=None):
        r = self.rng
        sec = r.choice(securities or ["open", "wep", "wpa-psk", "wpa2-psk", "wpa2-psk", "wpa-wpa2-psk"])
        kw = {"ssid": ssid, "channel": channel or self.channel(five), "security": sec,
              "signal": signal if signal is not None else r.randint(-75, -30)}
        if sec == "wep":
            kw["wep_key"] = self.wep_key()
            kw["shared_key"] = r.random() < 0.3
        elif sec != "open":
            kw["passphrase"] = self.passphrase(name)
            if sec in ("wpa2-psk", "wpa-wpa2-psk") and r.random() < 0.25:
                # A WPS enrollee associates with the security element of its mode, without 802.11w: an
                # access point that requires 802.11w refuses it (status 31), as it should.
                kw["mfp"] = r.choice(["capable", "required"] if not wps_registrar else ["capable"])
                self.registry["MFPC"] = 1
        if r.random() < 0.15 and wps_registrar is None:
            kw["hidden"] = True
        if r.random() < 0.2:
            kw["beacon_interval"] = r.choice([50, 100, 200, 300])
            kw["dtim_period"] = r.randint(1, 3)
        if r.random() < 0.3:
            kw["echo"] = True
        if r.random() < 0.15:
            kw["loss"] = round(r.uniform(0.01, 0.1), 3)
        if r.random() < 0.2 and wps_registrar is None:
            kw["wps"] = True
        if wps_registrar:
            kw["wps_registrar"] = wps_registrar
            if wps_registrar == "pin":
                kw["wps_pin"] = r.choice(["49226874", "12345670", "1234"])
        p = self.add_peer("ap", name, **kw)
        if sec == "wep":
            self.undecryptable_bssids.add(p["address"])
        elif sec != "open":
            self.protected_bssids.add(p["address"])
            self.psks.append(f"{kw['passphrase']}:{ssid}")
            if sec == "wpa-wpa2-psk" or sec == "wpa-psk":
                # tshark decrypts no TKIP group frame of a key from a WPA2 handshake
                self.undecryptable_bssids.add(p["address"])
        return p

    def connect(self, at, ap, adapter=None):
        r = self.rng
        kw = {"ssid": ap["ssid"]}
        if adapter:
            kw["adapter"] = adapter
        if ap["security"] in ("wpa-psk", "wpa2-psk", "wpa-wpa2-psk") and r.random() < 0.1:
            kw["passphrase"] = self.passphrase("wrong")
        if ap.get("hidden") and r.random() < 0.7:
            kw["hidden"] = True
        return self.act(at, "connect", **kw)

    def station(self, name, ap):
        kw = {"channel": ap["channel"], "signal": self.rng.randint(-70, -35)}
        if ap["security"] in ("wpa-psk", "wpa2-psk", "wpa-wpa2-psk"):
            kw["security"] = "wpa2-psk" if ap["security"] == "wpa-wpa2-psk" else ap["security"]
            kw["passphrase"] = ap["passphrase"]
        return self.add_peer("station", name, **kw)

    def attacker(self, channel):
        return self.add_peer("attacker", f"mallory{len(self.attackers)}", channel=channel,
                             signal=self.rng.randint(-60, -35))

    def forge(self, at, attacker, as_name, station):
        r = self.rng
        frame = r.choice(["deauth", "disassoc", "replay", "truncated-action", "oversized-element", "data"])
        kw = {"peer": attacker["name"], "frame": frame}
        if frame == "data":
            kw["station"] = station if station != "adapter" else "adapter"
            if self.family == "infra":
                kw["station"] = as_name  # to the distribution system through the access point
        elif frame == "oversized-element":
            kw["as"] = as_name
            self.spoofed.add(self.addr_of(as_name))
        else:
            kw["as"] = as_name
            kw["station"] = station
            self.spoofed.add(self.addr_of(as_name))
            if frame in ("deauth", "disassoc"):
                kw["reason"] = r.randint(1, 66)
            if frame == "replay":
                self.replays.add((self.addr_of(as_name), self.addr_of(station)))
        if frame in MALFORMED_FORGES:
            self.malformed_forge = True
        self.act(at, "forge", **kw)

    def usb_fault(self, at, adapter=None):
        r = self.rng
        endpoint = r.choice([0, 0x84, 0x85, 0x04, 0x05, 0x06, 0x09])
        faults = ["no-data", "no-answer", "slow", "remove-during"] + (["error"] if endpoint else [])
        kw = {"endpoint": endpoint, "fault": r.choice(faults), "count": r.choice([1, 1, 2, 5, 20])}
        if r.random() < 0.4:
            kw["delay_us"] = r.randint(0, 200000)
        if adapter:
            kw["adapter"] = adapter
        self.act(at, "usb-fault", **kw)

    def power(self, at, adapter=None):
        kw = {"adapter": adapter} if adapter else {}
        state = self.rng.choice(["D3", "D3", "D2", "D1", "D0"])
        self.act(at, "power", state=state, **kw)
        if state != "D0" and self.rng.random() < 0.7:
            self.act(self.t(at + 0.1, at + 3), "power", state="D0", **kw)

    # ---- families
    def infra(self):
        r = self.rng
        self.family = "infra"
        self.seconds = r.randint(5, 20)
        aps = [self.add_ap(f"ap{i}", f"kx-net{i}", five=r.random() < 0.2) for i in range(r.randint(1, 3))]
        stations = []
        for i in range(r.randint(0, 2)):
            ap = r.choice([a for a in aps if a["security"] != "wep"] or [None])
            if ap:
                stations.append((self.station(f"sta{i}", ap), ap))
        attacker = self.attacker(r.choice(aps)["channel"]) if r.random() < 0.35 else None
        for st, ap in stations:
            self.act(self.t(0.1, 2), "station-connect", peer=st["name"], ssid=ap["ssid"])
        if r.random() < 0.5:
            self.act(self.t(0.1, 3), "scan")
        target = r.choice(aps)
        if r.random() < 0.25:
            # The path from the access point fades, steps or ramps, or loses a share of its frames.
            link = {"from": target["name"], "to": "adapter", "signal": r.randint(-80, -40)}
            if r.random() < 0.5:
                points, at = [], 0.0
                while at < self.seconds:
                    points.append([round(at, 2), r.choice([-95, -85, -70, -50, -40])])
                    at += r.uniform(0.5, 4.0)
                link["fade"] = points
                link["fade_ramp"] = r.random() < 0.5
            else:
                link["loss"] = round(r.uniform(0.0, 0.3), 3)
            self.links.append(link)
        self.connect(self.t(0.1, 3), target)
        for _ in range(r.randint(2, 9)):
            self.infra_step(aps, stations, attacker, target)

    def infra_step(self, aps, stations, attacker, target):
        r = self.rng
        at = self.t(0.2)
        kind = r.choice(["send", "send", "ap-send", "ap-send", "scan", "connect", "disconnect", "rekey", "deauth",
                         "peer-off", "peer-channel", "power", "usb-fault", "remove", "forge", "station",
                         "station"])
        ap = r.choice(aps)
        if kind == "send":
            to = "ds"
            if stations and r.random() < 0.3:
                to = r.choice(stations)[0]["name"]
            self.send(at, to)
        elif kind == "ap-send":
            self.send(at, r.choice(["adapter", "adapter", "broadcast"]), do="ap-send", peer=target["name"])
        elif kind == "scan":
            self.act(at, "scan")
        elif kind == "connect":
            self.connect(at, ap)
        elif kind == "disconnect":
            self.act(at, "disconnect")
        elif kind == "rekey" and ap["security"] not in ("open", "wep"):
            self.act(at, "rekey", peer=ap["name"])
        elif kind == "deauth":
            self.act(at, r.choice(["deauth", "disassoc"]), peer=ap["name"], station="adapter",
                     reason=r.randint(1, 66))
        elif kind == "peer-off":
            self.act(at, "peer-off", peer=ap["name"])
            if r.random() < 0.7:
                self.act(self.t(at + 0.1, at + 4), "peer-on", peer=ap["name"])
        elif kind == "peer-channel":
            self.act(at, "peer-channel", peer=ap["name"],
                     channel=self.channel("ChannelMode" in self.registry and r.random() < 0.4))
        elif kind == "power":
            self.power(at)
        elif kind == "usb-fault":
            self.usb_fault(at)
        elif kind == "remove" and r.random() < 0.4:
            self.act(at, "remove")
        elif kind == "forge" and attacker:
            self.forge(at, attacker, ap["name"], "adapter")
        elif kind == "station" and stations:
            st, sap = r.choice(stations)
            what = r.choice(["station-send", "station-doze", "station-wake"])
            if what == "station-send":
                self.act(at, what, peer=st["name"], to=r.choice(["adapter", FIRST_ADAPTER]),
                         text=f"hello {r.randrange(1000)}")
            else:
                self.act(at, what, peer=st["name"])

    def softap(self):
        r = self.rng
        self.family = "softap"
        self.seconds = r.randint(5, 16)
        ch = self.channel(r.random() < 0.2)
        sec = r.choice(["open", "wpa2-psk", "wpa2-psk"])
        kw = {"ssid": f"kx-soft{r.randrange(100)}", "channel": ch, "security": sec}
        if sec == "wpa2-psk":
            kw["passphrase"] = self.passphrase("softap")
            self.protected_bssids.add(FIRST_ADAPTER)
            self.psks.append(f"{kw['passphrase']}:{kw['ssid']}")
        self.act(self.t(0.1, 1.0), "start-ap", **kw)
        fake_ap = {"channel": ch, "security": sec, "passphrase": kw.get("passphrase")}
        stations = [self.station(f"sta{i}", fake_ap) for i in range(r.randint(1, 4))]
        attacker = self.attacker(ch) if r.random() < 0.35 else None
        for st in stations:
            self.act(self.t(0.5, 3), "station-connect", peer=st["name"], ssid=kw["ssid"])
        for _ in range(r.randint(2, 9)):
            at = self.t(1.0)
            st = r.choice(stations)
            kind = r.choice(["send", "send", "station-send", "doze", "power", "usb-fault", "remove", "forge"])
            if kind == "send":
                self.send(at, st["name"])
            elif kind == "station-send":
                self.act(at, "station-send", peer=st["name"], to="adapter", text=f"to the softap {r.randrange(99)}")
            elif kind == "doze":
                self.act(at, "station-doze", peer=st["name"])
                if r.random() < 0.7:
                    self.act(self.t(at + 0.1, at + 3), "station-wake", peer=st["name"])
            elif kind == "power":
                self.power(at)
            elif kind == "usb-fault":
                self.usb_fault(at)
            elif kind == "remove" and r.random() < 0.4:
                self.act(at, "remove")
            elif kind == "forge" and attacker:
                self.forge(at, attacker, st["name"], "adapter")

    def ibss(self):
        r = self.rng
        self.family = "ibss"
        self.seconds = r.randint(5, 12)
        peer = self.add_peer("ibss", "peer", ssid=f"kx-adhoc{r.randrange(10)}", channel=self.channel(),
                             signal=r.randint(-70, -35))
        self.act(self.t(0.1, 1.5), "connect", ssid=peer["ssid"], bss="ibss")
        for _ in range(r.randint(1, 5)):
            at = self.t(2.0)
            kind = r.choice(["send", "peer-send", "peer-off", "power", "usb-fault", "disconnect"])
            if kind == "send":
                self.send(at, "peer")
            elif kind == "peer-send":
                self.send(at, "adapter", do="peer-send", peer="peer")
            elif kind == "peer-off":
                self.act(at, "peer-off", peer="peer")
            elif kind == "power":
                self.power(at)
            elif kind == "usb-fault":
                self.usb_fault(at)
            else:
                self.act(at, "disconnect")

    def multi(self):
        r = self.rng
        self.family = "multi"
        self.seconds = r.randint(8, 20)
        mode = r.choice(["plain", "tdls", "dls", "wps"])
        n = r.randint(2, 3)
        reg = {}
        if mode == "tdls":
            reg = {"DLSCapable": 1, "DirectMode": 1}
        elif mode == "dls":
            reg = {"WMMCapable": 1, "DLSCapable": 1, "DirectMode": 0}
        for i in range(n):
            a = {"name": "abc"[i], "address": f"02:4b:58:44:5{i}:{r.randrange(256):02x}", "driver": "pennoc"}
            if mode == "plain" and i > 0 and r.random() < 0.4:
                a["driver"] = "ostrel"
            if reg:
                a["registry"] = dict(reg)
            self.adapters.append(a)
        secs = {"dls": ["open", "wep"], "tdls": ["open", "wpa2-psk"], "wps": ["wpa2-psk"]}.get(mode)
        ap = self.add_ap("ap", "kx-shared", secs, wps_registrar=r.choice(["pbc", "pin"]) if mode == "wps" else None)
        if mode == "wps":
            self.uses_keylog = True
        names = [a["name"] for a in self.adapters]
        for a in self.adapters:
            at = self.t(0.1, 2.0)
            if mode == "wps" and a["name"] == "a":
                kw = {"method": ap["wps_registrar"]}
                if ap["wps_registrar"] == "pin":
                    kw["pin"] = ap["wps_pin"] if r.random() < 0.85 else "1111"
                    kw["peer"] = "ap"
                self.act(at, "wps", adapter="a", **kw)
            else:
                self.connect(at, ap, adapter=a["name"])
        for _ in range(r.randint(2, 8)):
            at = self.t(1.0)
            a = r.choice(self.adapters)
            others = [x for x in names if x != a["name"]]
            kind = r.choice(["send", "send", "send", "direct", "ap-send", "disconnect", "power", "remove",
                             "usb-fault", "scan", "deauth"])
            if kind == "send":
                self.send(at, r.choice(others + ["ds"]), adapter=a["name"])
            elif kind == "direct" and mode in ("tdls", "dls") and a["driver"] == "pennoc":
                self.act(at, mode, adapter=a["name"], to=r.choice(others))
                self.uses_dls = self.uses_dls or mode == "dls"
            elif kind == "ap-send":
                self.send(at, "adapter", adapter=a["name"], do="ap-send", peer="ap")
            elif kind == "disconnect":
                self.act(at, "disconnect", adapter=a["name"])
            elif kind == "power":
                self.power(at, adapter=a["name"])
            elif kind == "remove" and r.random() < 0.4:
                self.act(at, "remove", adapter=a["name"])
            elif kind == "usb-fault":
                self.usb_fault(at, adapter=a["name"])
            elif kind == "scan":
                self.act(at, "scan", adapter=a["name"])
            elif kind == "deauth":
                self.act(at, "deauth", peer="ap", station=a["name"], reason=r.randint(1, 66))

    def p2p(self):
        r = self.rng
        self.family = "p2p"
        self.seconds = r.randint(20, 34)
        self.uses_keylog = True
        for i, name in enumerate(["go", "client"]):
            self.adapters.append({"name": name, "address": f"02:4b:58:44:7{i}:{r.randrange(256):02x}",
                                  "driver": "pennoc", "registry": {"WifiDirectControl": 3902329}})
        method = r.choice(["pbc", "pin"])
        lkw = {"method": method}
        ckw = {"method": method, "to": "client"}
        if method == "pin":
            lkw["pin"] = ckw["pin"] = "12345670"
        if r.random() < 0.3:
            ckw["intent"] = r.randint(0, 15)
        if r.random() < 0.2:
            ckw["noa_count"] = r.choice([1, 3, 255])
            ckw["noa_interval"] = 102400
            ckw["noa_duration"] = r.choice([10240, 30720])
        t0 = self.t(0.2, 2.0)
        self.act(t0, "p2p", adapter="client", command="listen", **lkw)
        self.act(self.t(0.2, 2.0), "p2p", adapter="go", command="find")
        self.act(self.t(t0 + 4.0, t0 + 7.0), "p2p", adapter="go", command="connect", **ckw)
        for _ in range(r.randint(1, 5)):
            at = self.t(8.0)
            a = r.choice(["go", "client"])
            kind = r.choice(["send", "send", "stop", "power", "usb-fault", "remove", "scan"])
            if kind == "send":
                self.send(at, "client" if a == "go" else "go", adapter=a)
            elif kind == "stop":
                self.act(at, "p2p", adapter=a, command="stop")
            elif kind == "power":
                self.power(at, adapter=a)
            elif kind == "usb-fault":
                self.usb_fault(at, adapter=a)
            elif kind == "remove" and r.random() < 0.4:
                self.act(at, "remove", adapter=a)
            elif kind == "scan":
                self.act(at, "scan", adapter=a)

    def traffic_check(self, at, to, adapter=None, count=None):
        """A send whose every frame must arrive: the family's traffic once its link is up."""
        kw = {"to": to, "count": count or self.rng.choice([3, 10, 20]), "size": self.rng.choice([60, 200, 1400]),
              "rate": 10}
        if adapter:
            kw["adapter"] = adapter
        self.act(at, "send", **kw)
        return at

    def wps(self):
        """WPS registration as enrollee against an access point's registrar: push button or PIN (8 digits with
        its checksum, or the 4-digit short form), the right PIN or a wrong one; a second adapter beside it
        connects the ordinary way and sends. Expected: the credential and a connect with it whose traffic
        arrives whole, or, for a wrong PIN, the registration's failure and nothing else failed."""
        r = self.rng
        self.family = "wps"
        # The registration holds the whole run's other steps while it runs (up to about 10 s when the
        # push-button search takes its rounds): the traffic comes well after it.
        self.seconds = r.randint(24, 30)
        self.uses_keylog = True
        method = r.choice(["pbc", "pin"])
        two = r.random() < 0.5
        names = ["a", "b"] if two else ["a"]
        for i, name in enumerate(names):
            self.adapters.append({"name": name, "address": f"02:4b:58:44:6{i}:{r.randrange(256):02x}"})
        ap = self.add_ap("ap", f"kx-wps{r.randrange(100)}", ["wpa2-psk"], wps_registrar=method)
        if method == "pin":
            ap["wps_pin"] = r.choice([self.wps_pin(r), self.wps_pin(r), "%04d" % r.randrange(10000)])
        wrong = method == "pin" and r.random() < 0.3
        kw = {"method": method}
        if method == "pin":
            kw["peer"] = "ap"
            kw["pin"] = ap["wps_pin"]
            if wrong:
                while kw["pin"] == ap["wps_pin"]:
                    kw["pin"] = self.wps_pin(r) if len(ap["wps_pin"]) == 8 else "%04d" % r.randrange(10000)
        if r.random() < 0.3:
            kw["role"] = "enrollee"
        t0 = round(r.uniform(0.2, 2.0), 3)
        self.act(t0, "wps", adapter="a", **kw)
        if two:
            other = self.add_ap("other", f"kx-other{r.randrange(100)}", ["open", "wpa2-psk", "wpa-psk"])
            for k in ("hidden", "loss"):
                other.pop(k, None)
            tb = round(r.uniform(0.2, 3.0), 3)
            self.act(tb, "connect", adapter="b", ssid=other["ssid"])
            self.traffic_check(round(max(tb, t0) + 16.0, 3), "ds", adapter="b")
            if r.random() < 0.5:
                self.act(round(r.uniform(0.5, 4.0), 3), "scan", adapter="b")
        prefix = "a: " if two else ""
        if wrong:
            self.expect_line("the wrong PIN's registration fails", rf"{prefix}wps: the registration failed")
            self.expect_rc = 1
            self.allowed_failures = [r"failed: (a: )?wps\b"]
        else:
            self.expect_line("the credential", rf'{prefix}wps: credential after [0-9.]+ s: "{ap["ssid"]}"')
            self.expect_line("the connect with the credential",
                             rf'{prefix}connect \(WPS credential\) to "{ap["ssid"]}" .*keys set')
            self.traffic_check(round(t0 + 16.0, 3), "ds", adapter="a")
            self.expect_rc = 0

    def p2p_roles(self):
        """Wi-Fi Direct roles: a group formed by GO negotiation (push button or PIN, the GO intents given on
        either side or both, equal ones settled by the tie-breaker), a group owner's invitation into its running
        group, a persistent group stored at its formation and re-invoked by either side's invitation, or both
        sides asking to own the group (GO intent 15 on each).
        Expected: the owner the intents or the invitation make, the client's connect with the group's
        credential, and each side's traffic to the other arriving whole; with both intents 15 the negotiation's
        refusal instead (p2p_both15)."""
        r = self.rng
        self.family = "p2p-roles"
        self.uses_keylog = True
        names = ["a", "b"]
        addr = {}
        for i, name in enumerate(names):
            addr[name] = f"02:4b:58:44:8{i}:{r.randrange(256):02x}"
            self.adapters.append({"name": name, "address": addr[name], "driver": "pennoc",
                                  "registry": {"WifiDirectControl": 3902329}})
        variant = r.choice(["form", "form", "invite", "persistent", "both15"])
        method = r.choice(["pbc", "pin"])
        pin = self.wps_pin(r)
        lis, con = r.sample(names, 2)  # the listening and the connecting side
        if variant == "both15":
            self.p2p_both15(method, pin, lis, con, addr)
            return
        owner = None  # the expected group owner, when the variant says who
        t_end = 0.0
        if variant == "form":
            self.seconds = 34
            lkw = {"method": method}
            ckw = {"method": method, "to": lis}
            if method == "pin":
                lkw["pin"] = ckw["pin"] = pin
            li = r.choice([None, r.randint(0, 15)])
            ci = r.choice([None, r.randint(0, 14)] if li == 15 else [None, r.randint(0, 15)])
            if li is not None:
                lkw["intent"] = li
                if r.random() < 0.5:
                    lkw["channel"] = r.choice([1, 6, 11])
            if ci is not None:
                ckw["intent"] = ci
            if li is not None and ci is not None and li != ci:
                owner = lis if li > ci else con
            elif li is None and ci is not None and ci >= 8:
                owner = None  # the listener's own intent is the driver's: either may own
            t0 = round(r.uniform(0.5, 2.0), 3)
            self.act(t0, "p2p", adapter=lis, command="listen", **lkw)
            self.act(round(r.uniform(0.5, 2.0), 3), "p2p", adapter=con, command="find")
            tc = round(t0 + r.uniform(5.0, 8.0), 3)
            self.act(tc, "p2p", adapter=con, command="connect", **ckw)
            t_end = tc + 15.0
        elif variant == "invite":
            self.seconds = 40
            owner, guest = lis, con
            self.act(1.0, "p2p", adapter=guest, command="listen", method="pbc")
            self.act(1.0, "p2p", adapter=owner, command="go", channel=r.choice([1, 6, 11]))
            self.act(round(r.uniform(4.0, 6.0), 3), "p2p", adapter=owner, command="find")
            ti = round(r.uniform(10.0, 13.0), 3)
            self.act(ti, "p2p", adapter=owner, command="invite", to=guest)
            self.expect_line("the invited device is told of the invitation", rf"{guest}: .*Wi-Fi Direct event 11")
            t_end = ti + 20.0
        else:
            # Formed by push button (the connecting side owns it at its default intent over the listener's),
            # stored by both, stopped, then re-invoked by the owner or the client.
            self.seconds = 62
            owner, client = con, lis
            self.act(1.0, "p2p", adapter=client, command="listen", method="pbc", persistent=True)
            self.act(1.0, "p2p", adapter=owner, command="find", persistent=True)
            self.act(6.0, "p2p", adapter=owner, command="connect", to=client, method="pbc")
            self.act(27.0, "p2p", adapter=client, command="stop")
            self.act(27.0, "p2p", adapter=owner, command="stop")
            inviter = r.choice([owner, client])
            invited = client if inviter == owner else owner
            self.act(29.0, "p2p", adapter=invited, command="listen", method="pbc")
            self.act(29.0, "p2p", adapter=inviter, command="find")
            self.act(round(r.uniform(34.0, 36.0), 3), "p2p", adapter=inviter, command="invite", to=invited)
            self.expect_line("both store the group", r"stores the persistent group")
            self.expect_line("the client rejoins with the stored credential",
                             rf"{client}: connect \(persistent group credential\) to .*keys set")
            t_end = 52.0
        if owner:
            client = [n for n in names if n != owner][0]
            self.expect_line(f"{owner} owns the group", rf"{client}: connect \((Wi-Fi Direct group|persistent group) "
                             rf"credential\) to .* with {addr[owner]}, .*keys set")
            self.expect_line(f"{owner} serves its group", rf"{owner}: send: .* from the adapter's access point")
        else:
            self.expect_line("one side joins the other's group",
                             r"(a|b): connect \(Wi-Fi Direct group credential\) to .*keys set")
        t_end = min(round(t_end, 3), self.seconds - 3.0)
        self.traffic_check(t_end, con, adapter=lis)
        self.traffic_check(t_end, lis, adapter=con)
        self.expect_rc = 0

    def p2p_both15(self, method, pin, lis, con, addr):
        """GO negotiation where both devices insist on owning the group (GO intent 15 each). Expected: the
        listening side answers the request with status 9 (both GO intents 15) and no confirmation follows;
        the connecting side's utility is told of the refusal (event 21) and stops waiting; neither side
        forms a group (no group credential, no group events, no beacons from either adapter)."""
        r = self.rng
        self.seconds = 34
        lkw = {"method": method, "intent": 15}
        ckw = {"method": method, "to": lis, "intent": 15}
        if method == "pin":
            lkw["pin"] = ckw["pin"] = pin
        if r.random() < 0.5:
            lkw["channel"] = r.choice([1, 6, 11])
        t0 = round(r.uniform(0.5, 2.0), 3)
        self.act(t0, "p2p", adapter=lis, command="listen", **lkw)
        self.act(round(r.uniform(0.5, 2.0), 3), "p2p", adapter=con, command="find")
        self.act(round(t0 + r.uniform(5.0, 8.0), 3), "p2p", adapter=con, command="connect", **ckw)
        self.expect_line("the connecting side is told of the refusal",
                         rf"{con}: p2p connect: Wi-Fi Direct event 21 \(link state \d+\): refused")
        self.expect_not.append(("no group forms", r"connect \((Wi-Fi Direct group|persistent group) credential\)"
                                r"|Wi-Fi Direct event (3|5|8|18) \("))
        self.expect_rc = 1
        self.allowed_failures = [rf"failed: {con}: p2p connect: Wi-Fi Direct event 21: ",
                                 rf"failed: {lis}: p2p listen: no Wi-Fi Direct event by the end"]
        a_lis, a_con = addr[lis], addr[con]

        def nego(rows, subtype, frm, to):
            return [x for x in rows if x["wifi_p2p.public_action.subtype"] == subtype
                    and x["wlan.ta"] == frm and x["wlan.ra"] == to]
        self.air_expect.append(("a GO Negotiation Request with GO intent 15",
                                lambda rows: any(number(x["wifi_p2p.go_intent"]) == 15
                                                 for x in nego(rows, "0", a_con, a_lis))))
        self.air_expect.append(("the GO Negotiation Response with status 9 (both GO intents 15)",
                                lambda rows: bool(nego(rows, "1", a_lis, a_con))
                                and all(x["wifi_p2p.status"] == "9" for x in nego(rows, "1", a_lis, a_con))))
        self.air_expect.append(("no GO Negotiation Confirmation",
                                lambda rows: not nego(rows, "2", a_con, a_lis)))
        self.air_expect.append(("no beacon from either adapter",
                                lambda rows: not any(x["wlan.fc.type_subtype"] in ("0x0008", "8")
                                                     and x["wlan.ta"] in (a_lis, a_con) for x in rows)))

    def roam(self):
        """A deliberate roam between access points of one network while traffic runs: the connected access
        point leaves the air, or its path fades below the fast-roaming threshold while another stays heard
        (2.4 or 5 GHz). Expected: the roam to another access point of the network, the operating system
        following it, and the traffic sent once the roam settled arriving whole."""
        r = self.rng
        self.family = "roam"
        self.seconds = r.randint(16, 22)
        sec = r.choice(["open", "wpa2-psk", "wpa2-psk", "wpa-psk", "wpa-wpa2-psk"])
        ssid = f"kx-roam{r.randrange(100)}"
        five = r.random() < 0.3
        n = r.randint(2, 3)
        chans = r.sample([1, 6, 11, 36, 44, 149] if five else [1, 6, 11], n)
        if any(c > 14 for c in chans):
            self.registry["ChannelMode"] = 1
        first = self.add_ap("first", ssid, [sec], channel=chans[0], signal=-40)
        passphrase = first.get("passphrase")
        others = []
        for i in range(1, n):
            p = self.add_ap(f"ap{i}", ssid, [sec], channel=chans[i], signal=r.randint(-65, -50))
            if passphrase:
                p["passphrase"] = passphrase
                self.psks[-1] = f"{passphrase}:{ssid}"
            p.pop("hidden", None)
            p.pop("mfp", None)
            p.pop("loss", None)
            others.append(p)
        for p in [first]:
            p.pop("hidden", None)
            p.pop("mfp", None)
            p.pop("loss", None)
        self.registry.pop("MFPC", None)
        if not self.registry:
            self.registry = {}
        self.act(1.0, "connect", ssid=ssid)
        how = r.choice(["off", "fade"])
        t_roam = round(r.uniform(4.0, 6.0), 3)
        # Traffic that runs across the roam: frames in flight then may be lost, and only they.
        run_at = round(t_roam - r.uniform(0.5, 1.5), 3)
        self.act(run_at, "send", to="ds", count=30, size=r.choice([60, 200, 1400]), rate=10)
        if how == "off":
            self.act(t_roam, "peer-off", peer="first")
            t_after = t_roam + 7.0
        else:
            self.registry["FastRoamingSensitivity"] = 3
            fade = [[0.0, -40], [t_roam, -40], [t_roam + 5.0, -90], [t_roam + 7.0, -100]]
            for d in (("first", "adapter"), ("adapter", "first")):
                self.links.append({"from": d[0], "to": d[1], "signal": -40, "fade": fade, "fade_ramp": True})
            t_after = t_roam + 10.0
        if any(p.get("echo") for p in [first] + others):
            for p in [first] + others:
                p["echo"] = True
        t_after = round(min(t_after, self.seconds - 3.0), 3)
        self.traffic_check(t_after, "ds", count=20)
        who = "|".join(p["address"] for p in others)
        if self.driver == "pennoc":
            self.expect_line("the roam completes", r"the OS is told: roaming completed: 0x00000000 \(success\)")
            self.expect_line("the association with another access point",
                             rf"the OS is told: association with ({who}) completed: 0x00000000")
            if sec != "open":
                self.expect_line("the supplicant follows it to another access point",
                                 rf"the OS's supplicant: follows the roaming to ({who})")
        elif sec != "open":
            self.expect_line("the supplicant follows the media connect to another access point",
                             rf"follows the media connect to ({who})")
        self.allowed_failures = [rf"failed: send at {run_at:.3f} s\b", r"failed: traffic OS -> air\b",
                                 r"failed: traffic air -> OS\b"]
        self.expect_not.append(("the traffic after the roam arrives whole", rf"failed: send at {t_after:.3f} s"))

    # ---- the file
    def text(self, seed):
        out = [f"# random scenario {seed} ({self.family}, {self.driver}), made by scripts/random_scenarios.py", "",
               "[run]", f"seconds = {self.seconds}", f"seed = {seed % 1000 + 1}"]
        if self.registry and not self.adapters:
            out.append(f"registry = {toml_value(self.registry)}")
        for a in self.adapters:
            out += ["", "[[adapter]]"] + [f"{k} = {toml_value(v)}" for k, v in a.items()]
        for p in self.peers:
            out += ["", "[[peer]]"] + [f"{k} = {toml_value(v)}" for k, v in p.items()]
        for ln in self.links:
            out += ["", "[[link]]"] + [f"{k} = {toml_value(v)}" for k, v in ln.items()]
        for a in sorted(self.actions, key=lambda x: x["at"]) if self.rng.random() < 0.5 else self.actions:
            out += ["", "[[action]]"] + [f"{k} = {toml_value(v)}" for k, v in a.items()]
        return "\n".join(out) + "\n"


FAMILIES = {"pennoc": ["infra", "infra", "infra", "softap", "ibss", "roam", "multi", "multi", "p2p", "wps",
                       "p2p_roles", "p2p_roles"],
            "ostrel": ["infra", "infra", "infra", "softap", "ibss", "roam"]}


def compose(seed, driver, only=None):
    rng = random.Random(seed)
    sc = Scenario(rng, driver)
    families = [f for f in FAMILIES[driver] if not only or f.replace("_", "-") in only]
    getattr(sc, rng.choice(families))()
    for a in sc.adapters:
        if sc.registry:
            a.setdefault("registry", {}).update(sc.registry)
    return sc


# ---- the checks

def number(text):
    try:
        return int(text, 0)
    except ValueError:
        return None


def tshark_frames(pcap, psks):
    fields = ["frame.number", "wlan.ta", "wlan.ra", "wlan.bssid", "wlan.fc.type_subtype", "wlan.fc.protected",
              "wlan.seq", "wlan.fc.retry", "wlan.qos.tid", "wlan_rsna_eapol.keydes.msgnr", "wlan.fixed.category_code",
              "wlan.fixed.action_code", "wifi_p2p.public_action.subtype", "wifi_p2p.status", "wifi_p2p.go_intent",
              "llc.type", "eapol.type", "_ws.malformed", "_ws.expert.severity"]
    cmd = ["tshark", "-r", pcap, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=f"]
    if psks:
        cmd += ["-o", "wlan.enable_decryption:TRUE"]
        for p in psks:
            cmd += ["-o", f'uat:80211_keys:"wpa-pwd","{p}"']
    for f in fields:
        cmd += ["-e", f]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return [dict(zip(fields, line.split("\t"))) for line in r.stdout.splitlines() if line]


def air_findings(sc, pcap, aircheck, psks):
    """The air checker's findings the scenario did not ask for."""
    args = [aircheck, pcap, "--strict", "--quiet"]
    for p in psks:
        args += ["--psk", p]
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode == 0:
        return []
    findings = [ln[len("FINDING "):] for ln in r.stdout.splitlines() if ln.startswith("FINDING ")]
    if not findings:
        return [f"aircheck exit {r.returncode}: {r.stdout.strip()[-300:]} {r.stderr.strip()[-300:]}"]
    rows = None
    left = []
    forged_from = sc.attackers | sc.spoofed
    for f in findings:
        if rows is None:
            rows = {x["frame.number"]: x for x in tshark_frames(pcap, psks)}
        m = re.match(r"frame (\d+): (\S+) .*repeats sequence number", f)
        if m and m.group(2) in forged_from:
            continue
        m = re.match(r"frame (\d+): (\S+) to (\S+) key .*nonce reused", f)
        if m and (m.group(2), m.group(3)) in sc.replays:
            continue
        m = re.match(r"(\S+) \('to', '(\S+)', 'tid', '(\d*)'.*sequence number stuck at 0", f)
        if m:
            # One frame sent again and again to a receiver that no longer answers (its Retry bit set) is not
            # a counter stuck at 0.
            first = [x for x in rows.values() if x["wlan.ta"] == m.group(1) and x["wlan.ra"] == m.group(2)
                     and x["wlan.qos.tid"] == m.group(3) and x["wlan.seq"] == "0"
                     and x["wlan.fc.retry"] not in ("1", "True")]
            if len(first) <= 1 or m.group(1) in sc.attackers:
                continue
        if "malformed" in f:
            bad = [x for x in rows.values() if x["_ws.malformed"] or x["_ws.expert.severity"] in ("8388608", "error")]
            # tshark reads a DLS Response's capability field as an element (scripts/scenarios.sh checks that
            # layout on dls.toml's capture): no fault of the sender's.
            bad = [x for x in bad if not (sc.uses_dls and number(x["wlan.fixed.category_code"]) == 2
                                          and number(x["wlan.fixed.action_code"]) == 1)]
            if all(sc.malformed_forge and x["wlan.ta"] in forged_from for x in bad):
                continue
            left.append(f + " (" + ", ".join(f"frame {x['frame.number']} from {x['wlan.ta']}"
                                              for x in bad if x["wlan.ta"] not in forged_from)[:300] + ")")
            continue
        if "in the clear" in f or "do not decrypt" in f:
            data = [x for x in rows.values()
                    if x["wlan.fc.type_subtype"] in ("0x0020", "0x0028", "0x0022", "0x002a", "32", "40")
                    and not x["eapol.type"]]
            clear = [x for x in data if x["wlan.fc.protected"] not in ("1", "True")]
            if "in the clear" in f:
                bad = [x for x in clear if x["wlan.ta"] not in sc.attackers
                       and (x["wlan.bssid"] in sc.protected_bssids and x["wlan.bssid"] not in sc.undecryptable_bssids)]
            else:
                # Group frames under a key no handshake on the air had handed out yet cannot decrypt.
                first_msg3 = {}
                for x in rows.values():
                    if x["eapol.type"] == "3" and x["wlan_rsna_eapol.keydes.msgnr"] == "3":
                        first_msg3.setdefault(x["wlan.ta"], int(x["frame.number"]))
                data = [x for x in data if not (x["wlan.ra"] == "ff:ff:ff:ff:ff:ff"
                                                and int(x["frame.number"]) < first_msg3.get(x["wlan.ta"], 1 << 30))]
                bad = [x for x in data if x["wlan.fc.protected"] in ("1", "True") and not x["llc.type"]
                       and x["wlan.bssid"] not in sc.undecryptable_bssids and x["wlan.ta"] not in forged_from
                       and (x["wlan.bssid"] in sc.protected_bssids or not sc.uses_keylog)]
            if not bad:
                continue
            left.append(f + " (" + ", ".join(f"frame {x['frame.number']} {x['wlan.ta']}->{x['wlan.ra']}"
                                              for x in bad[:5]) + ")")
            continue
        left.append(f)
    return left


def report_findings(sc, rc, text):
    out = []
    if SANITIZER.search(text):
        out.append("sanitizer report: " + SANITIZER.search(text).group(0))
    if rc == 2:
        out.append("refused: " + " / ".join(text.strip().splitlines()[-3:])[:400])
        return out
    if rc == 3:
        out.append("the simulator's own fault (exit 3): " + " / ".join(text.strip().splitlines()[-3:])[:400])
        return out
    if rc not in (0, 1):
        out.append(f"exit code {rc}")
        return out
    if "pool blocks still allocated: 0" not in text:
        out.append("the halt report lacks \"pool blocks still allocated: 0\"")
    for m in re.finditer(r"^(.*)halt report: driver allocations (\d+), frees (\d+)", text, re.M):
        if m.group(2) != m.group(3):
            out.append(f"{m.group(1)}allocations {m.group(2)} but frees {m.group(3)}")
    for m in re.finditer(r"^(.*)sends: .*", text, re.M):
        if "0 never completed, 0 stray completions" not in m.group(0):
            out.append(m.group(0))
    if not re.search(r"halt report: driver allocations", text):
        out.append("no halt report")
    failed = [ln for ln in text.splitlines() if ln.startswith("failed: ")]
    summary = [ln for ln in text.splitlines() if ln.startswith("summary: ")]
    if rc == 0 and failed:
        out.append(f"exit 0 with {len(failed)} failures listed: {failed[0]}")
    if rc == 0 and not re.search(r"result ok$", text, re.M):
        out.append("exit 0 without \"result ok\"")
    if rc == 1 and not failed:
        out.append("exit 1 but no step listed as failed")
    if rc == 1 and not re.search(r"result FAILED$", text, re.M):
        out.append("exit 1 without \"result FAILED\"")
    for ln in failed:
        # A step's failure says why after its name and line; the run's own ("the driver left pool blocks
        # behind") says it in itself.
        if len(ln) <= len("failed: ") or ("(line " in ln and not re.match(r"failed: .*\(line \d+[^)]*\).*: \S", ln)):
            out.append(f"a failure without its reason: {ln}")
    if not summary:
        out.append("no summary line")
    elif rc == 1 and "nothing failed" in summary[0]:
        out.append("exit 1 but the summary says nothing failed")
    for m in re.finditer(r"^.*(arrived twice|unrecognised).*$", text, re.M):
        if not m.group(0).startswith("  ") or "failed" in m.group(0):
            out.append(m.group(0).strip()[:300])
    return out


def expectation_findings(sc, rc, text):
    """What the family's expected outcome says and the report does not."""
    out = []
    for what, regex in sc.expect:
        if not re.search(regex, text, re.M):
            out.append(f"expected {what}: no line matches /{regex}/")
    for what, regex in sc.expect_not:
        m = re.search(regex, text, re.M)
        if m:
            out.append(f"expected {what}: {m.group(0)[:200]}")
    if sc.expect_rc is not None and rc != sc.expect_rc:
        out.append(f"expected exit {sc.expect_rc}, got {rc}")
    if sc.allowed_failures is not None:
        for ln in text.splitlines():
            if ln.startswith("failed: ") and not any(re.match(a, ln) for a in sc.allowed_failures):
                out.append(f"an unexpected failure: {ln[:300]}")
    return out


def run_one(seed, args, workdir):
    sc = compose(seed, args.driver, args.family)
    base = os.path.join(workdir, f"random-{args.driver}-{seed}")
    toml, pcap, keys = base + ".toml", base + ".pcap", base + ".keys"
    with open(toml, "w") as f:
        f.write(sc.text(seed))
    cmd = [args.wlansim, "--driver", args.driver, "--scenario", toml, "--pcap", pcap]
    if sc.uses_keylog:
        cmd += ["--keylog", keys]
    start = time.monotonic()
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=args.timeout)
        rc, text = r.returncode, r.stdout + r.stderr
        hang = False
    except subprocess.TimeoutExpired as e:
        rc, text, hang = None, (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or ""), True
    wall = time.monotonic() - start
    with open(base + ".txt", "w") as f:
        f.write(text)
    if hang:
        problems = [f"no end within {args.timeout} s of wall time (a hang)"]
    elif rc < 0:
        problems = [f"killed by signal {-rc}"]
        if SANITIZER.search(text):
            problems.append("sanitizer report")
    else:
        problems = report_findings(sc, rc, text)
        if rc in (0, 1):
            problems += expectation_findings(sc, rc, text)
        if args.aircheck and rc in (0, 1) and os.path.exists(pcap) and (seed - args.seed) % args.air_every == 0:
            psks = list(sc.psks)
            if sc.uses_keylog and os.path.exists(keys):
                for line in open(keys):
                    kind, _, key = line.strip().partition(" ")
                    if kind == "wpa-pwd" and key not in psks:
                        psks.append(key)
            problems += ["air: " + f for f in air_findings(sc, pcap, args.aircheck, psks)]
        if sc.air_expect and rc in (0, 1):
            # The family's outcome on the air, whatever --air-every says: read with tshark, not the driver.
            if not os.path.exists(pcap) or not shutil.which("tshark"):
                problems.append("no capture or no tshark for the expected frames on the air")
            else:
                rows = tshark_frames(pcap, [])
                problems += [f"expected on the air: {what}" for what, ok in sc.air_expect if not ok(rows)]
    return seed, sc.family, rc, wall, problems, base


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=20)
    ap.add_argument("--driver", choices=["pennoc", "ostrel"], default="pennoc")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--keep", help="directory that keeps each failing scenario's file, report and capture")
    ap.add_argument("--keep-all", action="store_true", help="with --keep: keep the passing ones too")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=120.0, help="wall seconds a run may take (default 120)")
    ap.add_argument("--aircheck", default=os.path.join(ROOT, "..", "shared", "tools", "aircheck"),
                    help="the air checker ('none': no air check)")
    ap.add_argument("--air-every", type=int, default=1,
                    help="air-check every Nth run only (default 1: every run; the checker takes most of the time)")
    ap.add_argument("--family", action="append", help="draw only from this family (again for more): " +
                    ", ".join(sorted({f.replace("_", "-") for f in FAMILIES["pennoc"]})))
    ap.add_argument("--print", action="store_true", help="print the scenario of --seed and exit")
    args = ap.parse_args()
    known = {f.replace("_", "-") for f in FAMILIES[args.driver]}
    if args.family and not set(args.family) <= known:
        ap.error(f"--family: {', '.join(sorted(set(args.family) - known))} is no family under {args.driver}")
    if args.print:
        sys.stdout.write(compose(args.seed, args.driver, args.family).text(args.seed))
        return 0
    args.wlansim = os.path.join(args.build, "tools", "wlansim")
    if not os.access(args.wlansim, os.X_OK):
        print(f"no wlansim at {args.wlansim}", file=sys.stderr)
        return 2
    if args.aircheck == "none" or not os.access(args.aircheck, os.X_OK) or not shutil.which("tshark"):
        args.aircheck = None
    work = tempfile.mkdtemp(prefix="kx-random-")
    failures = 0
    start = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            runs = [pool.submit(run_one, s, args, work) for s in range(args.seed, args.seed + args.count)]
            for fut in runs:
                seed, family, rc, wall, problems, base = fut.result()
                state = "ok" if not problems else "FAILED"
                print(f"seed {seed} ({family}, {args.driver}): exit {rc}, {wall:.2f} s: {state}", flush=True)
                for p in problems:
                    print(f"    {p}", flush=True)
                if problems:
                    failures += 1
                if args.keep and (problems or args.keep_all):
                    os.makedirs(args.keep, exist_ok=True)
                    for ext in (".toml", ".txt", ".pcap", ".keys"):
                        if os.path.exists(base + ext):
                            shutil.copy(base + ext, args.keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.count} random scenarios under {args.driver} from seed {args.seed}: {failures} failed "
          f"({time.monotonic() - start:.1f} s{', air checked' if args.aircheck else ', no air check'})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
