#!/usr/bin/env bash
# Runs the scenario files of host/scenarios/checks/, one behaviour each, and checks each run's exit code
# and the lines its report must carry. With an air checker at hand (AIRCHECK, default ../shared/tools/aircheck
# when it exists) each capture is checked with it too (--strict), with the passphrase of its network.
# The default scenario and the security modes of host/scenarios run under both drivers, and under the
# 32-bit ostrel when its build is there (I386_BUILD, default build-i386; under qemu-i386 where the machine runs
# no 32-bit programs), each run and capture checked the same way.
# Usage: scripts/scenarios.sh [build dir]   (default build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
wlansim=./$build/tools/wlansim
wlansim32=./${I386_BUILD:-build-i386}/tools/wlansim
aircheck=${AIRCHECK:-../shared/tools/aircheck}
[ -x "$aircheck" ] || aircheck=""
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0

# check FILE EXIT PSK:SSID|- LINE...: the run of FILE exits with EXIT and its report holds every LINE
# (fixed strings); its capture is checked with the passphrase given ("-": an open network; "skip": not
# checked, with the reason in the table's comment). With `driver` set, the run takes that driver; with `bits`
# set to 32, the 32-bit build's wlansim (run through `run32`) makes it.
check() {
  local file=$1 want=$2 psk=$3; shift 3
  local name; name=$(basename "$file" .toml)${driver:+-$driver}${bits:+-$bits}
  local sim=("$wlansim")
  [ "${bits:-}" = 32 ] && sim=(${run32:-} "$wlansim32")
  "${sim[@]}" ${driver:+--driver "$driver"} --scenario "$file" --pcap "$out/$name.pcap" >"$out/$name.txt" 2>&1
  local rc=$?
  local ok=1
  [ "$rc" = "$want" ] || { echo "$name: exit code $rc, expected $want"; ok=0; }
  for line in "$@"; do
    grep -qF -- "$line" "$out/$name.txt" || { echo "$name: report lacks: $line"; ok=0; }
  done
  if [ -n "$aircheck" ] && [ "$psk" != skip ]; then
    local args=()
    [ "$psk" != - ] && args=(--psk "$psk")
    "$aircheck" "$out/$name.pcap" "${args[@]}" --strict --quiet >"$out/$name.air" 2>&1 ||
      { echo "$name: the capture fails the air check:"; cat "$out/$name.air"; ok=0; }
  fi
  if [ $ok = 1 ]; then echo "$name: ok (exit $rc)"; else failed=1; sed 's/^/    /' "$out/$name.txt"; fi
}

# A mixed WPA/WPA2 network: the group key is TKIP beside a CCMP pairwise key and the broadcast frames reach
# the OS. (tshark does not decrypt TKIP group frames whose key came in a WPA2 handshake: no air check.)
check host/scenarios/checks/mixed.toml 0 skip \
  "keys set" \
  "traffic air -> OS: 60 frames (15000 bytes) sent, 60 received (15000 bytes, 60 intact), 0 lost" \
  "result ok"

# The adapter's access point carries the OS's frames to each of two and of eight stations intact, each under
# its own station's entry and key.
check host/scenarios/checks/ap2.toml 0 kx-softap-passphrase:kx-softap \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"
check host/scenarios/checks/ap8.toml 0 kx-softap-passphrase:kx-softap \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" \
  "result ok"
# The same two stations under ostrel, its access point started through the maker's utility's requests.
driver=ostrel check host/scenarios/checks/ap2.toml 0 kx-softap-passphrase:kx-softap \
  "ZP_OID_802_11_SSID (0x0d810102, set) answered 0x00000000 (success)" \
  "media connect indicated" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"

# A third station that starts its connect 0.2 s after two others, in the middle of their handshakes: it connects
# and takes its frames, under both drivers.
check host/scenarios/checks/ap3-late.toml 0 kx-softap-passphrase:kx-softap \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "result ok"
driver=ostrel check host/scenarios/checks/ap3-late.toml 0 kx-softap-passphrase:kx-softap \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "result ok"

# Firmware beacons at every TBTT and a dozing station: the frames the OS sends it wait for its TIM and PS-Polls
# and all arrive intact (the timing on the beacon clock is read from the capture by test_air_tbtt).
check host/scenarios/checks/doze.toml 0 - \
  "traffic OS -> air: 5 frames (600 bytes) sent, 5 received (600 bytes, 5 intact), 0 lost" \
  "result ok"

# WPA2 roaming: beacon loss, the roam to the second access point, the OS's supplicant answering its
# handshake; traffic before and after, each frame under the keys of its access point.
check host/scenarios/checks/roam.toml 0 kx-roam-passphrase:kx-roam \
  "the OS is told: roaming started: 0x0000000c (roaming: association lost)" \
  "the OS is told: roaming completed: 0x00000000 (success)" \
  "the OS's supplicant: follows the roaming to 02:4b:58:a0:00:02" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "traffic air -> OS: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"
# The same under ostrel (NDIS 5.1): the media disconnect of the lost access point, the media connect of the
# roam, the OS's supplicant following it to the second access point's handshake and setting its keys.
driver=ostrel check host/scenarios/checks/roam.toml 0 kx-roam-passphrase:kx-roam \
  "the OS's supplicant: media disconnect: the keys are gone" \
  "the OS's supplicant: follows the media connect to 02:4b:58:a0:00:02: a new 4-way handshake" \
  "the OS's supplicant: pairwise key set (OID_802_11_ADD_KEY): answered 0x00000000" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "traffic air -> OS: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"

# The default scenario and the security modes (open, WEP, WPA-PSK, WPA2-PSK) under both drivers and the
# 32-bit ostrel: every test frame intact both ways, the capture clean (sequence and packet numbers, every
# protected frame decrypting where the air checker has the key: it takes no WEP key).
run32=""
if [ -x "$wlansim32" ] && ! "$wlansim32" --help >/dev/null 2>&1; then
  run32=$(command -v qemu-i386) || wlansim32=""
fi
[ -x "$wlansim32" ] || wlansim32=""
for mode in default:kx-default-passphrase:kx-home open:- wep:- wpa-psk:kx-wpa-passphrase:kx-wpa \
  wpa2:kx-home-passphrase:kx-home; do
  for d in pennoc ostrel ${wlansim32:+ostrel32}; do
    bits=""
    [ "$d" = ostrel32 ] && { d=ostrel; bits=32; }
    driver=$d bits=$bits check "host/scenarios/${mode%%:*}.toml" 0 "${mode#*:}" "result ok"
  done
done
bits=""

# WPA2-PSK with 802.11w under both drivers: the integrity group key set at the connect and after the group
# rekey (key id 5), traffic both ways, the capture clean (the station's leave messages protected: tshark
# decrypts them).
driver=pennoc check host/scenarios/wpa2-pmf.toml 0 kx-pmf-passphrase:kx-pmf \
  "the OS's supplicant: integrity group key 4 set: answered 0x00000000" \
  "the OS's supplicant: integrity group key 5 set: answered 0x00000000" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "traffic air -> OS: 45 frames (10500 bytes) sent, 45 received (10500 bytes, 45 intact), 0 lost" \
  "result ok"
for bits in "" ${wlansim32:+32}; do
  driver=ostrel bits=$bits check host/scenarios/wpa2-pmf.toml 0 kx-pmf-passphrase:kx-pmf \
    "3 keys set (OID_802_11_ADD_KEY), handshakes complete" \
    "the OS's supplicant: integrity group key 5 set (OID_802_11_ADD_KEY): answered 0x00000000" \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "traffic air -> OS: 45 frames (10500 bytes) sent, 45 received (10500 bytes, 45 intact), 0 lost" \
    "result ok"
done
bits=""

# WPA2 roaming as the link to the first access point fades (nothing switched off): the driver's fast roaming
# leaves it below the registry's threshold, before the link is lost; the traffic after the roam goes through
# "second" under its keys.
check host/scenarios/checks/roam-fade.toml 0 kx-roam-passphrase:kx-roam \
  "the OS is told: roaming started: 0x0000000c (roaming: association lost)" \
  "the OS is told: association with 02:4b:58:a0:00:02 completed: 0x00000000 (success)" \
  "the OS is told: roaming completed: 0x00000000 (success)" \
  "the OS's supplicant: follows the roaming to 02:4b:58:a0:00:02" \
  "through 02:4b:58:a0:00:02" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "traffic air -> OS: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"
# The same under ostrel: no media disconnect (the old link holds until the roam), the media connect of the
# roam and the new access point's handshake.
driver=ostrel check host/scenarios/checks/roam-fade.toml 0 kx-roam-passphrase:kx-roam \
  "the OS's supplicant: follows the media connect to 02:4b:58:a0:00:02: a new 4-way handshake" \
  "the OS's supplicant: group key 1 set (OID_802_11_ADD_KEY): answered 0x00000000" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "traffic air -> OS: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"

# Switching networks while connected under both drivers: the stack is told the first association is gone
# before the second network's connection, and the traffic goes on through kx-work under its keys. Two
# networks in one capture: the air checker decrypts under one passphrase at a time, so it reads the capture
# once per network, and the frames one reading leaves undecrypted must be exactly the other network's.
for d in pennoc ostrel; do
  if [ $d = pennoc ]; then gone="the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000007 (disassociated by the OS)"
  else gone="the OS's supplicant: media disconnect: the keys are gone"; fi
  driver=$d check host/scenarios/checks/switch.toml 0 skip "$gone" \
    "traffic OS -> air: 30 frames (8000 bytes) sent, 30 received (8000 bytes, 30 intact), 0 lost" \
    "traffic air -> OS: 60 frames (16000 bytes) sent, 60 received (16000 bytes, 60 intact), 0 lost" \
    "result ok"
  if [ -n "$aircheck" ]; then
    home=$("$aircheck" "$out/switch-$d.pcap" --psk kx-home-passphrase:kx-home --quiet 2>&1)
    work=$("$aircheck" "$out/switch-$d.pcap" --psk kx-work-passphrase:kx-work --quiet 2>&1)
    if grep -q "90 protected, 0 in the clear, 30 decrypted); 4 keys seen; 1 findings" <<<"$home" &&
      grep -q "90 protected, 0 in the clear, 60 decrypted); 4 keys seen; 1 findings" <<<"$work"; then
      echo "switch-$d: air check ok (30 frames under kx-home's keys, 60 under kx-work's)"
    else
      echo "switch-$d: the capture fails the air check:"; echo "$home"; echo "$work"; failed=1
    fi
  fi
done

# One adapter in a simulated station's IBSS under both drivers (ostrel: the legacy ad hoc requests after a
# BSSID list scan): it joins the station's IBSS and the test traffic goes both ways intact.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/ibss-one.toml 0 - \
    "in the IBSS 02:4b:58:b0:00:81" \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "traffic air -> OS: 20 frames (6000 bytes) sent, 20 received (6000 bytes, 20 intact), 0 lost" \
    "result ok"
done

# Wi-Fi Direct between two adapters driven by their utilities: the requester owns the group (p2p), the listening
# side owns it by its higher intent and by the requester's tie-breaker, and a group formed from the provision
# command. Each run carries data both ways; the client's WPS credential names the group, and an owner that got no
# name from its utility names it "DIRECT-" and two characters of [A-Za-z0-9]. The group's passphrase is the
# owner's own random one, kept out of the report: the captures are checked without decryption.
p2p_traffic="traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost"
check host/scenarios/p2p.toml 0 - "credential after" "$p2p_traffic" "result ok"
for f in p2p-responder-owns p2p-tie p2p-provision; do
  check host/scenarios/$f.toml 0 - "credential after" "$p2p_traffic" "result ok"
  grep -qE 'credential after [0-9.]+ s: "DIRECT-[A-Za-z0-9]{2}",' "$out/$f.txt" ||
    { echo "$f: the group owner's own name is not \"DIRECT-\" and two characters"; failed=1; }
done

# A client that leaves its group sends nothing to its group owner after its deauthentication (no DELBA of its
# block-ack sessions once the link is gone): its last frame to the owner is the deauthentication (or the
# disassociation before it).
check host/scenarios/p2p-client-stop.toml 0 - "$p2p_traffic" "result ok"
if command -v tshark >/dev/null; then
  last=$(tshark -r "$out/p2p-client-stop.pcap" -Y "wlan.sa == 02:4b:58:44:70:02 && wlan.da == 02:4b:58:44:70:01" \
    -T fields -e wlan.fc.type_subtype 2>/dev/null | tail -1)
  [ "$last" = 0x000c ] || [ "$last" = 0x000a ] ||
    { echo "p2p-client-stop: the client's last frame to its group owner is $last, not its deauthentication"; failed=1; }
fi

# Failed connects fail the run (exit 1) and say why: a wrong passphrase (the access point ends the handshake
# with reason 15) and an SSID that is not on the air.
check host/scenarios/checks/wrong-passphrase.toml 1 kx-home-passphrase:kx-home \
  "failed: connect to \"kx-home\" (line 19, asked at 1.000 s): keys not set: the access point ended the handshake (0x0001000f (deauthenticated by the peer: reason 15 (4-way handshake timeout)))" \
  "result FAILED"
check host/scenarios/checks/missing-ssid.toml 1 - \
  "failed: connect to \"kx-nowhere\" (line 18, asked at 1.000 s): the connection failed: 0x00000006 (candidate list exhausted)" \
  "result FAILED"

exit $failed
