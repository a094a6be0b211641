#!/usr/bin/env bash
# Runs the scenario files of host/scenarios/checks/, one behaviour each, and checks each run's exit code
# and the lines its report must carry. With an air checker at hand (AIRCHECK, default ../shared/tools/aircheck
# when it exists) each capture is checked with it too (--strict), with the passphrase of its network.
# The default scenario and the security modes of host/scenarios run under both drivers, and under the
# 32-bit ostrel when its build is there (I386_BUILD, default build-i386; under qemu-i386 where the machine runs
# no 32-bit programs), each run and capture checked the same way.
# Usage: scripts/scenarios.sh [build dir]   (default build)
set -uo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."
build=${1:-build}
wlansim=./$build/tools/wlansim
wlansim32=./${I386_BUILD:-build-i386}/tools/wlansim32
aircheck=${AIRCHECK:-../shared/tools/aircheck}
[ -x "$aircheck" ] || aircheck=""
failed=0

# The runs of check and secrets are asked ahead: a second pass of this script (KX_SCENARIO_AHEAD, started here)
# goes through it only to ask them, in order, and runs them beside each other, as many at once as the machine has
# cores (KX_SCENARIO_JOBS), each saying its lines into a file of its own. This pass, coming to a run, waits for it,
# says its lines and takes its outcome, and goes on with what follows: whatever reads a run's files finds the run
# done, and everything is said in the order the script says it. The pass that asks ahead does nothing else:
# tshark, the air checker, python3 and wlansim outside the runs do nothing there and its own files go to
# $out/ahead. So a run's arguments must not hang on what another run or a check wrote: this pass stops, naming
# the run, when one was asked ahead otherwise than here. Each run writes its files into a directory of its own,
# moved into $out when this pass takes the run: a name asked again replaces its files there and then.
jobs_max=${KX_SCENARIO_JOBS:-$(nproc)}
exec 3>&1  # the script's own output: where a run's lines are said, whatever a block around it writes to
ahead=${KX_SCENARIO_AHEAD:-}
if [ -n "$ahead" ]; then
  out=$ahead/ahead
  trap ': >"$ahead/ask/end"' EXIT
else
  out=$(mktemp -d)
  mkdir "$out/ask" "$out/ahead"
  KX_SCENARIO_AHEAD=$out bash "$self" "$@" >/dev/null 2>&1 &
  ahead_pid=$!
  trap 'kill $ahead_pid 2>/dev/null; wait; rm -rf "$out"' EXIT
fi
asks=${ahead:-$out}/ask
ask_n=0
declare -A taken=()
# asked_as NAME ARGS...: the run as asked, the same in both passes (the pass that asks ahead has its own $out).
asked_as() {
  local a
  printf '%s/%s/%s ' "${driver:-}" "${bits:-}" "${seed:-}"
  for a in "$@"; do printf '%q ' "${a//"$out"/@out}"; done
}
# async NAME FUNCTION ARGS...: runs FUNCTION with ARGS beside the other runs, its files named NAME: asks it ahead,
# or takes it in this pass (moves its files into $out, says its lines, takes its outcome; taken[NAME] is set).
async() {
  local name=$1; shift
  ask_n=$((ask_n + 1))
  local n=$ask_n
  if [ -n "$ahead" ]; then
    asked_as "$name" "$@" >"$asks/$n.args"
    mkdir "$asks/$n"
    local running
    while running=($(jobs -rp)) && [ ${#running[@]} -ge "$jobs_max" ]; do wait -n; done
    (
      out=$asks/$n ahead="" failed=0
      "$@"
      [ "$failed" = 0 ] || : >"$asks/$n.failed"
      : >"$asks/$n.done"
    ) >"$asks/$n.lines" 2>&1 &
    return 0
  fi
  while [ ! -e "$asks/$n.done" ]; do
    { [ -e "$asks/end" ] || ! kill -0 "$ahead_pid" 2>/dev/null; } && [ ! -e "$asks/$n.args" ] && break
    sleep 0.05
  done
  if [ ! -e "$asks/$n.done" ] || [ "$(<"$asks/$n.args")" != "$(asked_as "$name" "$@")" ]; then
    echo "scenarios.sh: run $n ($name) was not asked ahead as it is here; asked: $(cat "$asks/$n.args" 2>/dev/null)" >&3
    exit 1
  fi
  local files=("$asks/$n"/*)
  [ ! -e "${files[0]}" ] || mv -f "${files[@]}" "$out/" || exit 1
  cat "$asks/$n.lines" >&3
  [ ! -e "$asks/$n.failed" ] || failed=1
  taken[$name]=1
}
# have TOOL: TOOL (tshark or the air checker) is at hand.
have() {
  if [ "$1" = aircheck ]; then [ -n "$aircheck" ]; else type -P "$1" >/dev/null; fi
}
# What the pass that asks ahead skips outside its runs.
tshark() { [ -z "$ahead" ] || return 0; command tshark "$@"; }
python3() { [ -z "$ahead" ] || return 0; command python3 "$@"; }
wlansim_bin=$wlansim wlansim=run_wlansim
run_wlansim() { [ -z "$ahead" ] || return 0; "$wlansim_bin" "$@"; }
if [ -n "$aircheck" ]; then
  aircheck_bin=$aircheck aircheck=run_aircheck
  run_aircheck() { [ -z "$ahead" ] || return 0; "$aircheck_bin" "$@"; }
fi

# check FILE EXIT PSK:SSID|- LINE...: the run of FILE exits with EXIT and its report holds every LINE
# (fixed strings); its capture is checked with the passphrase given ("-": an open network; "skip": not
# checked, with the reason in the table's comment; "keylog": the run writes the OS side's key log of the WPS
# credentials its utilities received, and the capture is decrypted with every passphrase in it, each protected
# data frame decrypting). With `driver` set, the run takes that driver; with `bits`
# set to 32, the 32-bit build's wlansim (run through `run32`) makes it.
check() {
  async "$(basename "$1" .toml)${driver:+-$driver}${bits:+-$bits}${seed:+-seed$seed}" check_run "$@"
}
check_run() {
  local file=$1 want=$2 psk=$3; shift 3
  local name; name=$(basename "$file" .toml)${driver:+-$driver}${bits:+-$bits}${seed:+-seed$seed}
  local sim=("$wlansim")
  [ "${bits:-}" = 32 ] && sim=(${run32:-} "$wlansim32")
  local keys=()
  [ "$psk" = keylog ] && { rm -f "$out/$name.keys"; keys=(--keylog "$out/$name.keys"); }
  "${sim[@]}" ${driver:+--driver "$driver"} ${seed:+--seed "$seed"} --scenario "$file" --pcap "$out/$name.pcap" "${keys[@]}" \
    >"$out/$name.txt" 2>&1
  local rc=$?
  local ok=1
  [ "$rc" = "$want" ] || { echo "$name: exit code $rc, expected $want"; ok=0; }
  for line in "$@"; do
    grep -qF -- "$line" "$out/$name.txt" || { echo "$name: report lacks: $line"; ok=0; }
  done
  if have aircheck && [ "$psk" != skip ]; then
    local args=()
    if [ "$psk" = keylog ]; then
      while read -r kind key; do [ "$kind" = wpa-pwd ] && args+=(--psk "$key"); done <"$out/$name.keys"
      [ ${#args[@]} -gt 0 ] || { echo "$name: the key log holds no passphrase"; ok=0; }
      while read -r kind key; do
        grep -qF -- "${key%:*}" "$out/$name.txt" && { echo "$name: the report shows a logged key"; ok=0; }
      done <"$out/$name.keys"
    elif [ "$psk" != - ]; then
      args=(--psk "$psk")
    fi
    "$aircheck" "$out/$name.pcap" "${args[@]}" --channels --strict --quiet >"$out/$name.air" 2>&1 ||
      { echo "$name: the capture fails the air check:"; cat "$out/$name.air"; ok=0; }
    if [ "$psk" = keylog ] && ! grep -qE '\(([0-9]+) protected, 0 in the clear, \1 decrypted\)' "$out/$name.air"; then
      echo "$name: not every protected data frame decrypts:"; cat "$out/$name.air"; ok=0
    fi
  fi
  air_counts "$file" "$name" || ok=0
  if [ $ok = 1 ]; then echo "$name: ok (exit $rc)"; else failed=1; sed 's/^/    /' "$out/$name.txt"; fi
}

# air_counts FILE NAME: the report's air line counts what the capture holds, as tshark reads it: every frame,
# of them retransmissions (the retry flag), and those the adapters sent (transmitter 02:4b:58:44:..., the
# adapters' addresses; not counted for a file whose attackers forge frames in an adapter's name).
air_counts() {
  local line; line=$(grep -E '^air: [0-9]+ frames? sent' "$out/$2.txt") || return 0
  [ -s "$out/$2.pcap" ] || return 0
  local want got
  want=$(sed -E 's/^air: ([0-9]+) frames? sent, ([0-9]+) of them (a )?retransmissions?; ([0-9]+) by the adapters?, ([0-9]+) of them.*/\1 \2 \4 \5/' <<<"$line")
  got=$(tshark -r "$out/$2.pcap" -T fields -e wlan.ta -e wlan.fc.retry 2>/dev/null | awk '
    { n++; r += ($2 == "True" || $2 == 1) }
    $1 ~ /^02:4b:58:44:/ { a++; ar += ($2 == "True" || $2 == 1) }
    END { print n + 0, r + 0, a + 0, ar + 0 }')
  if grep -q 'do = "forge"' "$1"; then want="${want% * *} - -"; got="${got% * *} - -"; fi
  [ "$want" = "$got" ] && return 0
  echo "$2: the air line says $want (frames, retransmissions, the adapters', theirs retransmitted), the capture $got"
  return 1
}

# frames_from NAME SECONDS FILTER: how many frames of NAME's capture match the display FILTER from SECONDS of
# the report's clock on (the capture's clock starts earlier, by the offset the report names).
frames_from() {
  local offset from
  offset=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s.*/\1/p" "$out/$1.txt")
  from=$(awk -v o="${offset:-0}" -v s="$2" 'BEGIN { print s + o }')
  tshark -r "$out/$1.pcap" -Y "($3) && frame.time_epoch >= $from" 2>/dev/null | wc -l
}
# The same between two report times: frames_between NAME FROM TO FILTER.
frames_between() {
  local offset from to
  offset=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s.*/\1/p" "$out/$1.txt")
  from=$(awk -v o="${offset:-0}" -v s="$2" 'BEGIN { print s + o }')
  to=$(awk -v o="${offset:-0}" -v s="$3" 'BEGIN { print s + o }')
  tshark -r "$out/$1.pcap" -Y "($4) && frame.time_epoch >= $from && frame.time_epoch < $to" 2>/dev/null | wc -l
}

# A mixed WPA/WPA2 network: the group key is TKIP beside a CCMP pairwise key and the broadcast frames reach
# the OS. (tshark does not decrypt TKIP group frames whose key came in a WPA2 handshake: no air check.)
check host/scenarios/checks/mixed.toml 0 skip \
  "keys set" \
  "traffic air -> OS: 60 frames (15000 bytes) sent, 60 received (15000 bytes, 60 intact), 0 lost" \
  "result ok"

# The adapter's access point carries the OS's frames to each of two and of eight stations intact, each under
# its own station's entry and key.
# The SoftAP's start is indicated as an association with an address no radio has: the report says it is the
# driver's placeholder and names the address the access point sends as; tshark finds the placeholder on no frame
# and the access point's beacons under the adapter's address.
check host/scenarios/checks/ap2.toml 0 kx-softap-passphrase:kx-softap \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "the OS is told: association with f0:50:40:30:20:10 completed: 0x00000000 (success) (the driver's placeholder: no radio of the run has this address; its own access point sends as 02:4b:58:44:18:00)" \
  "result ok"
if have tshark; then
  placeholder=$(tshark -r "$out/ap2.pcap" -Y "wlan.addr == f0:50:40:30:20:10" 2>/dev/null | wc -l)
  beacons=$(tshark -r "$out/ap2.pcap" -Y "wlan.fc.type_subtype == 8 && wlan.ta == 02:4b:58:44:18:00" 2>/dev/null | wc -l)
  { [ "$placeholder" = 0 ] && [ "$beacons" -gt 0 ]; } ||
    { echo "ap2: $placeholder frames carry the placeholder, $beacons beacons from the adapter's address"; failed=1; }
  # Its probe responses give one secondary channel: the Secondary Channel Offset element says what the HT
  # Operation element says (the access point runs 40 MHz above channel 6).
  offsets=$(tshark -r "$out/ap2.pcap" -Y "wlan.fc.type_subtype == 5 && wlan.ta == 02:4b:58:44:18:00" \
    -T fields -e wlan.ht.info.secchanoffset -e wlan.secchanoffset 2>/dev/null | sort -u | tr '\t\n' ' ')
  [ "$offsets" = "0x01 0x01 " ] ||
    { echo "ap2: the probe responses' secondary channel offsets (HT Operation, element 62): $offsets"; failed=1; }
fi
check host/scenarios/checks/ap8.toml 0 kx-softap-passphrase:kx-softap \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" \
  "result ok"
# The same two stations under ostrel, its access point started through the maker's utility's requests.
driver=ostrel check host/scenarios/checks/ap2.toml 0 kx-softap-passphrase:kx-softap \
  "ZP_OID_802_11_SSID (0x0d810102, set) answered 0x00000000 (success)" \
  "media connect indicated" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
  "result ok"

# A scan asked in the same moment as a connect: the connect's start waits for the scan's end, then joins.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/connect-then-scan.toml 0 kx-home-passphrase:kx-home \
    "traffic OS -> air: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" "result ok"
done

# The access point on channel 36 (5 GHz): a station placed there finds it after scanning 1-11 and connects.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/softap-5ghz.toml 0 kx-softap-pass-1:kx-five \
    "station-connect sta0 to \"kx-five\" (line 21, at 1.000 s): connected" \
    "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
    "station-send sta0 to adapter (line 33, at 3.500 s): delivered" "result ok"
done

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

# WPS then the access point's echo in a run of one adapter (no [[adapter]] entry): the echoed frames are the
# OS's received traffic, not lost ones.
# The registration's link is the driver's own (the stack was told of no association): the stack's disconnect
# before the connect with the credential still goes out to end it.
# The summary names the credential's connect at the time its own line says it was asked (after the disconnect).
check host/scenarios/checks/wps-echo.toml 0 kx-pbc-passphrase:kx-wps-pbc \
  "connect (WPS credential) to \"kx-wps-pbc\" (line 19, asked at 11.264 s)" \
  "disconnect: OID_DOT11_DISCONNECT_REQUEST" "disconnect: answered 0x00000000 (success)" \
  "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
  "traffic air -> OS: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
  "summary: 0 operating-system steps ran; 1 utility step ran (wps at 1.000 s (its credential's connect at 11.264 s));" \
  "result ok"
# The registration's link ends before the connect with the credential: a disassociation on the air, none
# indicated (the stack was never told of that association) and none waited for: the connect is asked at once.
check host/scenarios/checks/wps-leave-registration.toml 0 kx-pbc-passphrase:kx-wps-pbc \
  "11.264 s: disconnect: answered 0x00000000 (success); the stack was told of no association on that link" \
  "11.264 s: connect (WPS credential) to \"kx-wps-pbc\" (wpa2-psk): OID_DOT11_CONNECT_REQUEST answered" \
  "result ok"
if have tshark; then
  n=$(frames_from wps-leave-registration 11.2 "wlan.fc.type_subtype == 0x000a && wlan.ta == 02:4b:58:44:18:00")
  [ "$n" -ge 1 ] || { echo "wps-leave-registration: no disassociation from the adapter on the air"; failed=1; }
fi
# Heavy traffic in the last ten seconds (frames sent and received) refuses the operating system's scan: no probe
# request on the air after it; half as much lets the scan run, and so does a quiet window after the heavy one.
check host/scenarios/checks/scan-heavy-traffic.toml 1 - \
  "14.000 s: scan: OID_DOT11_SCAN_REQUEST answered 0xc0232001 (media in use)" \
  "scan (asked at 24.000 s): OID_DOT11_SCAN_REQUEST answered 0x00000000 (success), confirmed"
check host/scenarios/checks/scan-light-traffic.toml 0 - \
  "OID_DOT11_SCAN_REQUEST answered 0x00000000 (success), confirmed" "result ok"
if have tshark; then
  for f in heavy light; do
    n=$(frames_between scan-$f-traffic 13.9 20 "wlan.fc.type_subtype == 4 && wlan.ta == 02:4b:58:44:18:00")
    { [ $f = heavy ] && [ "$n" = 0 ]; } || { [ $f = light ] && [ "$n" -ge 1 ]; } ||
      { echo "scan-$f-traffic: $n probe requests from the adapter after the scan request"; failed=1; }
  done
fi
# A registrar that speaks first: its EAP-Request/Identity comes right behind the association response, before the
# link is up, and no EAPOL-Start is answered. The adapter holds the early request and answers it at link up.
check host/scenarios/checks/wps-identity-first.toml 0 kx-pbc-passphrase:kx-wps-pbc \
  "wps: credential after" "result ok"
if have tshark; then
  n=$(frames_from wps-identity-first 0 "eap.code == 2 && eap.type == 1 && eap.id == 1 && wlan.ta == 02:4b:58:44:18:00")
  [ "$n" = 1 ] || { echo "wps-identity-first: the adapter answered the early identity request $n times, not once"; failed=1; }
fi
# WPS with no registrar on the air: the run's end comes long before the walk time, and the failure says so
# with the registration's last status by name.
check host/scenarios/checks/wps-none.toml 1 - \
  "wps: no credential by the end of the run: last status 2 (scanning for the access point)" \
  "result FAILED"

# One adapter of two pulled in the middle of its WPS exchange, and the client of a Wi-Fi Direct formation
# pulled during it: the removal runs at its time inside the step, the step ends with it, the removed adapter
# halts as surprise removed and later steps on it are not run; the other adapter connects and carries its
# traffic; nothing is left behind.
check host/scenarios/checks/wps-remove.toml 0 kx-home-passphrase:kx-home \
  "  11.155 s: enrollee: remove: the device is pulled, the driver told (surprise removal)" \
  "enrollee: wps: the device was removed: last status 5 (EAPOL-Start sent)" \
  "enrollee: send (line 61): not run, the adapter was removed at 11.155 s" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "enrollee: halt: surprise removed" \
  "other: halt: device disabled" \
  "other: sends: 22 handed to the driver, 22 completed, 0 never completed, 0 stray completions" \
  "pool blocks still allocated: 0" \
  "result ok"
check host/scenarios/checks/p2p-remove.toml 0 - \
  "client: remove (asked at 7.100 s): the device is pulled, the driver told (surprise removal)" \
  "client: wps: the device was removed" \
  "client: scan (line 45): not run, the adapter was removed at 7.166 s" \
  "client: halt: surprise removed" \
  "go: halt: device disabled" \
  "pool blocks still allocated: 0" \
  "result ok"

# A persistent group re-invoked by its client: the group owner answers the client's invitation and brings the
# group back, the client joins it with the stored credential (no WPS after the invitation: no EAPOL frame but
# the key handshake's after the Invitation Request) and traffic crosses both ways under the group's key.
check host/scenarios/checks/p2p-reinvoke-client.toml 0 keylog \
  "client: p2p invite: Wi-Fi Direct event 3" \
  "client: connect (persistent group credential) to \"DIRECT-kx-go\" (line 69, asked at 38.220 s): association completed 0x00000000 (success)" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "result ok"
if have tshark; then
  invite=$(tshark -r "$out/p2p-reinvoke-client.pcap" -Y "wifi_p2p.public_action.subtype == 3" -T fields \
    -e frame.time_relative 2>/dev/null | tail -1)
  eap=$(tshark -r "$out/p2p-reinvoke-client.pcap" -Y "eapol.type != 3 && frame.time_relative > ${invite:-0}" 2>/dev/null | wc -l)
  { [ -n "$invite" ] && [ "$eap" = 0 ]; } ||
    { echo "p2p-reinvoke-client: no invitation on the air, or WPS ran after it ($eap EAP packets)"; failed=1; }
fi

# Both devices ask to own the group (GO intent 15 each): the listener answers the GO Negotiation Request with
# status 9 and no confirmation follows, the asker's utility is told of the refusal (event 21) at once, and no
# group forms (no group event, no credential, no beacon from either adapter).
check host/scenarios/checks/p2p-both-intent15.toml 1 - \
  "b: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" \
  "b: p2p connect: the refusal's error code 1" \
  "failed: b: p2p connect: Wi-Fi Direct event 21: the group formation was refused (no group)" \
  "failed: a: p2p listen: no Wi-Fi Direct event by the end" \
  "pool blocks still allocated: 0"
if grep -qE "Wi-Fi Direct event (3|5|8|18) \(|group credential" "$out/p2p-both-intent15.txt"; then
  echo "p2p-both-intent15: a group formed"; failed=1
fi
if have tshark; then
  p2pnego() {
    tshark -r "$out/p2p-both-intent15.pcap" -Y "wifi_p2p.public_action.subtype == $1 && wlan.ta == $2" -T fields \
      -e wifi_p2p.status -e wifi_p2p.go_intent 2>/dev/null
  }
  req=$(p2pnego 0 02:4b:58:44:81:0e | sort -u)
  rsp=$(p2pnego 1 02:4b:58:44:80:b7 | cut -f1 | sort -u)
  cnf=$(p2pnego 2 02:4b:58:44:81:0e | wc -l)
  beacons=$(tshark -r "$out/p2p-both-intent15.pcap" -Y "wlan.fc.type_subtype == 8" 2>/dev/null | wc -l)
  { [ "$req" = "$(printf '\t15')" ] && [ "$rsp" = 9 ] && [ "$cnf" = 0 ] && [ "$beacons" = 0 ]; } ||
    { echo "p2p-both-intent15: on the air: request intent '$req', response status '$rsp', $cnf confirmations, $beacons beacons"
      failed=1; }
fi

# Wi-Fi Direct procedures when a frame is lost, a peer stays silent or two procedures meet.
# p2p_frames NAME FILTER FIELDS...: the fields of NAME's capture's first transmissions (no Retry bit) matching FILTER.
p2p_frames() {
  local name=$1 filter=$2; shift 2
  local fields=()
  for f in "$@"; do fields+=(-e "$f"); done
  tshark -r "$out/$name.pcap" -Y "($filter) && wlan.fc.retry == 0" -T fields "${fields[@]}" 2>/dev/null
}
# The GO Negotiation Response is lost (nothing the listener sends reaches the asker from then on): the asker sends
# its request again every 500 ms on the listener's listen channel (6 times in all, one dialog token), then ends the
# attempt; the listener's wait for the confirmation ends too. Each utility is told (event 21).
check host/scenarios/checks/p2p-nego-response-lost.toml 1 - \
  "asker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" \
  "listener: p2p listen: Wi-Fi Direct event 21 (link state 0): refused" \
  "asker: p2p connect: the refusal's error code 12" "listener: p2p listen: the refusal's error code 12" \
  "pool blocks still allocated: 0"
# The GO Negotiation Confirmation is lost (nothing the asker sends reaches the listener from then on): the asker
# sends it again 5 times with its dialog token, then ends; the listener ends its bounded wait. Both are told.
check host/scenarios/checks/p2p-nego-confirm-lost.toml 1 - \
  "asker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" \
  "listener: p2p listen: Wi-Fi Direct event 21 (link state 0): refused" \
  "pool blocks still allocated: 0"
# Provision discovery agreed the owner's display: the asker's GO Negotiation Request names the PIN it enters
# (password ID 1), the owner answers with its own (5), and the client enrolls with the PIN.
check host/scenarios/checks/p2p-provision-method.toml 0 keylog "asker: wps: credential after" \
  "(channel 11): scan confirmed, 1 network;" "result ok"
# Methods that do not fit: the owner displays a PIN, the asker's user chose push button. No negotiation request
# goes out, no group forms; the asker's utility is told (event 21).
check host/scenarios/checks/p2p-method-mismatch.toml 1 - \
  "asker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" \
  "asker: p2p connect: the refusal's error code 13" \
  "failed: owner: p2p listen: no Wi-Fi Direct event by the end"
# Device discoverability between three adapters: the seeker asks the owner of the member's group once, takes its
# status-0 answer by the request's dialog token and sends the member its GO Negotiation Request. The member answers
# status 1 (its user has not decided) and sends no request of its own: the seeker's wait ends, its utility is told.
check host/scenarios/checks/p2p-devdisco.toml 1 keylog "member: wps: credential after" \
  "seeker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "seeker: p2p connect: the refusal's error code 12" \
  "failed: seeker: p2p connect: Wi-Fi Direct event 21: the group formation was refused (no group)"
# The same, the member's user deciding while the seeker waits: the member leaves its group and connects to the
# seeker, whose group it joins.
check host/scenarios/checks/p2p-devdisco-accept.toml 0 keylog "seeker: p2p connect: Wi-Fi Direct event 18" \
  "seeker owns a Wi-Fi Direct group, member in it" "result ok"
# A client that never hears its group owner's group after a good negotiation (two adapters, the link from the
# owner faded out; a simulated device that wins the negotiation runs no group): its search ends, it goes back to
# discovery and its utility is told.
check host/scenarios/checks/p2p-join-unheard.toml 1 - \
  "joiner: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "joiner: p2p connect: the refusal's error code 12"
check host/scenarios/checks/p2p-join-device.toml 1 - \
  "adapter: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "adapter: p2p connect: the refusal's error code 12"
# Provision discovery whose answer is lost and whose peer is not heard again (its link faded out): a device invited
# into a running group and a connect each ask once, look for the peer to ask again, and end within a bound, each
# utility told. A connect to a device gone from the air, then to one never on it, ends the same way.
check host/scenarios/checks/p2p-provision-lost.toml 1 - \
  "guest: p2p provision: Wi-Fi Direct event 21 (link state 0): refused" "guest: p2p provision: the refusal's error code 12"
check host/scenarios/checks/p2p-provision-lost-connect.toml 1 - \
  "asker: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "asker: p2p connect: the refusal's error code 12" \
  "failed: owner: p2p listen: no Wi-Fi Direct event by the end"
check host/scenarios/checks/p2p-connect-gone.toml 1 - \
  "p2p connect with 02:4b:58:f0:00:01" "p2p connect with 02:4b:58:f0:00:02" \
  "adapter: p2p connect: the refusal's error code 12" "p2p device dev: 0 public action frames" \
  "p2p device never: 0 public action frames"
# An autonomous group owner searches and invites: its beacons pause while it is away (the air check's
# --channels), and the guest joins its group.
check host/scenarios/checks/p2p-go-find-offchannel.toml 0 keylog "guest: wps: credential after" "result ok"
if have tshark; then
  for name in p2p-nego-response-lost p2p-nego-confirm-lost; do
    [ $name = p2p-nego-response-lost ] && sub=0 || sub=2
    sent=$(p2p_frames $name "wifi_p2p.public_action.subtype == $sub && wlan.ta == 02:4b:58:44:92:02" \
      wifi_p2p.public_action.dialog_token wlan_radio.channel | sort | uniq -c | awk '{print $1, $2, $3}')
    [ "$sent" = "6 161 6" ] || { echo "$name: subtype $sub sent (count token channel): '$sent', not 6 times with one token on 6"; failed=1; }
    late=$(frames_from $name 16 "wifi_p2p.public_action.subtype <= 2")
    [ "$late" = 0 ] || { echo "$name: $late negotiation frames after the attempt ended"; failed=1; }
  done
  ids=$(p2p_frames p2p-provision-method "wifi_p2p.public_action.subtype <= 1" wifi_p2p.public_action.subtype \
    wps.device_password_id | tr '\t\n' ': ')
  [ "$ids" = "0:0x0001 1:0x0005 " ] || { echo "p2p-provision-method: negotiation password IDs '$ids'"; failed=1; }
  nego=$(p2p_frames p2p-method-mismatch "wifi_p2p.public_action.subtype <= 2 || eap" frame.number | wc -l)
  [ "$nego" = 0 ] || { echo "p2p-method-mismatch: $nego negotiation or EAP frames on the air"; failed=1; }
  seeker=02:4b:58:44:90:03
  req=$(p2p_frames p2p-devdisco "wifi_p2p.public_action.subtype == 5 && wlan.ta == $seeker" wifi_p2p.public_action.dialog_token)
  rsp=$(p2p_frames p2p-devdisco "wifi_p2p.public_action.subtype == 6 && wlan.ra == $seeker" wifi_p2p.public_action.dialog_token wifi_p2p.status)
  nego=$(p2p_frames p2p-devdisco "wifi_p2p.public_action.subtype == 0 && wlan.ta == $seeker && wlan.ra == 02:4b:58:44:90:02" frame.number | wc -l)
  { [ "$(echo "$req" | wc -w)" = 1 ] && [ "$rsp" = "$(printf '%s\t0' "$req")" ] && [ "$nego" -ge 1 ]; } ||
    { echo "p2p-devdisco: requests '$req', answers '$rsp', $nego negotiation requests to the member"; failed=1; }
  # The member's answer is status 1 and the seeker sends it nothing more once its wait ended.
  passed=$(p2p_frames p2p-devdisco "wifi_p2p.public_action.subtype == 1 && wlan.ra == $seeker" wifi_p2p.status | sort -u)
  late=$(frames_from p2p-devdisco 45 "wifi_p2p.public_action.subtype <= 2 && wlan.ta == $seeker")
  { [ "$passed" = 1 ] && [ "$late" = 0 ]; } ||
    { echo "p2p-devdisco: the member answered '$passed', $late negotiation frames from the seeker at the end"; failed=1; }
  # The joins that never find their group: the negotiation completed (status 0, confirmed), and the joiner's
  # search (probe requests) ends within the bound, discovery's own ended later.
  # The lost provision answers: one request, one answer (lost on the way), and the asker's search over by 40 s.
  for run in p2p-provision-lost:02:4b:58:44:70:03 p2p-provision-lost-connect:02:4b:58:44:a4:02; do
    name=${run%%:*} asker=${run#*:}
    pd=$(p2p_frames "$name" "wifi_p2p.public_action.subtype >= 7" wifi_p2p.public_action.subtype | sort | uniq -c | awk '{print $1 "x" $2}' | tr '\n' ' ')
    probes=$(frames_from "$name" 40 "wlan.fc.type_subtype == 4 && wlan.ta == $asker")
    { [ "$pd" = "1x7 1x8 " ] && [ "$probes" = 0 ]; } ||
      { echo "$name: provision frames '$pd', $probes probe requests from the asker after 40 s"; failed=1; }
  done
  n=$(grep -c "adapter: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "$out/p2p-connect-gone.txt")
  probes=$(frames_from p2p-connect-gone 55 "wlan.fc.type_subtype == 4")
  { [ "$n" = 2 ] && [ "$probes" = 0 ]; } || { echo "p2p-connect-gone: $n refusals told, $probes probe requests after 55 s"; failed=1; }
  for run in p2p-join-unheard:02:4b:58:44:a1:02 p2p-join-device:02:4b:58:44:18:00; do
    name=${run%%:*} joiner=${run#*:}
    nego=$(p2p_frames "$name" "wifi_p2p.public_action.subtype <= 2" wifi_p2p.public_action.subtype wifi_p2p.status | tr '\t\n' ': ')
    probes=$(frames_from "$name" 35 "wlan.fc.type_subtype == 4 && wlan.ta == $joiner")
    { [ "$nego" = "0: 1:0 2:0 " ] && [ "$probes" = 0 ]; } ||
      { echo "$name: negotiation '$nego', $probes probe requests from the joiner after 35 s"; failed=1; }
  done
fi

# Service discovery both ways between an adapter and a simulated Wi-Fi Direct device: the device's GAS Initial
# Request is answered by the adapter with its token, and the utility's service discovery request makes the adapter
# send its own, which the device answers.
check host/scenarios/checks/p2p-service-query.toml 0 - \
  "dev asks 02:4b:58:44:94:01 for its services (GAS Initial Request, dialog token 1)" \
  "ZEV_OID_N6_SET_P2P_CONFIG command 50 (service discovery) answered 0x00000000 (success)" \
  "p2p device dev: 0 public action frames, 2 GAS frames (1 initial response of status 0) received" "result ok"
# A Wi-Fi Direct device that acknowledges and never answers: the adapter's provision discovery (its connect by
# push button asks a device it never provisioned) is asked 3 times, then the attempt ends and the utility is told.
check host/scenarios/checks/p2p-peer-silent.toml 1 - \
  "a: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "a: p2p connect: the refusal's error code 12" \
  "p2p device mute: 3 public action frames, 0 GAS frames (0 initial responses of status 0) received, 0 negotiations answered (it answers nothing)"
# A Wi-Fi Direct device that answers 4 s late: its provision answer still counts (the request's token), the
# adapter's GO Negotiation Request goes 6 times and the attempt ends before the first answer comes; the late
# answers get no confirmation.
check host/scenarios/checks/p2p-peer-late.toml 1 - \
  "a: p2p connect: Wi-Fi Direct event 21 (link state 0): refused" "a: p2p connect: the refusal's error code 12" \
  "p2p device slow: 7 public action frames, 0 GAS frames (0 initial responses of status 0) received, 6 negotiations answered"
# A group owner invites a device that acknowledges and never answers: the Invitation Request goes out 4 times,
# then the attempt ends and the owner's utility is told; its group stands.
check host/scenarios/checks/p2p-invite-silent.toml 1 - \
  "go: p2p invite: Wi-Fi Direct event 21 (link state 0): refused" "go: p2p invite: the refusal's error code 12" \
  "p2p device mute: 4 public action frames" "go owns a Wi-Fi Direct group with no client"
# An owner whose invitee answers late, or whose invitee's answer is lost, stays on its group's channel: it sends
# nothing more off it outside an announced absence, ends the wait and tells its utility; no beacon leaves the
# channel it announces (the air check), the owner ends on it, and the clients it serves (and the one that took
# the invitation) keep their frames.
check host/scenarios/checks/p2p-invite-late-answer.toml 1 - \
  "go: p2p invite: Wi-Fi Direct event 21 (link state 0): refused" "go: p2p invite: the refusal's error code 12" \
  "(on channel 6 at the end)" "go owns a Wi-Fi Direct group with no client"
check host/scenarios/checks/p2p-invite-response-lost.toml 1 keylog \
  "go: p2p invite: the refusal's error code 12" "(go: 649 on channel 6, guest: 84 on channel 6 at the end)" \
  "guest: wps: credential after" "go owns a Wi-Fi Direct group, guest in it" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost"
check host/scenarios/checks/p2p-invite-response-lost3.toml 1 keylog \
  "go: p2p invite: the refusal's error code 12" "second: wps: credential after" \
  "go owns a Wi-Fi Direct group, first, second in it" \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost"
if grep -q "unreachable" "$out/p2p-invite-response-lost3.txt"; then
  echo "p2p-invite-response-lost3: a client was told its group is unreachable"; failed=1
fi
if have tshark; then
  for name in p2p-invite-late-answer p2p-invite-response-lost p2p-invite-response-lost3; do
    owner=$(p2p_frames $name "wlan.fc.type_subtype == 8" wlan.ta wlan_radio.channel | sort -u | tr '\t\n' ': ')
    [ "$owner" = "02:4b:58:44:$([ $name = p2p-invite-late-answer ] && echo 96 || echo 70):01:6 " ] ||
      { echo "$name: beacons (sender:channel) '$owner'"; failed=1; }
  done
fi
# The client's WSC_Done is lost after the registrar's M8: the owner keeps its group for the client that holds the
# credential, answers its wildcard probe requests (with their P2P element) and serves it. The client's M7 lost
# instead: the registrar gives up, the negotiated group ends and its beacons with it.
check host/scenarios/checks/p2p-wsc-done-lost.toml 0 keylog "client: wps: credential after 15.245 s" \
  "go owns a Wi-Fi Direct group, client in it" \
  "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" "result ok"
check host/scenarios/checks/p2p-wps-stall-owner-stops.toml 1 - \
  "failed: client: wps: no credential by the end of the run"
if have tshark; then
  probes=$(frames_from p2p-wsc-done-lost 22 "wlan.fc.type_subtype == 4 && wlan.ta == 02:4b:58:44:70:02 && wifi_p2p.type && len(wlan.ssid) == 0")
  answers=$(frames_from p2p-wsc-done-lost 22 "wlan.fc.type_subtype == 5 && wlan.ta == 02:4b:58:44:70:01 && wlan.da == 02:4b:58:44:70:02")
  { [ "$probes" -ge 1 ] && [ "$answers" -ge 1 ]; } ||
    { echo "p2p-wsc-done-lost: $probes wildcard probe requests with a P2P element from the client, $answers answers"; failed=1; }
  before=$(p2p_frames p2p-wps-stall-owner-stops "wlan.fc.type_subtype == 8 && wlan.ta == 02:4b:58:44:70:01" frame.number | wc -l)
  after=$(frames_from p2p-wps-stall-owner-stops 22.4 "wlan.fc.type_subtype == 8 && wlan.ta == 02:4b:58:44:70:01")
  { [ "$before" -gt 100 ] && [ "$after" = 0 ]; } ||
    { echo "p2p-wps-stall-owner-stops: $before beacons from the owner, $after after its registrar gave up"; failed=1; }
fi
# A group owner started on the port that carries the station's link ends that link first: the access point gets a
# Disassociation and a Deauthentication on its channel before the group's first beacon, the OS is told.
check host/scenarios/checks/p2p-go-ends-station.toml 0 kx-home-passphrase:kx-home \
  "4.021 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000007 (disassociated by the OS)" \
  "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" "result ok"
if have tshark; then
  left=$(p2p_frames p2p-go-ends-station "wlan.ta == 02:4b:58:44:60:01 && wlan.ra == 02:4b:58:a0:00:01 && \
    wlan.fc.type_subtype in {10, 12}" wlan.fc.type_subtype wlan_radio.channel wlan.fixed.reason_code | tr '\t\n' ': ')
  first=$(p2p_frames p2p-go-ends-station "wlan.fc.type_subtype == 8 && wlan.ta == 02:4b:58:44:60:01" frame.number | head -1)
  last=$(p2p_frames p2p-go-ends-station "wlan.ta == 02:4b:58:44:60:01 && wlan.ra == 02:4b:58:a0:00:01" frame.number | tail -1)
  { [ "$left" = "0x000a:1:0x0003 0x000c:1:0x0003 " ] && [ "${last:-0}" -lt "${first:-0}" ]; } ||
    { echo "p2p-go-ends-station: leaving frames '$left', last frame to the access point $last, first beacon $first"; failed=1; }
fi
# Equal GO intents: the asker's driver draws the tie-breaker at random, from the run's seed; seed 1 and seed 2
# give the two outcomes.
seed=1 check host/scenarios/checks/p2p-tiebreak.toml 0 keylog "listener owns a Wi-Fi Direct group, asker in it"
seed=2 check host/scenarios/checks/p2p-tiebreak.toml 0 keylog "asker owns a Wi-Fi Direct group, listener in it"
# The PIN's side: the owner types the PIN on its keypad, the asker displays it.
check host/scenarios/checks/p2p-pin-side.toml 0 keylog "asker: wps: credential after" "result ok"
if have tshark; then
  # GAS: (transmitter, action, token) of every first transmission: the device's request and the adapter's answer
  # with its token, then the adapter's request and the device's answer with that one.
  dev=02:50:6f:00:94:02 a=02:4b:58:44:94:01
  gas=$(p2p_frames p2p-service-query "wlan.fixed.publicact == 10 || wlan.fixed.publicact == 11" wlan.ta \
    wlan.fixed.publicact wlan.fixed.dialog_token | tr '\t\n' ', ')
  t=$(p2p_frames p2p-service-query "wlan.fixed.publicact == 10 && wlan.ta == $a" wlan.fixed.dialog_token)
  [ "$gas" = "$dev,0x0a,0x01 $a,0x0b,0x01 $a,0x0a,$t $dev,0x0b,$t " ] ||
    { echo "p2p-service-query: GAS frames '$gas'"; failed=1; }
  # The silent device: 3 provision requests with fresh tokens, no negotiation; nothing after the attempt ended.
  pd=$(p2p_frames p2p-peer-silent "wifi_p2p.public_action.subtype == 7" wifi_p2p.public_action.dialog_token | sort -u | wc -l)
  nego=$(p2p_frames p2p-peer-silent "wifi_p2p.public_action.subtype <= 2" frame.number | wc -l)
  late=$(frames_from p2p-peer-silent 20 "wifi_p2p.public_action.subtype == 7")
  { [ "$pd" = 3 ] && [ "$nego" = 0 ] && [ "$late" = 0 ]; } ||
    { echo "p2p-peer-silent: $pd provision tokens, $nego negotiation frames, $late provision requests after the end"; failed=1; }
  # The late device: 6 requests with one token, 6 late responses with it, no confirmation.
  req=$(p2p_frames p2p-peer-late "wifi_p2p.public_action.subtype == 0" wifi_p2p.public_action.dialog_token | sort | uniq -c | awk '{print $1}')
  rsp=$(p2p_frames p2p-peer-late "wifi_p2p.public_action.subtype == 1" frame.number | wc -l)
  conf=$(p2p_frames p2p-peer-late "wifi_p2p.public_action.subtype == 2" frame.number | wc -l)
  { [ "$req" = 6 ] && [ "$rsp" = 6 ] && [ "$conf" = 0 ]; } ||
    { echo "p2p-peer-late: requests '$req', $rsp responses, $conf confirmations"; failed=1; }
  # The silent invited device: 4 Invitation Requests with one token, none after the end, the owner's beacons on.
  inv=$(p2p_frames p2p-invite-silent "wifi_p2p.public_action.subtype == 3" wifi_p2p.public_action.dialog_token | sort | uniq -c | awk '{print $1}')
  late=$(frames_from p2p-invite-silent 13 "wifi_p2p.public_action.subtype == 3")
  bcn=$(frames_from p2p-invite-silent 13 "wlan.fc.type_subtype == 8 && wlan.ta == 02:4b:58:44:96:01")
  { [ "$inv" = 4 ] && [ "$late" = 0 ] && [ "$bcn" -gt 0 ]; } ||
    { echo "p2p-invite-silent: requests per token '$inv', $late after the end, $bcn beacons after it"; failed=1; }
  # The tie-breaker bit of the asker's request, and who beacons: the asker with bit 1, the listener with 0.
  for s in 1 2; do
    bit=$(p2p_frames p2p-tiebreak-seed$s "wifi_p2p.public_action.subtype == 0 && wlan.ta == 02:4b:58:44:97:02" \
      wifi_p2p.go_intent_tie_breaker | sort -u)
    owner=$(p2p_frames p2p-tiebreak-seed$s "wlan.fc.type_subtype == 8" wlan.ta | sort -u)
    want=$([ "$bit" = 1 ] && echo 02:4b:58:44:97:02 || echo 02:4b:58:44:97:01)
    [ "$owner" = "$want" ] || { echo "p2p-tiebreak seed $s: tie-breaker '$bit', beacons from '$owner'"; failed=1; }
  done
  # The PIN's side: the provision request asks for the owner's keypad and is granted; the password IDs follow.
  side=$(p2p_frames p2p-pin-side "wifi_p2p.public_action.subtype <= 1 || wifi_p2p.public_action.subtype >= 7" \
    wifi_p2p.public_action.subtype wps.config_methods wps.device_password_id | tr '\t\n' ': ')
  [ "$side" = "7:0x0100: 8:0x0100: 0::0x0000 1::0x0001 " ] || { echo "p2p-pin-side: '$side'"; failed=1; }
fi
# A re-invocation of a persistent group whose answers never arrive (the link from the invited device fades once the
# request is acknowledged): the former owner sends its Invitation Request 4 times with one token and the re-invoke
# flag, then ends the attempt and tells its utility (event 21, error code 12); nothing is sent after that.
check host/scenarios/checks/p2p-reinvoke-unanswered.toml 1 - \
  "go: p2p invite: Wi-Fi Direct event 21 (link state 0): refused" "go: p2p invite: the refusal's error code 12" \
  "client: p2p listen: Wi-Fi Direct event 21 (link state 0): refused" "client: p2p listen: the refusal's error code 12"
# One Invitation Response of a re-invocation lost: by the invited client (it waits for the group, the owner asks
# again and brings the group up, the client joins), and by the former owner invited by its client (the copy of the
# request gets the same answer, status 0, and the group forms). Traffic both ways.
check host/scenarios/checks/p2p-reinvoke-response-lost.toml 0 keylog "client: p2p listen: Wi-Fi Direct event 3" \
  "go owns a Wi-Fi Direct group, client in it" "result ok"
check host/scenarios/checks/p2p-reinvoke-repeat.toml 0 keylog "client: p2p invite: Wi-Fi Direct event 3" \
  "go owns a Wi-Fi Direct group, client in it" "result ok"
if command -v tshark >/dev/null; then
  inv=$(p2p_frames p2p-reinvoke-unanswered "wifi_p2p.public_action.subtype == 3 && wifi_p2p.invitation_flags.type == 1" \
    wifi_p2p.public_action.dialog_token | sort | uniq -c | awk '{print $1}')
  late=$(frames_from p2p-reinvoke-unanswered 40.2 "wifi_p2p.public_action.subtype == 3")
  { [ "$inv" = 4 ] && [ "$late" = 0 ]; } ||
    { echo "p2p-reinvoke-unanswered: re-invoking requests per token '$inv', $late after the end"; failed=1; }
  # Each request a token, every answer to it status 0: one answer however often it is asked.
  for name in p2p-reinvoke-response-lost p2p-reinvoke-repeat; do
    ans=$(p2p_frames $name "wifi_p2p.public_action.subtype == 4" wifi_p2p.public_action.dialog_token wifi_p2p.status | sort | uniq -c | awk '{print $1 "x" $3}' | tr '\n' ' ')
    req=$(p2p_frames $name "wifi_p2p.public_action.subtype == 3" wifi_p2p.public_action.dialog_token | sort -u | wc -l)
    { [ "$req" = 1 ] && [ "$ans" = "2x0 " ]; } || { echo "$name: $req request tokens, answers (count x status) '$ans'"; failed=1; }
  done
fi

# TDLS set up again after the peer left and came back: the new link carries every frame under its new key and the
# emulated chip takes its per-TID sequence numbers starting afresh. The air checker knows no TDLS setup as a new
# key or a new link: its only findings are the first frame of each direction of the new link (its sequence
# number and packet number start again), both after the second Setup Confirm; every frame decrypts.
# The 3 frames "a" sends "b" while "b" is away reach no operating system: counted lost, they fail the run.
check host/scenarios/checks/tdls-resetup.toml 1 skip \
  "b: tdls to a (02:4b:58:44:50:0a): a first frame to a through the access point; data to the peer goes direct" \
  "traffic OS -> air: 47 frames (9100 bytes) sent, 44 received (8800 bytes, 44 intact), 3 lost" \
  "failed: send at 8.000 s (a to b): none of its 3 frames arrived" \
  "air: 23 data frames without DS bits from b to a" "result FAILED"
if have aircheck && have tshark; then
  tdls=$("$aircheck" "$out/tdls-resetup.pcap" --psk kx-direct-passphrase:kx-direct --quiet 2>&1)
  confirm=$(tshark -r "$out/tdls-resetup.pcap" -o wlan.enable_decryption:TRUE \
    -o 'uat:80211_keys:"wpa-pwd","kx-direct-passphrase:kx-direct"' \
    -Y "wlan.fixed.category_code == 12 && wlan.fixed.action_code == 2" -T fields -e frame.number 2>/dev/null | tail -1)
  late=1
  while read -r n; do [ "$n" -gt "${confirm:-1000000}" ] || late=0; done < <(grep -oE '^FINDING frame [0-9]+' <<<"$tdls" | awk '{print $3}')
  if grep -q "104 protected, 0 in the clear, 104 decrypted); 8 keys seen; 4 findings" <<<"$tdls" && [ $late = 1 ] &&
    [ "$(grep -c "^FINDING frame [0-9]*: 02:4b:58:44:50:0[ab] .*02:4b:58:44:50:0[ab]" <<<"$tdls")" = 4 ]; then
    echo "tdls-resetup: air check ok (104 frames decrypt; the 4 findings are the new link's first frames)"
  else
    echo "tdls-resetup: the capture fails the air check:"; echo "$tdls"; failed=1
  fi
fi

# DLS set up again after the peer left and came back, on an open network: the emulated chip takes the new link's
# per-TID sequence numbers starting afresh. The air checker's findings are the two DLS Response pairs tshark
# misreads (as in dls.toml) and the first frame of each direction of the new link, after the second response.
# As in tdls-resetup, the 3 frames sent to "b" while it is away are lost and fail the run.
check host/scenarios/checks/dls-resetup.toml 1 skip \
  "b: dls to a (02:4b:58:44:60:0a): ZEV_OID_N6_SET_DLS_PARAM answered 0x00000000 (success); data to the peer goes direct" \
  "traffic OS -> air: 45 frames (8900 bytes) sent, 42 received (8600 bytes, 42 intact), 3 lost" \
  "failed: send at 8.000 s (a to b): none of its 3 frames arrived" \
  "air: 21 data frames without DS bits from b to a" "result FAILED"
if have aircheck && have tshark; then
  dls=$("$aircheck" "$out/dls-resetup.pcap" --quiet 2>&1)
  rsp=$(tshark -r "$out/dls-resetup.pcap" -Y "wlan.fixed.category_code == 2 && wlan.fixed.action_code == 1" \
    -T fields -e frame.number 2>/dev/null)
  second=$(tail -1 <<<"$rsp")
  ok=1
  [ "$(wc -l <<<"$rsp")" = 4 ] || ok=0
  while read -r n; do grep -q "^FINDING frame $n: malformed" <<<"$dls" || ok=0; done <<<"$rsp"
  while read -r n; do [ "$n" -gt "${second:-1000000}" ] || ok=0; done < <(grep -oE '^FINDING frame [0-9]+: 02:4b:58:44:60:0[ab] ' <<<"$dls" | awk '{print $3}' | tr -d :)
  [ "$(grep -c "^FINDING frame [0-9]*: 02:4b:58:44:60:0[ab] .*02:4b:58:44:60:0[ab].* repeats sequence number 0" <<<"$dls")" = 2 ] || ok=0
  if [ $ok = 1 ] && grep -q "; 6 findings" <<<"$dls"; then
    echo "dls-resetup: air check ok (the DLS Responses read as malformed; the new link's first frames)"
  else
    echo "dls-resetup: the capture fails the air check:"; echo "$dls"; failed=1
  fi
fi

# A station's frame to the adapter beside the OS's test traffic: reported delivered, never counted as test
# traffic.
check host/scenarios/checks/station-send.toml 0 kx-home-passphrase:kx-home \
  "station-connect laptop to \"kx-home\" (line 24, at 0.500 s): connected" \
  "station-send laptop to adapter (line 35, at 3.000 s): delivered" \
  "traffic air -> OS: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost;" \
  "result ok"

# A WPA2 network over a link that loses three frames in ten: the access point retransmits what was not
# acknowledged as the adapter does, so the handshake completes at once and 200 frames cross each way, none
# lost; the capture shows the access point's retransmissions (Retry bit, the sequence number unchanged).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/lossy-link.toml 0 kx-home-passphrase:kx-home \
    "traffic OS -> air: 200 frames (40000 bytes) sent, 200 received (40000 bytes, 200 intact), 0 lost;" \
    "traffic air -> OS: 200 frames (40000 bytes) sent, 200 received (40000 bytes, 200 intact), 0 lost;" \
    "result ok"
  if have tshark; then
    retries=$(tshark -r "$out/lossy-link-$d.pcap" -Y "wlan.fc.retry == 1 && wlan.ta == 02:4b:58:a0:00:01" 2>/dev/null | wc -l)
    [ "$retries" -gt 0 ] || { echo "lossy-link-$d: no retransmission of the access point's on the air"; failed=1; }
  fi
done

# A peer with the adapter's own address, and one with the address a second adapter takes: refused (exit 2) with
# file, line and key before any driver loads, no capture written; under both drivers.
for d in pennoc ostrel; do
  for f in own-address:"own-address.toml:13: 'address' of peer 'home' is the adapter's own address 02:4b:58:44:18:00" \
    own-address-two:"own-address-two.toml:24: 'address' of peer 'phone' is the address of adapter 'b' (line 11) 02:4b:58:44:19:01"; do
    name=${f%%:*}
    rm -f "$out/$name-$d.pcap"
    "$wlansim" --driver $d --scenario host/scenarios/checks/$name.toml --pcap "$out/$name-$d.pcap" >"$out/$name-$d.txt" 2>&1
    rc=$?
    if [ $rc = 2 ] && [ ! -e "$out/$name-$d.pcap" ] && ! grep -q "DriverEntry" "$out/$name-$d.txt" &&
      grep -qF -- "${f#*:}" "$out/$name-$d.txt" && [ "$(wc -l <"$out/$name-$d.txt")" = 2 ]; then
      echo "$name-$d: refused before the driver loads (exit 2)"
    else
      echo "$name-$d: exit code $rc, expected 2 before the driver loads, with no capture:"
      sed 's/^/    /' "$out/$name-$d.txt"; failed=1
    fi
  done
done

# A wrong passphrase under both drivers: the access point's deauthentication ends the connect when it comes
# (named with its reason), and the later actions run at their times; the disconnect after it finds the link
# already down and says since when and why.
driver=pennoc check host/scenarios/checks/wrong-passphrase-late.toml 1 kx-home-passphrase:kx-home \
  "4.448 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x0001000f (deauthenticated by the peer: reason 15 (4-way handshake timeout))" \
  "6.000 s: send: 2 frames" \
  "7.000 s: disconnect: the link was already down: disassociation from 02:4b:58:a0:00:01 indicated at 4.448 s (reason 0x0001000f (deauthenticated by the peer: reason 15 (4-way handshake timeout))): the access point home deauthenticated the adapter: reason 15 (4-way handshake timeout); no request sent" \
  "failed: send at 6.000 s (adapter to ds): 0 of its 2 frames arrived whole: 2 not sent (no connection)" \
  "result FAILED"
driver=ostrel check host/scenarios/checks/wrong-passphrase-late.toml 1 kx-home-passphrase:kx-home \
  "media disconnect indicated: the access point home deauthenticated the adapter: reason 15 (4-way handshake timeout)" \
  "failed: connect to \"kx-home\" (line 18, asked at 1.000 s): media disconnect before the handshakes finished: the access point home deauthenticated the adapter: reason 15 (4-way handshake timeout)" \
  "6.000 s: send: 2 frames" \
  "7.000 s: disconnect: the link was already down: media disconnect indicated at 4.448 s: the access point home deauthenticated the adapter: reason 15 (4-way handshake timeout); no request sent" \
  "failed: send at 6.000 s (adapter to ds): 0 of its 2 frames arrived whole: 2 not sent (no connection)" \
  "result FAILED"
# The same with the send asked for while the handshake still runs (3 s; the access point gives up at 4.448 s) and the
# disconnect after: each runs at its time under both drivers (ostrel's connect goes on beside them), the access
# point's deauthentication and the media disconnect are said when they come, and no test frame goes out without keys.
driver=pennoc check host/scenarios/checks/wrong-passphrase-early.toml 1 kx-home-passphrase:kx-home \
  "3.000 s: send: 2 frames" \
  "4.448 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x0001000f (deauthenticated by the peer: reason 15 (4-way handshake timeout))" \
  "6.000 s: disconnect: the link was already down" \
  "failed: send at 3.000 s (adapter to ds): none of its 2 frames arrived" \
  "result FAILED"
driver=ostrel check host/scenarios/checks/wrong-passphrase-early.toml 1 kx-home-passphrase:kx-home \
  "1.000 s: connect to \"kx-home\" (wpa2-psk): the stack waits for the media connect" \
  "3.000 s: send: 2 frames of 100 bytes at 10 per second to the distribution system (02:4b:58:d5:00:01)" \
  "4.449 s: connect to \"kx-home\" (line 16, asked at 1.000 s): media connect indicated; 3 EAPOL answers sent, 0 keys set (OID_802_11_ADD_KEY): media disconnect before the handshakes finished" \
  "4.449 s: media disconnect indicated: the access point home deauthenticated the adapter: reason 15 (4-way handshake timeout)" \
  "6.000 s: disconnect: the link was already down: media disconnect indicated at 4.448 s: the access point home deauthenticated the adapter: reason 15 (4-way handshake timeout); no request sent" \
  "traffic OS -> air: 2 frames (200 bytes) sent, 0 received (0 bytes, 0 intact), 0 lost; 2 sends completed with a failure" \
  "result FAILED"
for d in pennoc ostrel; do
  ! grep -q "runs now: the stack waited" "$out/wrong-passphrase-early-$d.txt" ||
    { echo "wrong-passphrase-early-$d: an action ran late"; failed=1; }
done
# A connect asked for while the one before still waits for its handshake: the first is given up at the second's
# time and said as its own; the second completes.
driver=pennoc check host/scenarios/checks/connect-over-connect.toml 1 kx-home-passphrase:kx-home \
  "2.500 s: connect to \"kx-home\" (line 15, asked at 1.000 s): still waiting for its completions, given up for a new connect: FAILED" \
  "keys set" \
  "result FAILED"
driver=ostrel check host/scenarios/checks/connect-over-connect.toml 1 kx-home-passphrase:kx-home \
  "2.500 s: connect to \"kx-home\" (line 15, asked at 1.000 s): media connect indicated; 2 EAPOL answers sent, 0 keys set (OID_802_11_ADD_KEY): the handshakes did not finish, given up for a new connect" \
  "connect to \"kx-home\" (line 21, asked at 2.500 s): media disconnect (the last network left): media connect indicated; 2 EAPOL answers sent, 2 keys set (OID_802_11_ADD_KEY), handshakes complete" \
  "result FAILED"

# A send that comes due while the stack waits for a scan (one adapter under both drivers; the sender's own scan in
# a run of two): it runs when the wait ends and keeps its rate from then on. On the air the ten frames are 0.1 s
# apart (give or take a millisecond), never a burst of the overdue ones. The send's line carries the time it
# ran, after the notice that it runs late (never the time it was asked for, out of the timeline's order).
for run in "late-send pennoc 02:4b:58:44:18:00 3.280" "late-send ostrel 02:4b:58:44:18:00 3.500" \
  "late-send-two pennoc 02:4b:58:44:19:01 3.280 b: "; do
  read -r f d sender ran who <<<"$run"
  driver=$d check host/scenarios/checks/$f.toml 0 kx-home-passphrase:kx-home \
    "$ran s: ${who:+$who }send (line " \
    "$ran s: ${who:+$who }send: 10 frames of 100 bytes at 10 per second" \
    "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost; 0.009 Mb/s over 0.900 s" \
    "result ok"
  if have tshark; then
    gaps=$(tshark -r "$out/$f-$d.pcap" -o wlan.enable_decryption:TRUE \
      -o 'uat:80211_keys:"wpa-pwd","kx-home-passphrase:kx-home"' \
      -Y "wlan.fc.type == 2 && wlan.ta == $sender && data && !eapol && wlan.fc.retry == 0" -T fields -e frame.time_relative 2>/dev/null |
      awk 'NR > 1 { g = $1 - p; if (g < 0.099 || g > 0.101) bad++ } { p = $1; n++ } END { print n + 0, bad + 0 }')
    [ "$gaps" = "10 0" ] || { echo "$f-$d: the send's frames on the air are not 0.1 s apart (frames, gaps off: $gaps)"; failed=1; }
  fi
done

# A late send of which nothing arrives, in a run of two adapters: the failure says when the send ran (its first
# frame) and when it was asked.
check host/scenarios/checks/late-send-lost-two.toml 1 kx-home-passphrase:kx-home \
  "3.280 s: b: send: 3 frames of 100 bytes at 10 per second to a (02:4b:58:44:18:00)" \
  "failed: send at 3.280 s (b to a, asked at 2.500 s): none of its 3 frames arrived" \
  "result FAILED"

# Switching between networks of different security (WPA2-PSK, WPA-PSK, open, WPA2-PSK) under both drivers:
# each connect is the new network's (never a roam of the old one's), the traffic after each switch arrives.
# The air checker reads the capture once per passphrase: 10 frames decrypt under each, 10 are in the clear.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/switch-security.toml 0 skip \
    "traffic OS -> air: 15 frames (1500 bytes) sent, 15 received (1500 bytes, 15 intact), 0 lost" \
    "traffic air -> OS: 15 frames (1500 bytes) sent, 15 received (1500 bytes, 15 intact), 0 lost" \
    "result ok"
  if have aircheck; then
    home=$("$aircheck" "$out/switch-security-$d.pcap" --psk kx-home-passphrase:kx-home --quiet 2>&1)
    work=$("$aircheck" "$out/switch-security-$d.pcap" --psk kx-work-passphrase:kx-work --quiet 2>&1)
    if grep -q "10 in the clear, 10 decrypted)" <<<"$home" && grep -q "10 in the clear, 10 decrypted)" <<<"$work"; then
      echo "switch-security-$d: air check ok (10 frames under kx-home's keys, 10 under kx-work's, 10 open)"
    else
      echo "switch-security-$d: the capture fails the air check:"; echo "$home"; echo "$work"; failed=1
    fi
  fi
done

# WEP with shared-key authentication under both drivers: the connect asks for shared key as the access point
# does; traffic both ways (the air checker takes no WEP key).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/wep-shared.toml 0 - \
    "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
    "traffic air -> OS: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
    "result ok"
done

# A connect that asks for open system of a WEP access point that takes shared key only: the access point's
# refusal (status 13) is named in the failure line under both drivers.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/wep-open-to-shared.toml 1 - \
    "the access point old refused the adapter's authentication (algorithm 0, open system): status 13 (authentication algorithm not supported)" \
    "result FAILED"
done

# A disconnect asked after the access point deauthenticated the adapter: the link was already down, the
# disconnect says since when and why, and the run passes under both drivers.
driver=pennoc check host/scenarios/checks/disconnect-after-loss.toml 0 - \
  "5.000 s: disconnect: the link was already down: disassociation from 02:4b:58:a0:00:01 indicated at 3.000 s (reason 0x00010002 (deauthenticated by the peer: reason 2 (previous authentication no longer valid))): the access point ap deauthenticated the adapter: reason 2 (previous authentication no longer valid); no request sent" \
  "result ok"
driver=ostrel check host/scenarios/checks/disconnect-after-loss.toml 0 - \
  "5.000 s: disconnect: the link was already down: media disconnect indicated at 3.000 s: the access point ap deauthenticated the adapter: reason 2 (previous authentication no longer valid); no request sent" \
  "result ok"
# The same in a run of two adapters, a under ostrel and b under pennoc: each disconnect says its link was
# already down (no request sent) in the one adapter's form behind the adapter's name.
check host/scenarios/checks/disconnect-after-loss-two.toml 0 - \
  "5.000 s: a: disconnect: the link was already down: media disconnect indicated at 3.000 s: the access point ap deauthenticated the adapter: reason 2 (previous authentication no longer valid); no request sent" \
  "5.000 s: b: disconnect: the link was already down: disassociation from 02:4b:58:a0:00:01 indicated at 3.200 s (reason 0x00010002 (deauthenticated by the peer: reason 2 (previous authentication no longer valid))): the access point ap deauthenticated the adapter: reason 2 (previous authentication no longer valid); no request sent" \
  "result ok"
# A disconnect with no link to end (before any connect; after a failed connect): the link was not up, no request
# sent, no deauthentication or disassociation on the air, and the run fails only for the failed connect.
driver=pennoc check host/scenarios/checks/disconnect-not-up.toml 1 - \
  "0.500 s: disconnect: the link was not up: no association completed; no request sent" \
  "5.000 s: disconnect: the link was not up: no association completed; no request sent" \
  "traffic OS -> air: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" \
  "summary: 4 operating-system steps ran (disconnect at 0.500 s, connect at 1.000 s, disconnect at 5.000 s, connect at 6.000 s); traffic OS -> air: 5 of 5 frames intact; 1 failed (the lines above)"
driver=ostrel check host/scenarios/checks/disconnect-not-up.toml 1 - \
  "0.500 s: disconnect: the link was not up: no media connect indicated; no request sent" \
  "traffic OS -> air: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" \
  "1 failed (the lines above)"
check host/scenarios/checks/disconnect-not-up-two.toml 1 - \
  "0.500 s: a: disconnect: the link was not up: no media connect indicated; no request sent" \
  "0.500 s: b: disconnect: the link was not up: no association completed; no request sent" \
  "5.000 s: b: disconnect: the link was not up: no association completed; no request sent" \
  "traffic OS -> air: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" \
  "remove at 7.500 s); traffic OS -> air: 5 of 5 frames intact; 1 failed (the lines above)"
if have tshark; then
  for name in disconnect-not-up-pennoc disconnect-not-up-ostrel disconnect-not-up-two; do
    leaves=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type_subtype == 0x0a || wlan.fc.type_subtype == 0x0c" 2>/dev/null | wc -l)
    [ "$leaves" = 0 ] || { echo "$name: $leaves deauthentication or disassociation frames on the air, none expected"; failed=1; }
  done
fi

# Two pennoc adapters connect at overlapping times: b's connect goes to its driver at its own time (1.2 s)
# while a's (asked at 1.0 s) still waits for its handshake, and each outcome is said when it came with the time
# it was asked. tshark: each adapter's association request is on the air between its request and its outcome
# (the report's times moved to the capture's clock by the offset the report names).
check host/scenarios/checks/connect-overlap-two.toml 0 kx-home-passphrase:kx-home \
  "1.000 s: a: connect to \"kx-home\" (wpa2-psk): OID_DOT11_CONNECT_REQUEST answered 0x00000000 (success); the stack waits for the completions" \
  "1.200 s: b: connect to \"kx-home\" (wpa2-psk): OID_DOT11_CONNECT_REQUEST answered 0x00000000 (success); the stack waits for the completions" \
  "a: connect to \"kx-home\" (line 24, asked at 1.000 s): association completed 0x00000000 (success) with 02:4b:58:a0:00:01, connection completed 0x00000000 (success), 2 EAPOL frames answered, keys set" \
  "b: connect to \"kx-home\" (line 32, asked at 1.200 s): association completed 0x00000000 (success) with 02:4b:58:a0:00:01, connection completed 0x00000000 (success), 2 EAPOL frames answered, keys set" \
  "4.500 s: a: disconnect: OID_DOT11_DISCONNECT_REQUEST" "a: disconnect: answered 0x00000000 (success)" \
  "a: disconnect: disassociation from 02:4b:58:a0:00:01 indicated (reason 0x00000007 (disassociated by the OS))" \
  "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
  "result ok"
if have tshark; then
  overlap=$out/connect-overlap-two
  zero=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s of the capture's clock.*/\1/p" "$overlap.txt")
  for who in a b; do
    asked=$(sed -n "s/^ *\([0-9.]*\) s: $who: connect to \"kx-home\" (wpa2-psk): OID_DOT11_CONNECT_REQUEST.*/\1/p" "$overlap.txt")
    came=$(sed -n "s/^ *\([0-9.]*\) s: $who: connect to \"kx-home\" (line [0-9]*, asked at .*/\1/p" "$overlap.txt")
    addr=$(sed -n "s/^$who: address \([0-9a-f:]*\).*/\1/p" "$overlap.txt")
    at=$(tshark -r "$overlap.pcap" -Y "wlan.fc.type_subtype == 0x00 && wlan.sa == ${addr:-00:00:00:00:00:00}" \
      -T fields -e frame.time_epoch 2>/dev/null | head -1)
    if awk -v z="$zero" -v s="$asked" -v e="$came" -v t="$at" \
      'BEGIN { exit !(z != "" && s != "" && e != "" && t != "" && t - z >= s && t - z <= e + 0.0005) }'; then
      echo "connect-overlap-two: $who's association request on the air at $(awk -v z="$zero" -v t="$at" 'BEGIN { printf "%.3f", t - z }') s, between its request at $asked s and its outcome at $came s"
    else
      echo "connect-overlap-two: $who's association request (${addr:-no address}) on the air at ${at:-no time} s of the capture, not between its request at ${asked:-?} s and its outcome at ${came:-?} s (0 s at ${zero:-?} s)"
      failed=1
    fi
  done
fi

# Ostrel adapters beside a pennoc one run the steps their NDIS 5.1 side offers as the one adapter of a run does:
# the utility's SoftAP with a station on it, power (not recognized: each refused request fails the run, as under
# the native stack) and removal; a WEP shared-key connect and an ad hoc join, each with traffic both ways.
check host/scenarios/checks/ostrel-adapters-ap.toml 1 kx-softap-passphrase:kx-softap \
  "soft: start-ap (asked at 0.500 s): SoftAP \"kx-softap\" on channel 6 (wpa2-psk) through the utility's requests:" \
  "station-connect phone to \"kx-softap\" (line 37, at 1.000 s): connected" \
  "6.500 s: wep: power D3: OID_PNP_SET_POWER answered 0x00010001 (not recognized)" \
  "failed: wep: power D3" \
  "7.500 s: soft: remove: the device is pulled, the driver told (NdisDevicePnPEventSurpriseRemoved)" \
  "soft: halt: surprise removed" \
  "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
  "result FAILED"
check host/scenarios/checks/ostrel-adapters-join.toml 0 - \
  "wep: connect to \"kx-wep-shared\" (line 36, asked at 1.000 s): media connect indicated" \
  "adhoc: connect to \"kx-adhoc\" (line 43, asked at 1.001 s): media connect indicated, in the IBSS" \
  "air: 10 data frames without DS bits from adhoc to cell" \
  "traffic OS -> air: 20 frames (2000 bytes) sent, 20 received (2000 bytes, 20 intact), 0 lost" \
  "traffic air -> OS: 20 frames (2000 bytes) sent, 20 received (2000 bytes, 20 intact), 0 lost" \
  "result ok"

# DLS on a WPA2 network: the requester's STAKey request reaches the access point, which discards it (its MIC
# is keyed with the driver's fixed material, not with the KCK of the adapter's 4-way handshake): the report
# names where the link stopped; the traffic then goes through the access point, every frame arriving. tshark
# reads the driver's DLS Response as malformed (its two frames, the adapter's and the access point's relay,
# are the only findings): the capture must decrypt whole and hold no other finding. The STAKey request, read
# off the air decrypted with the passphrase, names b, and its MIC verifies (openssl) under the first 16 bytes
# of PRF-SHA1("Pairwise key expansion") of the fixed 32-byte text as PMK and both nonces, the BSSID and a.
check host/scenarios/checks/dls-wpa2.toml 1 skip \
  "failed: a: dls to b: no direct data frame on the air: ap took its STAKey request for b at 4.015 s and discarded it (its MIC does not verify under the KCK of a's 4-way handshake): the link waits for the STAKey handshake" \
  "traffic OS -> air: 48 frames (9800 bytes) sent, 48 received (9800 bytes, 48 intact), 0 lost" \
  "result FAILED"
if have aircheck; then
  dls=$("$aircheck" "$out/dls-wpa2.pcap" --psk kx-dls-passphrase:kx-dls --quiet 2>&1)
  # The two findings are the DLS Response frames (category 2, action 1), wherever they fall in the capture.
  responses=$(tshark -r "$out/dls-wpa2.pcap" -Y "wlan.fixed.category_code == 2 && wlan.fixed.action_code == 1" \
    -T fields -e frame.number 2>/dev/null | tr '\n' ' ')
  findings=$(grep -oE 'FINDING frame [0-9]+: malformed' <<<"$dls" | grep -oE '[0-9]+' | tr '\n' ' ')
  if grep -q "136 protected, 0 in the clear, 136 decrypted); 4 keys seen; 2 findings" <<<"$dls" &&
    [ -n "$findings" ] && [ "$findings" = "$responses" ]; then
    echo "dls-wpa2: air check ok (136 frames decrypt; the DLS Response pair read as malformed)"
  else
    echo "dls-wpa2: the capture fails the air check:"; echo "$dls"; failed=1
  fi
  decrypt=(-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:"wpa-pwd","kx-dls-passphrase:kx-dls"')
  stakey=(-Y "eapol && wlan_rsna_eapol.keydes.key_info == 0x0b02")
  raw=$(tshark -r "$out/dls-wpa2.pcap" "${decrypt[@]}" "${stakey[@]}" -T json -x -j eapol 2>/dev/null |
    grep -A1 '"eapol_raw"' | grep -oE '[0-9a-f]{222}')
  addr=$(tshark -r "$out/dls-wpa2.pcap" "${decrypt[@]}" "${stakey[@]}" -T fields -e wlan.ra -e wlan.ta -e wlan.fc.protected \
    -e wlan_rsna_eapol.keydes.data 2>/dev/null)
  aa=$(cut -f1 <<<"$addr" | tr -d :)
  spa=$(cut -f2 <<<"$addr" | tr -d :)
  material=$(printf 'direct link STAKey request: key.' | xxd -p | tr -d '\n')
  if [[ "$aa" < "$spa" ]]; then lo=$aa hi=$spa; else lo=$spa hi=$aa; fi
  label=$(printf 'Pairwise key expansion' | xxd -p | tr -d '\n')
  kck=$(printf '%s' "${label}00${lo}${hi}${material}${material}00" | xxd -r -p |
    openssl dgst -sha1 -mac HMAC -macopt "hexkey:$material" | awk '{print $NF}' | cut -c1-32)
  mic=$(printf '%s' "${raw:0:162}00000000000000000000000000000000${raw:194}" | xxd -r -p |
    openssl dgst -sha1 -mac HMAC -macopt "hexkey:$kck" | awk '{print $NF}' | cut -c1-32)
  if [ "$(wc -l <<<"$addr")" = 1 ] && [ "$spa" = 024b5844600a ] && [ "$(cut -f3 <<<"$addr")" = 1 ] &&
    [ "$(cut -f4 <<<"$addr")" = dd0a025a7103024b5844600b ] && [ ${#raw} = 222 ] && [ "$mic" = "${raw:162:32}" ]; then
    echo "dls-wpa2: the STAKey request on the air names b and its MIC verifies under the fixed material's key"
  else
    echo "dls-wpa2: the STAKey request on the air: ${addr:-none} (MIC ${raw:162:32}, computed ${mic:-none})"; failed=1
  fi
fi

# Frames sent through the access point to an adapter that has left it: none reaches its operating system, the
# run counts them lost and fails.
check host/scenarios/checks/send-to-gone-adapter.toml 1 - \
  "traffic OS -> air: 3 frames (300 bytes) sent, 0 received (0 bytes, 0 intact), 3 lost" \
  "failed: send at 4.000 s (a to b): none of its 3 frames arrived" \
  "result FAILED"

# DLS on an open network and TDLS on a WPA2 one, both adapters the driver: the direct links carry the traffic.
# TDLS's capture is clean. tshark reads no Capability field in a DLS Response (IEEE 802.11-2012 8.5.4.3 puts
# it after the source address when the status is success) and so misreads the elements that follow as
# malformed: the check takes exactly the two findings of the responder's frame and its relay by the access
# point, and proves their layout on the air: the two bytes after the source address are the responder's
# capability information as its association request carried it (what tshark takes for a tag number and length).
check host/scenarios/tdls.toml 0 kx-direct-passphrase:kx-direct "result ok"
# An adapter of each driver: a pennoc SoftAP and an ostrel station (the NDIS 5.1 side's legacy connect and
# supplicant), data both ways, every frame intact; the capture decrypts.
check host/scenarios/two_drivers.toml 0 kx-softap-passphrase:kx-softap \
  "sta: address 02:4b:58:44:21:02 (ostrel, NDIS 5.1)" "handshakes complete" \
  "traffic OS -> air: 40 frames (10000 bytes) sent, 40 received (10000 bytes, 40 intact), 0 lost" "result ok"
# A link that fades in a run of two adapters: the frames sent while the path is gone are lost (the run fails for
# them, naming the step), the rest arrive.
check host/scenarios/checks/fade-adapters.toml 1 - \
  "traffic OS -> air: 50 frames (10000 bytes) sent, 30 received (6000 bytes, 30 intact), 20 lost" \
  "failed: traffic OS -> air: of 50 frames 20 lost" \
  "failed: send at 2.000 s (a to ds): 30 of its 50 frames arrived whole: 20 did not arrive"
# The same with the ostrel station first: a run's first adapter may be the NDIS 5.1 one.
check host/scenarios/two_drivers_ostrel_first.toml 0 kx-softap-passphrase:kx-softap \
  "sta: address 02:4b:58:44:22:02 (ostrel, NDIS 5.1)" "ap: address 02:4b:58:44:22:01" "handshakes complete" \
  "traffic OS -> air: 40 frames (10000 bytes) sent, 40 received (10000 bytes, 40 intact), 0 lost" \
  "sta: halt report: the NDIS 5.1 driver's blocks are counted in the run's pool below" "result ok"
check host/scenarios/dls.toml 0 skip "data to the peer goes direct" "result ok"
if have aircheck; then
  dls=$("$aircheck" "$out/dls.pcap" --strict --quiet 2>&1)
  rsp=$(tshark -r "$out/dls.pcap" -Y "wlan.fixed.category_code == 2 && wlan.fixed.action_code == 1 && wlan.fixed.status_code == 0" \
    -T fields -e frame.number -e wlan.sa -e wlan.tag.number -e wlan.tag.length 2>/dev/null)
  responder=$(awk 'NR == 1 { print $2 }' <<<"$rsp")
  cap=$(tshark -r "$out/dls.pcap" -Y "wlan.fc.type_subtype == 0 && wlan.ta == $responder" -T fields \
    -e wlan.fixed.capabilities 2>/dev/null | head -1)
  layout=1
  [ "$(wc -l <<<"$rsp")" = 2 ] && [ -n "$cap" ] || layout=0
  while read -r n _ tags lens; do
    [ "${tags%%,*}" = $((cap & 0xFF)) ] && [ "${lens%%,*}" = $((cap >> 8)) ] || layout=0
    grep -q "FINDING frame $n: malformed" <<<"$dls" || layout=0
  done <<<"$rsp"
  if [ $layout = 1 ] && grep -q "; 2 findings" <<<"$dls"; then
    echo "dls: air check ok (the DLS Response carries the responder's capability $cap after the source address)"
  else
    echo "dls: the capture fails the air check:"; echo "$dls"; echo "$rsp"; failed=1
  fi
fi

# Input refused before anything runs (exit 2), each fault with its file, line and key.
refused() {
  local file=$1; shift
  local name; name=$(basename "$file" .toml)
  "$wlansim" --scenario "$file" --pcap "$out/bad-$name.pcap" >"$out/bad-$name.txt" 2>&1
  local rc=$? ok=1
  [ "$rc" = 2 ] || { echo "bad/$name: exit code $rc, expected 2"; ok=0; }
  [ ! -e "$out/bad-$name.pcap" ] || { echo "bad/$name: a capture was written"; ok=0; }
  for line in "$@"; do
    grep -qF -- "$line" "$out/bad-$name.txt" || { echo "bad/$name: report lacks: $line"; ok=0; }
  done
  if [ $ok = 1 ]; then echo "bad/$name: refused (exit 2)"; else failed=1; sed 's/^/    /' "$out/bad-$name.txt"; fi
}
refused host/scenarios/bad/empty-ssid.toml \
  "empty-ssid.toml:5: 'ssid' is empty: a network's SSID has 1 to 32 bytes" \
  "empty-ssid.toml:11: 'ssid' = \"\": the network to connect to has an SSID of 1 to 32 bytes"
refused host/scenarios/bad/station-send.toml \
  "station-send.toml:17: 'to' = \"nobody\" is neither \"adapter\", a radio's name nor an individual MAC address" \
  "station-send.toml:25: 'text' has 5000 bytes; a frame carries at most 1500" \
  "station-send.toml:32: 'text' is empty: the frame carries 1 to 1500 bytes"
refused host/scenarios/bad/wps-pin.toml \
  "wps-pin.toml:14: 'wps_pin': the WPS PIN \"49226875\" fails its checksum (its last digit)" \
  "wps-pin.toml:31: 'pin': the WPS PIN \"12345678\" fails its checksum (its last digit)"
[ "$(grep -c 'wps-pin.toml' "$out/bad-wps-pin.txt")" = 2 ] ||
  { echo "bad/wps-pin: the 4-digit PIN (no checksum) was refused"; failed=1; }
refused host/scenarios/bad/p2p-noa.toml \
  "p2p-noa.toml:15: 'noa_count' goes with command = \"connect\" or \"go\"" \
  "p2p-noa.toml:25: 'noa_duration' must be shorter than 'noa_interval'" \
  "p2p-noa.toml:28: missing 'noa_duration'" "p2p-noa.toml:28: missing 'noa_interval'" \
  "p2p-noa.toml:40: 'noa_duration' goes with 'noa_count'"
[ "$(grep -c 'p2p-noa.toml' "$out/bad-p2p-noa.txt")" = 5 ] ||
  { echo "bad/p2p-noa: a sound request (one absence as long as its interval) was refused"; failed=1; }
# Keys that would do nothing where they stand, each refused at its line.
refused host/scenarios/bad/unused-keys.toml \
  "unused-keys.toml:9: 'wep_key' goes with security = \"wep\" (this peer's is \"wpa2-psk\")" \
  "unused-keys.toml:10: 'shared_key' goes with security = \"wep\"" \
  "unused-keys.toml:17: 'passphrase' goes with a PSK security (this peer's is \"open\")" \
  "unused-keys.toml:23: 'hidden' is for access points" \
  "unused-keys.toml:29: 'ssid' is not for an attacker" "unused-keys.toml:30: 'security' is not for an attacker" \
  "unused-keys.toml:31: 'passphrase' is not for an attacker" \
  "unused-keys.toml:42: 'fade_ramp' goes with 'fade'" \
  "unused-keys.toml:48: action 'connect' takes no 'count' (its keys: at, do, adapter, bss, hidden, passphrase, security, shared_key, ssid)" \
  "unused-keys.toml:53: action 'scan' takes no 'ssid' (its keys: at, do, adapter)" \
  "unused-keys.toml:60: 'security': the ad hoc profile joins and starts open IBSSs only" \
  "unused-keys.toml:67: 'to' = \"phone\" is the sending station itself"
[ "$(grep -c 'unused-keys.toml' "$out/bad-unused-keys.txt")" = 12 ] ||
  { echo "bad/unused-keys: a fault more or less than the file's twelve"; failed=1; }
# A send to "ds" from the adapter's own access point, and a file that asks for nothing.
refused host/scenarios/bad/softap-send-ds.toml \
  "softap-send-ds.toml:13: 'send' to \"ds\": the adapter's own access point (line 8) has no distribution system behind it"
refused host/scenarios/bad/empty.toml "empty.toml:1: the file asks for nothing"
# Another adapter's connect to a protected SoftAP without security: refused, naming security and passphrase (the
# second connect, which gives them, passes).
refused host/scenarios/bad/softap-connect-open.toml \
  "softap-connect-open.toml:21: the connect to \"kx-softap\" joins the SoftAP of 'start-ap' (line 12), which is wpa2-psk: give the connect security = \"wpa2-psk\" and its 'passphrase'"
[ "$(grep -c 'softap-connect-open.toml' "$out/bad-softap-connect-open.txt")" = 1 ] ||
  { echo "bad/softap-connect-open: the connect that gives its security was refused too"; failed=1; }
# A file of an empty [run] alone asks for nothing.
refused host/scenarios/bad/run-only.toml \
  "run-only.toml:2: the file asks for nothing: an empty [run] and no peer, adapter or action"
# Keys that ask for nothing or the impossible: an empty capture name, an all-zero address, a protected IBSS peer
# (its frames would go in the clear), a rekey of an open network, connect passphrases of 5 characters and with a
# control character; each at its line.
refused host/scenarios/bad/impossible.toml \
  "impossible.toml:4: 'pcap' is empty: name the capture file, or leave the key out" \
  "impossible.toml:19: 'address' must be an individual MAC address, not all zeros" \
  "impossible.toml:26: 'security' is not for an IBSS peer: it runs an open IBSS" \
  "impossible.toml:27: 'passphrase' is not for an IBSS peer: it runs an open IBSS" \
  "impossible.toml:29: action 'rekey' renews a PSK network's group key: peer 'cafe' is \"open\" (line 6)" \
  "impossible.toml:38: 'passphrase' has 5 characters; a passphrase has 8 to 63" \
  "impossible.toml:44: 'passphrase' holds a control character; a passphrase is printable ASCII"
[ "$(grep -c 'impossible.toml' "$out/bad-impossible.txt")" = 7 ] ||
  { echo "bad/impossible: a fault more or less than the file's seven"; failed=1; }
# Two adapters given one address: one line, before either driver loads (the third's own address passes).
refused host/scenarios/bad/adapters-one-address.toml \
  "adapters-one-address.toml:9: adapter 'b' takes 02:11:22:33:44:55, the address of adapter 'a' (line 5): two radios never share one"
{ [ "$(grep -c 'adapters-one-address.toml' "$out/bad-adapters-one-address.txt")" = 1 ] &&
  ! grep -q "^wlansim: loaded" "$out/bad-adapters-one-address.txt"; } ||
  { echo "bad/adapters-one-address: more than its one line, or a driver loaded"; failed=1; }
# Command lines that name no file, a seed past the scenario's range, a registry that is no file of its size:
# refused at once (exit 2), nothing run.
for args in "--scenario ''" "--pcap ''" "--registry ''" "--seed 9223372036854775808" "--registry $out" \
  "--registry /dev/zero"; do
  [ -z "$ahead" ] || continue
  eval timeout 20 "$wlansim_bin" "$args" >"$out/bad-args.txt" 2>&1
  rc=$?
  if [ $rc != 2 ] || grep -q "DriverEntry" "$out/bad-args.txt"; then
    echo "bad arguments ($args): exit $rc, or something ran:"; cat "$out/bad-args.txt"; failed=1
  else
    echo "bad arguments ($args): refused (exit 2)"
  fi
done
"$wlansim" --seed 9223372036854775807 --seconds 1 >"$out/seed-max.txt" 2>&1 && grep -q "seed 9223372036854775807" "$out/seed-max.txt" ||
  { echo "seed-max: the largest seed a scenario takes is refused on the command line:"; cat "$out/seed-max.txt"; failed=1; }
# An output that is an input, also through a link, and one that cannot be written: refused before anything runs.
ln -sf "$PWD/host/scenarios/checks/ap2.toml" "$out/link.toml"
for args in "--pcap host/scenarios/checks/ap2.toml" "--pcap $out/link.toml" "--keylog $out/link.toml" \
  "--pcap $out/none/x.pcap" "--keylog $out" "--pcap /dev/full" "--pcap /proc/version"; do
  before=$(md5sum <host/scenarios/checks/ap2.toml)
  "$wlansim" --scenario host/scenarios/checks/ap2.toml $args >"$out/bad-output.txt" 2>&1
  rc=$?
  if [ $rc != 2 ] || ! grep -q "output refused, nothing run" "$out/bad-output.txt" ||
    [ "$(md5sum <host/scenarios/checks/ap2.toml)" != "$before" ] || grep -q "DriverEntry" "$out/bad-output.txt"; then
    echo "bad output ($args): exit $rc, or something ran or the input changed:"; cat "$out/bad-output.txt"; failed=1
  else
    echo "bad output ($args): refused (exit 2)"
  fi
done
# A capture whose writes fail during the run (a file-size limit of 4 KiB stands in for a full disk) fails the run,
# and the air line says the file was not written whole.
if [ -z "$ahead" ]; then
  rm -f "$out/pcap-limit.pcap"
  (trap '' XFSZ; ulimit -f 4; exec "$wlansim_bin" --pcap "$out/pcap-limit.pcap") 2>&1 | cat >"$out/pcap-limit.txt"
  rc=${PIPESTATUS[0]}
  if [ "$rc" = 1 ] && grep -q "failed: the capture $out/pcap-limit.pcap could not be written: File too large" \
    "$out/pcap-limit.txt" && grep -q "pcap $out/pcap-limit.pcap (not written whole: File too large)" "$out/pcap-limit.txt"; then
    echo "pcap-limit: a capture that could not be written whole fails the run (exit 1)"
  else
    echo "pcap-limit: exit $rc, or the report does not say the capture was not written:"; cat "$out/pcap-limit.txt"; failed=1
  fi
fi
# An ostrel adapter asked for Wi-Fi Direct: one line, before either driver loads.
refused host/scenarios/bad/ostrel-p2p.toml \
  "ostrel-p2p.toml: adapter 'client' runs ostrel: its NDIS 5.1 side has no Wi-Fi Direct requests: 'p2p' (line 16): refused, nothing run"
{ [ "$(wc -l <"$out/bad-ostrel-p2p.txt")" = 1 ] && ! grep -q "^wlansim: loaded" "$out/bad-ostrel-p2p.txt"; } ||
  { echo "bad/ostrel-p2p: more than its one line, or a driver loaded"; failed=1; }
# The same with the ostrel adapter first, asked for WPS.
refused host/scenarios/bad/ostrel-first-wps.toml \
  "ostrel-first-wps.toml: adapter 'sta' runs ostrel: its NDIS 5.1 side has no WPS requests: 'wps' (line 19): refused, nothing run"
{ [ "$(wc -l <"$out/bad-ostrel-first-wps.txt")" = 1 ] && ! grep -q "^wlansim: loaded" "$out/bad-ostrel-first-wps.txt"; } ||
  { echo "bad/ostrel-first-wps: more than its one line, or a driver loaded"; failed=1; }
# 5,000 peers (the bound is 4096): one line, before any peer is read.
{
  printf '[run]\nseconds = 1\n'
  for ((i = 0; i < 5000; i++)); do printf '[[peer]]\nkind = "ap"\nname = "p%d"\nssid = "s%d"\nchannel = 1\n' $i $i; done
} >"$out/too-many-peers.toml"
refused "$out/too-many-peers.toml" "too-many-peers.toml:3: [[peer]]: 5000 peers; a scenario has at most 4096"
[ "$(grep -c 'too-many-peers.toml' "$out/bad-too-many-peers.txt")" = 1 ] ||
  { echo "bad/too-many-peers: more than one line"; failed=1; }

# The ten first files of docs/scenarios.md run as they stand (the wrong passphrase fails, as it says; their air is
# not checked here: each behaviour's own file checks it), and the page
# shows each as its file holds it.
for f in host/scenarios/first/*.toml; do
  want=0
  [ "$(basename "$f")" = 04-wrong-passphrase.toml ] && want=1
  check "$f" "$want" skip "scenario: $f"
done
python3 - <<'PY' || failed=1
import glob, sys
doc = open("docs/scenarios.md").read()
bad = [f for f in sorted(glob.glob("host/scenarios/first/*.toml"))
       if "```toml\n" + open(f).read() + "```" not in doc]
for f in bad:
    print("docs/scenarios.md does not show %s as the file holds it" % f)
sys.exit(1 if bad else 0)
PY

# Every key and action the parser takes (wlansim --list-keys) is in docs/scenarios.md, in backticks.
while IFS=: read -r table keys; do
  for k in $keys; do
    grep -qE -- "\`(\[\[?)?$k(\]\]?)?( = [^\`]*)?\`" docs/scenarios.md ||
      { echo "docs/scenarios.md lacks the $table key or action '$k'"; failed=1; }
  done
done < <("$wlansim" --list-keys)
# Each key of a table with its own table in the docs (peers, links, adapters) has its row there, and the list of
# the peers' actions names every action a peer makes.
bt='`'
while IFS=: read -r table keys; do
  for k in $keys; do
    grep -qE -- "^\| ($bt[a-z_]+$bt, )*$bt$k$bt" docs/scenarios.md ||
      { echo "docs/scenarios.md: the $table table has no row for '$k'"; failed=1; }
  done
done < <("$wlansim" --list-keys | grep -E '^\[\[(peer|link|adapter)\]\]:')
peer_actions=$(tr '\n' ' ' <docs/scenarios.md | sed -n "s/.*the peers' actions (\([^)]*\)) name theirs.*/\1/p")
for act in peer-off peer-on peer-channel deauth disassoc rekey station-connect station-send station-doze \
  station-wake ap-send peer-send forge; do
  grep -qF -- "$bt$act$bt" <<<"$peer_actions" || { echo "docs/scenarios.md: the peers' actions do not list '$act'"; failed=1; }
done
echo "docs/scenarios.md: every key and action the parser takes is named"

# A network on channel 13 under the default region (channels 1 to 11) is never heard: the failure says why and
# names the registry value that changes it; with CountryRegion = 1 both drivers join it.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/channel13.toml 1 - \
    "(the network is on channel 13, outside the adapter's region: its registry's CountryRegion = 0 allows channels 1 to 11; CountryRegion = 1 allows 1 to 13); far (02:4b:58:a0:00:01) was never heard by the adapter" \
    "result FAILED"
  driver=$d check host/scenarios/checks/channel13-region1.toml 0 - "nothing failed" "result ok"
done

# A network that beacons no SSID: pennoc probes for it by name and joins; ostrel's NDIS 5.1 requests cannot
# ask for that, and its failure line says so.
driver=pennoc check host/scenarios/checks/hidden.toml 0 - \
  "connect to \"kx-hidden\" (line 15, asked at 1.000 s): association completed 0x00000000 (success)" \
  "nothing failed" "result ok"
driver=ostrel check host/scenarios/checks/hidden.toml 1 - \
  "failed: connect to \"kx-hidden\" (line 15, asked at 1.000 s): no media connect within 3.000 s of the SSID request (the network hides its SSID: the NDIS 5.1 requests have no way to ask the miniport to probe for it by name)" \
  "1 failed (the lines above)" "result FAILED"

# The same hidden network on channels where the connect scan's short stay misses its beacons (6 and 9): the
# stack looks for a hidden network, so every probe of the scan names it; the air shows the named probe on the
# network's channel, the access point's answer carrying its SSID and the association it accepts there.
for t in "6 02:4b:58:a0:00:01" "9 02:4b:58:a0:00:01"; do
  set -- $t
  driver=pennoc check host/scenarios/checks/hidden-ch$1.toml 0 - \
    "connect to \"kx-secret\" (line 14, asked at 1.000 s): association completed 0x00000000 (success)" \
    "nothing failed" "result ok"
  if have tshark; then
    seen=$(tshark -r "$out/hidden-ch$1-pennoc.pcap" -Y "wlan_radio.channel == $1 && ((wlan.fc.type_subtype == 4 \
      && wlan.ta == 02:4b:58:44:18:00 && wlan.ssid == \"kx-secret\") || (wlan.ta == $2 && ((wlan.fc.type_subtype \
      == 5 && wlan.ssid == \"kx-secret\") || (wlan.fc.type_subtype == 1 && wlan.fixed.status_code == 0))))" \
      -T fields -e wlan.fc.type_subtype 2>/dev/null | sort -u | tr '\n' ' ')
    [ "$seen" = "0x0001 0x0004 0x0005 " ] ||
      { echo "hidden-ch$1-pennoc: the air lacks the named probe, its answer or the association on channel $1 ($seen)"; failed=1; }
  fi
done

# What ostrel lacks for a run of several adapters with WPS is named before the driver loads, with no capture.
"$wlansim" --driver ostrel --scenario host/scenarios/wps.toml --pcap "$out/wps-ostrel.pcap" >"$out/wps-ostrel.txt" 2>&1
rc=$?
if [ $rc = 2 ] && [ ! -e "$out/wps-ostrel.pcap" ] && ! grep -q "^wlansim: loaded" "$out/wps-ostrel.txt" &&
  grep -qF "the NDIS 5.1 side (ostrel) plays one adapter and has no WPS, direct-link, Wi-Fi Direct or peer-send requests; this scenario needs 2 adapters (one OS side plays one)" "$out/wps-ostrel.txt"; then
  echo "wps-ostrel: refused before the driver loads (exit 2)"
else
  echo "wps-ostrel: exit code $rc, expected 2 before the driver loads, with no capture:"; sed 's/^/    /' "$out/wps-ostrel.txt"; failed=1
fi

# --help names the driver it loads, the exit codes and where the docs are; --seconds takes a scenario's bound.
help=$("$wlansim" --help 2>&1)
if grep -qF "runs the pennoc driver (NDIS 6; --driver ostrel: NDIS 5.1)" <<<"$help" &&
  grep -qF "2 the input was refused" <<<"$help" && grep -qF "1..1000000 as a scenario's" <<<"$help" &&
  grep -qF "docs/scenarios.md" <<<"$help" && grep -qF "which keys each action takes" <<<"$help" &&
  "$wlansim" --seconds 1000001 >/dev/null 2>&1; [ $? = 2 ]; then
  echo "wlansim --help: ok"
else
  echo "wlansim --help lacks the driver, the exit codes or the bound of --seconds:"; echo "$help"; failed=1
fi

# The README's sample output is the default run's own: every line of it but the wall time (the machine's) is
# the run's line as it stands, in order (and the module's path, which depends on where wlansim runs from).
"$wlansim" >"$out/readme-default.txt" 2>&1
sample=$(awk '/^    wlansim: loaded /{on=1} on && /^$/{exit} on' README.md | sed 's/^    //' |
  grep -v '^wall time \|^wlansim: loaded ')
if [ -n "$sample" ] &&
  diff <(echo "$sample") <(grep -v '^wall time \|^wlansim: loaded ' "$out/readme-default.txt") >"$out/readme.diff"; then
  echo "README: the sample output is the default run's"
else
  echo "README: the sample output differs from the default run's:"; sed 's/^/    /' "$out/readme.diff"; failed=1
fi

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

# An attacker beside an 802.11w link: forged leave messages in the clear start a protected SA Query and end
# nothing, a replayed protected frame, a truncated ADDBA Request and a beacon with an oversized element reach
# nobody; every frame of both directions arrives once. Without 802.11w the forged deauthentication is taken
# (the other side), a replay still refused. The adapter's access point deauthenticates a stranger's data
# frame and gives its OS none of the forged frames. (The captures hold the attacker's malformed frames and
# the replay's reused packet number by design: no air check.)
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/forged-pmf.toml 0 skip \
    "forged as pmf 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: again a protected data frame" \
    "an unprotected deauthentication, reason 7 (class 3 frame from a nonassociated station)" \
    "a beacon whose vendor element says 255 bytes where 8 remain" \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "traffic air -> OS: 40 frames (12000 bytes) sent, 40 received (12000 bytes, 40 intact), 0 lost" \
    "result ok"
  driver=$d check host/scenarios/checks/forged-deauth-plain.toml 0 skip \
    "forged as home 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: again a protected data frame" \
    "traffic air -> OS: 20 frames (6000 bytes) sent, 20 received (6000 bytes, 20 intact), 0 lost" \
    "result ok"
done
driver=pennoc check host/scenarios/checks/forged-deauth-plain.toml 0 skip \
  "4.000 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00010003 (deauthenticated by the peer: reason 3" \
  "disconnect: the link was already down"
# The adapter's access point without security takes its station's plaintext frames as data, never as 802.1X:
# the station's text arrives once, the stranger's data frame is answered with reason 6 (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/softap-open-plaintext.toml 0 - \
    "station-send phone to adapter (line 32, at 2.000 s): delivered" \
    "attacker mallory: deauthenticated by 02:4b:58:44:18:00 reason 6" \
    "traffic OS -> air: 5 frames (600 bytes) sent, 5 received (600 bytes, 5 intact), 0 lost" "result ok"
done
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/forged-softap.toml 0 skip \
    "attacker mallory: deauthenticated by 02:4b:58:44:18:00 reason 6" \
    "station-send phone to adapter (line 40, at 3.000 s): delivered" \
    "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
    "result ok"
done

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
  else gone="connect to \"kx-work\" (line 50, asked at 5.000 s): media disconnect (the last network left): media connect indicated"; fi
  driver=$d check host/scenarios/checks/switch.toml 0 skip "$gone" \
    "traffic OS -> air: 30 frames (8000 bytes) sent, 30 received (8000 bytes, 30 intact), 0 lost" \
    "traffic air -> OS: 60 frames (16000 bytes) sent, 60 received (16000 bytes, 60 intact), 0 lost" \
    "result ok"
  if have aircheck; then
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

# Connecting again to the network the adapter is on, with and without a disconnect between, under both
# drivers: each connect ends in a connection the stack is told of (under NDIS 5.1 a media connect, the
# association left for it first) and the traffic after each arrives; on the air each connect is a new
# association of the adapter's with the access point (three association responses of success).
for d in pennoc ostrel; do
  if [ $d = pennoc ]; then again="connect to \"kx-open\" (line 23, asked at 2.500 s): association completed 0x00000000 (success)"
  else again="connect to \"kx-open\" (line 23, asked at 2.500 s): media disconnect (the last network left): media connect indicated"; fi
  driver=$d check host/scenarios/checks/reconnect.toml 0 - "$again" \
    "summary: 4 operating-system steps ran (connect at 1.000 s, connect at 2.500 s, disconnect at 5.000 s, connect at 5.500 s); traffic OS -> air: 20 of 20 frames intact; traffic air -> OS: 40 of 40 frames intact; nothing failed" \
    "result ok"
  if have tshark; then
    assoc=$(tshark -r "$out/reconnect-$d.pcap" -Y "wlan.fc.type_subtype == 1 && wlan.fixed.status_code == 0 && wlan.ra == 02:4b:58:44:18:00" 2>/dev/null | wc -l)
    [ "$assoc" = 3 ] || { echo "reconnect-$d: $assoc successful associations on the air, expected 3"; failed=1; }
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
# owner's own random one, kept out of the report: the OS side's key log gives it, and each capture is checked
# with its data decrypted.
p2p_traffic="traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost"
# Its summary names the utility's steps (none counted as the OS's), the connect the client's OS made with the
# group's credential, and the group standing at the end with its owner and client.
check host/scenarios/p2p.toml 0 keylog "credential after" "$p2p_traffic" \
  "summary: 0 operating-system steps ran; 3 utility steps ran (p2p listen at 1.000 s (the group credential's connect at 7.286 s), p2p find at 1.000 s, p2p connect at 6.000 s); go owns a Wi-Fi Direct group, client in it;" \
  "result ok"
# A run without direct links says no path of its sends (that line belongs to runs with tdls or dls).
[ -z "$ahead" ] && grep -q "^send at" "$out/p2p.txt" && { echo "p2p: a send's path line in a run without direct links"; failed=1; }
# No 802.11b rate in the group: the owner's beacons and (re)association responses offer OFDM rates only, and
# the client's probe requests (its search for the owner and its join probes) carry OFDM rates only and a P2P
# element (the group owner "go" 02:4b:58:44:70:01, the client 02:4b:58:44:70:02).
if have tshark; then
  cck='(wlan.supported_rates in {0x02, 0x04, 0x0b, 0x16, 0x82, 0x84, 0x8b, 0x96} ||
    wlan.extended_supported_rates in {0x02, 0x04, 0x0b, 0x16, 0x82, 0x84, 0x8b, 0x96})'
  owner=$(tshark -r "$out/p2p.pcap" -Y "wlan.ta == 02:4b:58:44:70:01 && wlan.fc.type_subtype in {1, 3, 8}" \
    -T fields -e wlan.fc.type_subtype 2>/dev/null | sort | uniq -c | awk '{print $2}' | tr '\n' ' ')
  owner11b=$(tshark -r "$out/p2p.pcap" -Y "wlan.ta == 02:4b:58:44:70:01 && wlan.fc.type_subtype in {1, 3, 8} && $cck" \
    2>/dev/null | wc -l)
  probes=$(tshark -r "$out/p2p.pcap" -Y "wlan.ta == 02:4b:58:44:70:02 && wlan.fc.type_subtype == 4" 2>/dev/null | wc -l)
  probesBad=$(tshark -r "$out/p2p.pcap" -Y "wlan.ta == 02:4b:58:44:70:02 && wlan.fc.type_subtype == 4 &&
    ($cck || !wifi_p2p.type)" 2>/dev/null | wc -l)
  [ "$owner" = "0x0001 0x0008 " ] && [ "$owner11b" = 0 ] && [ "$probes" -ge 2 ] && [ "$probesBad" = 0 ] ||
    { echo "p2p: owner frames '$owner' ($owner11b with an 802.11b rate), client probes $probes ($probesBad with an \
802.11b rate or without a P2P element)"; failed=1; }
fi
for f in p2p-responder-owns p2p-tie p2p-provision; do
  check host/scenarios/$f.toml 0 keylog "credential after" "$p2p_traffic" "result ok"
  grep -qE 'credential after [0-9.]+ s: "DIRECT-[A-Za-z0-9]{2}",' "$out/$f.txt" ||
    { echo "$f: the group owner's own name is not \"DIRECT-\" and two characters"; failed=1; }
done

# Equal GO intents, both outcomes of the requester's tie-breaker: 0 in p2p-tie (the listening "owner" owns the
# group), 1 in p2p-tie-asker (the requesting "asker" owns it). The air says which: the tie-breaker of the GO
# Negotiation Request, and whose beacons carry the group.
check host/scenarios/p2p-tie-asker.toml 0 keylog "owner: wps: credential after" "$p2p_traffic" "result ok"
if have tshark; then
  for t in "p2p-tie 0 02:4b:58:44:72:01" "p2p-tie-asker 1 02:4b:58:44:72:02"; do
    set -- $t
    tie=$(tshark -r "$out/$1.pcap" -Y "wifi_p2p.public_action.subtype == 0" -T fields \
      -e wifi_p2p.go_intent_tie_breaker 2>/dev/null | sort -u | tr '\n' ' ')
    owners=$(tshark -r "$out/$1.pcap" -Y "wlan.fc.type_subtype == 8" -T fields -e wlan.sa 2>/dev/null | sort -u |
      tr '\n' ' ')
    [ "$tie" = "$2 " ] || { echo "$1: the request's tie-breaker is '$tie', expected $2"; failed=1; }
    [ "$owners" = "$3 " ] || { echo "$1: the group's beacons come from '$owners', expected $3"; failed=1; }
  done
fi

# Notices of absence: a group owner's OS scan (each stretch of channels leaves inside a one-time absence of its
# own, announced before; the owner is back and beaconing between them; the scan lists both access points;
# data before and after) and a continuous schedule the owner's utility asks for with its connect. Each
# group carries data both ways, and no frame of the owner starts in or runs into an absence it announced
# (scripts/noa_check.py on the capture; scripts/test_noa_check.py proves the checker on captures of its own).
check host/scenarios/p2p-noa-scan.toml 0 keylog "credential after" \
  "traffic OS -> air: 60 frames (12000 bytes) sent, 60 received (12000 bytes, 60 intact), 0 lost" "result ok" \
  "go: scan (asked at 38.000 s): OID_DOT11_SCAN_REQUEST answered 0x00000000 (success), confirmed 0x00000000 after" \
  "OID_DOT11_ENUM_BSS_LIST answered 0x00000000 (success)" "2 networks" "kx-noa-near" "kx-noa-far"
# The same scan asked when its first absence starts at one of the owner's TBTTs: the switch comes ahead of the
# TBTT and the absence is announced from there, no beacon inside it.
check host/scenarios/p2p-noa-scan-tbtt.toml 0 keylog "credential after" \
  "traffic OS -> air: 60 frames (12000 bytes) sent, 60 received (12000 bytes, 60 intact), 0 lost" "result ok" \
  "go: scan (asked at 38.044 s): OID_DOT11_SCAN_REQUEST answered 0x00000000 (success), confirmed 0x00000000 after" \
  "OID_DOT11_ENUM_BSS_LIST answered 0x00000000 (success)" "2 networks" "kx-noa-near" "kx-noa-far"
check host/scenarios/p2p-noa-periodic.toml 0 keylog "credential after" \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" "result ok"
# A schedule whose interval is not the beacon interval: its absences pass over the owner's TBTTs.
check host/scenarios/p2p-noa-tbtt.toml 0 keylog "credential after" \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" "result ok"
# noa_check_test: the absence checker's own test passes (a run of its own: it reads no capture of the script's).
noa_check_test() {
  python3 scripts/test_noa_check.py >"$out/noa-check-test.txt" 2>&1 ||
    { echo "test_noa_check: the absence checker is wrong:"; cat "$out/noa-check-test.txt"; failed=1; }
}
if have tshark; then
  async noa-check-test noa_check_test
  for f in p2p-noa-scan p2p-noa-scan-tbtt p2p-noa-periodic p2p-noa-tbtt; do
    python3 scripts/noa_check.py "$out/$f.pcap" >"$out/$f.noa" 2>&1 && echo "$f: absences kept" ||
      { echo "$f: the owner's absences are not kept:"; cat "$out/$f.noa"; failed=1; }
  done
fi

# A client that leaves its group sends nothing to its group owner after its deauthentication (no DELBA of its
# block-ack sessions once the link is gone): its last frame to the owner is the deauthentication (or the
# disassociation before it).
check host/scenarios/p2p-client-stop.toml 0 keylog "$p2p_traffic" \
  "; a Wi-Fi Direct group formed (owned by go), none at the end;" "result ok"
if have tshark; then
  last=$(tshark -r "$out/p2p-client-stop.pcap" -Y "wlan.sa == 02:4b:58:44:70:02 && wlan.da == 02:4b:58:44:70:01" \
    -T fields -e wlan.fc.type_subtype 2>/dev/null | tail -1)
  [ "$last" = 0x000c ] || [ "$last" = 0x000a ] ||
    { echo "p2p-client-stop: the client's last frame to its group owner is $last, not its deauthentication"; failed=1; }
fi

# A group owner that stops its group sends nothing to its client after the client's deauthentication: the
# block-ack session it opened as originator (an ADDBA answered by the client) ends with the deauthentication,
# no DELBA after it.
check host/scenarios/checks/p2p-owner-stop.toml 0 keylog "$p2p_traffic" \
  "go: the OS is told: disassociation from 02:4b:58:44:70:02: 0x00000007 (disassociated by the OS)" "result ok"
if have tshark; then
  addba=$(tshark -r "$out/p2p-owner-stop.pcap" -Y "wlan.fixed.category_code == 3 && wlan.fixed.action_code == 1 && \
    wlan.sa == 02:4b:58:44:70:02" 2>/dev/null | wc -l)
  last=$(tshark -r "$out/p2p-owner-stop.pcap" -Y "wlan.sa == 02:4b:58:44:70:01 && wlan.da == 02:4b:58:44:70:02" \
    -T fields -e wlan.fc.type_subtype 2>/dev/null | tail -1)
  { [ "$addba" -ge 1 ] && [ "$last" = 0x000c ]; } ||
    { echo "p2p-owner-stop: $addba ADDBA responses; the owner's last frame to its client is $last, not its deauthentication"
      failed=1; }
fi

# A persistent group re-invoked: both sides store the group they formed, stop, and the former owner invites the
# former client back. The Invitation Request carries the re-invoke flag, the owner brings the stored group back up
# and the client joins it with the stored credential: no WPS exchange after the first group's end; data both ways.
check host/scenarios/p2p-invite-persistent.toml 0 - "stores the persistent group" \
  "connect (persistent group credential) to \"DIRECT-kx-go\" (line 59, asked at 38.720 s): association completed 0x00000000 (success)" \
  "$p2p_traffic" "result ok"
if have tshark; then
  reinvoke=$(tshark -r "$out/p2p-invite-persistent.pcap" \
    -Y "wifi_p2p.public_action.subtype == 3 && wifi_p2p.invitation_flags.type == 1" 2>/dev/null | wc -l)
  [ "$reinvoke" -ge 1 ] || { echo "p2p-invite-persistent: no Invitation Request re-invokes the group"; failed=1; }
  wps=$(tshark -r "$out/p2p-invite-persistent.pcap" -Y "eap && frame.time_relative > 30" 2>/dev/null | wc -l)
  [ "$wps" = 0 ] || { echo "p2p-invite-persistent: the re-invoked client ran WPS ($wps EAP frames)"; failed=1; }
fi

# A group owner invites a device into its running group: the Invitation Request (no re-invoke flag) names the
# group by its BSSID and Group ID (the owner's address and its SSID); the invited device asks the owner by
# provision discovery, enrolls by WPS and joins; data both ways.
check host/scenarios/p2p-invite-running.toml 0 - "Wi-Fi Direct event 11" "credential after" "$p2p_traffic" "result ok"
if have tshark; then
  invite=$(tshark -r "$out/p2p-invite-running.pcap" -Y "wifi_p2p.public_action.subtype == 3" -T fields \
    -e wifi_p2p.invitation_flags.type -e wifi_p2p.p2p_group_bssid -e wifi_p2p.p2p_group_id.p2p_dev_addr \
    -e wifi_p2p.p2p_group_id.ssid 2>/dev/null | head -1)
  [ "$invite" = "$(printf '0x00\t02:4b:58:44:70:01\t02:4b:58:44:70:01\tDIRECT-kx-go')" ] ||
    { echo "p2p-invite-running: the Invitation Request does not name the running group: $invite"; failed=1; }
fi

# A client that left the running group is invited back: two Invitation Requests from the owner, the client
# rejoins under a new association (the owner's per-TID numbering starts afresh) and every frame of both rounds
# arrives: a joined client runs no discovery that takes it off the group's channel.
check host/scenarios/p2p-reinvite.toml 0 - \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" "result ok"
if have tshark; then
  invites=$(tshark -r "$out/p2p-reinvite.pcap" -Y "wifi_p2p.public_action.subtype == 3" 2>/dev/null | wc -l)
  [ "$invites" = 2 ] || { echo "p2p-reinvite: $invites Invitation Requests, not one per invitation"; failed=1; }
fi

# A negotiated group whose last client left: its owner's driver ends it and the runner follows (the report says
# so); a later invite forms a new group by negotiation (two GO Negotiation Requests on the air, no Invitation
# Request) and the client joins it again.
check host/scenarios/checks/p2p-group-ends.toml 0 keylog \
  "go: Wi-Fi Direct event 6 (link state 0): the group ended, the adapter beacons no more (its driver ended it)" \
  "go: p2p invite: Wi-Fi Direct event 18" \
  "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" "result ok"
if have tshark; then
  invites=$(tshark -r "$out/p2p-group-ends.pcap" -Y "wifi_p2p.public_action.subtype == 3" 2>/dev/null | wc -l)
  negotiations=$(tshark -r "$out/p2p-group-ends.pcap" -Y "wifi_p2p.public_action.subtype == 0" 2>/dev/null | wc -l)
  [ "$invites" = 0 ] && [ "$negotiations" = 2 ] ||
    { echo "p2p-group-ends: $invites Invitation Requests and $negotiations GO Negotiation Requests, not 0 and 2"; failed=1; }
fi

# The client of an autonomous group leaves it (its utility stops Wi-Fi Direct): the group stands, the summary says
# it has no client (not the departed one), and the owner's send to it completes with a failure (exit 1).
check host/scenarios/checks/p2p-client-leaves-autonomous.toml 1 keylog \
  "go: the OS is told: disassociation from 02:4b:58:44:70:02" \
  "; go owns a Wi-Fi Direct group with no client;" \
  "traffic OS -> air: 5 frames (500 bytes) sent, 0 received (0 bytes, 0 intact), 0 lost; 5 sends completed with a failure" \
  "result FAILED"

# The group owner's broadcasts: its system's 20 frames to FF:FF:FF:FF:FF:FF go out under the group's own group
# key, the client's system takes all 20, and tshark decrypts each from the group's passphrase (the key log).
check host/scenarios/checks/p2p-go-broadcast.toml 0 keylog \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" "result ok"
if have tshark; then
  psk=$(awk '$1 == "wpa-pwd" {print $2; exit}' "$out/p2p-go-broadcast.keys")
  bcast=$(tshark -r "$out/p2p-go-broadcast.pcap" -o "wlan.enable_decryption:TRUE" \
    -o "uat:80211_keys:\"wpa-pwd\",\"$psk\"" \
    -Y "wlan.da == ff:ff:ff:ff:ff:ff && wlan.sa == 02:4b:58:44:70:01 && wlan.fc.protected == 1 && llc.type == 0x88b5" \
    2>/dev/null | wc -l)
  [ "$bcast" = 20 ] || { echo "p2p-go-broadcast: $bcast group frames of the owner decrypted, not 20"; failed=1; }
fi

# A group owner that serves a client finds and invites a second device, its scan leaving the channel inside
# absences it announces: the second device enrolls by WPS and its four-way handshake completes (all four
# messages between the owner and the second client on the air), data goes both ways with each client, every
# protected frame decrypting, and no frame of the owner falls into an absence it announced.
# In p2p-second-client-absence the owner had announced its next stretch's absence when the second device came:
# it keeps that absence as announced and stays on its channel; the message 1 it held through the absence leaves
# at its end, so the handshake runs once (before, it waited for its retry a second later, and went twice).
for f in p2p-second-client p2p-second-client-absence; do
  check host/scenarios/$f.toml 0 keylog "c2: wps: credential after" \
    "c2: connect (Wi-Fi Direct group credential) to \"DIRECT-kx-go\" (wpa2-psk): OID_DOT11_CONNECT_REQUEST answered 0x00000000 (success)" \
    "association completed 0x00000000 (success) with 02:4b:58:44:70:01, connection completed 0x00000000 (success), 2 EAPOL frames answered, keys set" \
    "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" "result ok"
  if have tshark; then
    python3 scripts/noa_check.py "$out/$f.pcap" >"$out/$f.noa" 2>&1 && echo "$f: absences kept" ||
      { echo "$f: the owner's absences are not kept:"; cat "$out/$f.noa"; failed=1; }
    hs=$(tshark -r "$out/$f.pcap" -Y "eapol.type == 3 && wlan.addr == 02:4b:58:44:70:03" -T fields \
      -e wlan_rsna_eapol.keydes.msgnr 2>/dev/null | tr '\n' ' ')
    [ "$hs" = "1 2 3 4 " ] || { echo "$f: the second client's four-way handshake on the air: '$hs'"; failed=1; }
  fi
done

# Failed connects fail the run (exit 1) and say why: a wrong passphrase (the access point ends the handshake
# with reason 15) and an SSID that is not on the air.
check host/scenarios/checks/wrong-passphrase.toml 1 kx-home-passphrase:kx-home \
  "failed: connect to \"kx-home\" (line 19, asked at 1.000 s): keys not set: the access point ended the handshake (0x0001000f (deauthenticated by the peer: reason 15 (4-way handshake timeout)))" \
  "result FAILED"
check host/scenarios/checks/missing-ssid.toml 1 - \
  "failed: connect to \"kx-nowhere\" (line 18, asked at 1.000 s): the connection failed: 0x00000006 (candidate list exhausted)" \
  "result FAILED"

# WPS by PIN with a wrong PIN: the enrollee answers M4 with WSC_NACK, the registration fails (516) and the
# utility stops polling at once, so the second try with the right PIN runs at its time and connects.
check host/scenarios/checks/wps-wrong-pin.toml 1 kx-pin-passphrase:kx-wps-pin \
  "2.524 s: wps: the registration failed: last status 516 (EAP failed)" \
  "connect (WPS credential) to \"kx-wps-pin\" (line 29, asked at 6.555 s): association completed 0x00000000 (success)" \
  "traffic OS -> air: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" \
  "traffic air -> OS: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" \
  "failed: wps: the registration failed: last status 516 (EAP failed)"
if have tshark; then
  nacks=$(tshark -r "$out/wps-wrong-pin.pcap" -Y "wps.message_type == 0x0e" 2>/dev/null | wc -l)
  [ "$nacks" = 1 ] || { echo "wps-wrong-pin: $nacks WSC_NACKs on the air, not one for the wrong PIN"; failed=1; }
fi

# Two push-button registrars in range: the enrollee's search finds both, stops with the overlap status and joins
# neither (its only association requests go to the PIN access point it enrolls with afterwards, successfully).
check host/scenarios/checks/wps-overlap-aps.toml 1 kx-pin-passphrase:kx-wps-pin \
  "11.000 s: wps: the registration ended: last status 257 (push-button session overlap)" \
  "connect (WPS credential) to \"kx-wps-pin\" (line 45, asked at 15.545 s): association completed 0x00000000 (success)" \
  "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
  "failed: wps: the registration ended: last status 257 (push-button session overlap)"
if have tshark; then
  joined=$(tshark -r "$out/wps-overlap-aps.pcap" -Y "wlan.fc.type_subtype == 0 && wlan.ta == 02:4b:58:44:18:00" \
    -T fields -e wlan.da 2>/dev/null | sort -u | tr '\n' ' ')
  [ "$joined" = "02:4b:58:a0:00:03 " ] ||
    { echo "wps-overlap-aps: association requests to '$joined', not to the PIN access point alone"; failed=1; }
fi

# Two adapters press push button at once against one registrar: it hears both (a session overlap), answers each
# M1 with M2D "multiple PBC sessions" (configuration error 12), never M2, and beacons no selected registrar after;
# each adapter stops with the overlap status at once.
check host/scenarios/checks/wps-pbc-two-enrollees.toml 1 kx-pbc-passphrase:kx-wps-pbc \
  "e1: wps: the registration ended: last status 257 (push-button session overlap)" \
  "e2: wps: the registration ended: last status 257 (push-button session overlap)"
if have tshark; then
  m2d=$(tshark -r "$out/wps-pbc-two-enrollees.pcap" -Y "wps.message_type == 0x06 && wps.configuration_error == 12" \
    -T fields -e wlan.da 2>/dev/null | tr '\n' ' ')
  [ "$m2d" = "02:4b:58:44:42:01 02:4b:58:44:42:02 " ] ||
    { echo "wps-pbc-two-enrollees: M2D with error 12 to '$m2d', not once to each adapter"; failed=1; }
  m2=$(tshark -r "$out/wps-pbc-two-enrollees.pcap" -Y "wps.message_type == 0x05 || wps.message_type == 0x04 || eapol.type == 3" \
    2>/dev/null | wc -l)
  [ "$m2" = 2 ] || { echo "wps-pbc-two-enrollees: $m2 M1, M2 and EAPOL-Key frames, not one M1 per adapter"; failed=1; }
  late=$(tshark -r "$out/wps-pbc-two-enrollees.pcap" -Y "wps.selected_registrar == 1 && frame.time_relative > 12" \
    2>/dev/null | wc -l)
  [ "$late" = 0 ] || { echo "wps-pbc-two-enrollees: $late frames announce a selected registrar after the overlap"; failed=1; }
fi

# Two adapters enroll by the same PIN one after the other: each gets the credential and connects, traffic both ways.
check host/scenarios/checks/wps-pin-two-enrollees.toml 0 kx-pin-passphrase:kx-wps-pin \
  "e1: connect (WPS credential) to \"kx-wps-pin\" (line 27, asked at 2.545 s): association completed 0x00000000 (success)" \
  "e2: connect (WPS credential) to \"kx-wps-pin\" (line 35, asked at 9.545 s): association completed 0x00000000 (success)" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "traffic air -> OS: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "result ok"

# The device pulled while connected: the operating system asks the gone device nothing more, so the send and
# the disconnect after the pull are not run and do not fail the run (both drivers); the halt is a surprise-removed
# one with nothing left behind. What each driver answers a send and a disconnect after a pull is tested through
# the OS side directly (tests/host/test_scenario_removal.cpp).
for rmdriver in "" ostrel; do
  driver=$rmdriver check host/scenarios/checks/remove-then-disconnect.toml 0 kx-home-passphrase:kx-home \
    "  3.000 s: send (line 29): not run, the adapter was removed at 2.000 s" \
    "  8.000 s: disconnect (line 34): not run, the adapter was removed at 2.000 s" \
    "halt: surprise removed" "pool blocks still allocated: 0" "result ok"
done

# A disconnect 20 ms after the connect request, before the join began: the attempt ends there, the adapter
# sends no authentication or association request until the next connect, which joins and carries traffic.
check host/scenarios/checks/disconnect-while-connecting.toml 1 kx-home-passphrase:kx-home \
  "3.448 s: the OS is told: association with 02:4b:58:a0:00:01 completed: 0x00000000 (success)" \
  "traffic OS -> air: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost" \
  "traffic air -> OS: 5 frames (500 bytes) sent, 5 received (500 bytes, 5 intact), 0 lost"
if have tshark; then
  joins=$(tshark -r "$out/disconnect-while-connecting.pcap" \
    -Y "wlan.sa == 02:4b:58:44:18:00 && (wlan.fc.type_subtype == 0x0b || wlan.fc.type_subtype == 0x00)" 2>/dev/null | wc -l)
  [ "$joins" = 2 ] || { echo "disconnect-while-connecting: $joins authentication and association requests, not the second connect's 2"; failed=1; }
fi

# The device pulled mid-transfer under ostrel while its connect scans: the miniport is told at once, the connect
# never comes up (ended by the removal, no failure), the later send and disconnect are not run, the run keeps its
# 12 s and the adapter sends nothing on the air. (The disassociation after such a pull is answered at once:
# tests/host/test_scenario_removal.cpp.)
driver=ostrel check host/scenarios/checks/remove-during-ostrel.toml 0 kx-home-passphrase:kx-home \
  "  1.051 s: the device was pulled mid-transfer: the driver told (surprise removal)" \
  "  1.051 s: connect to \"kx-home\" (line 21, asked at 1.000 s): still waiting for the media connect, given up for the removal" \
  "  8.000 s: disconnect (line 36): not run, the adapter was removed at 1.051 s" \
  "ran 12 s of virtual time" "; 0 by the adapter, 0 of them retransmissions" \
  "halt: surprise removed" "pool blocks still allocated: 0" "peer home (ap, channel 1): 1 event" "result ok"
grep -q "went .* past its stated" "$out/remove-during-ostrel-ostrel.txt" &&
  { echo "remove-during-ostrel: an action waited for the driver past the run's end"; failed=1; }

# The device pulled while the operating system waits for its connect, a connect asked half a second later: the
# wait ends at the pull (the removal's doing, said then), the later connect is not run; under both drivers.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/remove-while-connecting.toml 0 kx-home-passphrase:kx-home \
    "  0.600 s: connect to \"kx-home\" (line 18, asked at 0.500 s): still waiting for " \
    ", given up for the removal" \
    "ended by the removal at 0.600 s: connect to \"kx-home\" (line 18, asked at 0.500 s)" \
    "  1.100 s: connect (line 27): not run, the adapter was removed at 0.600 s" \
    "summary: 2 operating-system steps ran (connect at 0.500 s, remove at 0.600 s); nothing failed" "result ok"
  grep -q "given up for the end of the run" "$out/remove-while-connecting-$d.txt" &&
    { echo "remove-while-connecting-$d: the connect's wait outlived the device"; failed=1; }
done

# The access point's echo loses three frames on a path back that fades out, the adapter's own frames all arrive:
# the loss is the echo's, under its own label, with the times the frames were echoed; under both drivers.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/echo-lost.toml 1 kx-home-passphrase:kx-home \
    "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
    "failed: the access point's echo of send at 2.000 s (adapter to ds, back to adapter): 7 of its 10 echoed frames arrived whole: 3 did not arrive (frame 6 echoed at 2.500 s, frame 7 echoed at 2.600 s, frame 8 echoed at 2.700 s)" \
    "result FAILED"
  grep -q "^failed: send at" "$out/echo-lost-$d.txt" && { echo "echo-lost-$d: the echo's loss under the send's line"; failed=1; }
done
# A power request answered after the OS was told of the disassociation it caused: the answer's line comes after
# it, at the answer's time; the report's times never go back.
check host/scenarios/checks/power-order.toml 0 kx-home-passphrase:kx-home \
  "  2.001 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000003 (radio off)" \
  "  2.048 s: power D3 (asked at 2.000 s): OID_PNP_SET_POWER answered 0x00000000 (success)" "result ok"
awk '/^  [0-9]+\.[0-9]+ s: / { t = $1 + 0; if (t < last) { print "power-order: " $0 " after " last " s"; bad = 1 } last = t }
  END { exit bad }' "$out/power-order.txt" || failed=1

# Wi-Fi Direct asked of adapters whose registry leaves it off (no WifiDirectControl value; the value with bit 0
# clear): each refused command's failure names what the registry lacks.
check host/scenarios/checks/p2p-no-registry.toml 1 - \
  "failed: unset: p2p: command 2 (find) refused with invalid length: the adapter's registry has no WifiDirectControl value, so Wi-Fi Direct is off in its driver" \
  "failed: cleared: p2p: command 5 (listen) refused with invalid length: the adapter's registry value WifiDirectControl has bit 0 clear" \
  "result FAILED"

# A SoftAP whose station table is full: the 31st station is refused at once with status 17 in the
# authentication response (on the air: one authentication response with a non-zero status, 17, to that
# station), the run names the refusal by name, and the stations admitted before it still take their frames.
for apdriver in "" ostrel; do
  driver=$apdriver check host/scenarios/checks/ap-full.toml 1 kx-softap-passphrase:kx-softap \
    "station-connect s30 to \"kx-softap\" (line 441, at 6.800 s): connected" \
    "station-connect s31 to \"kx-softap\" (line 447, at 7.000 s): not connected: the access point refused the authentication: status 17 (AP unable to handle additional associated stations)" \
    "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost"
  if have tshark; then
    refusals=$(tshark -r "$out/ap-full${apdriver:+-$apdriver}.pcap" -Y "wlan.fc.type_subtype == 0x0b && wlan.fixed.status_code != 0" \
      -T fields -e wlan.ra -e wlan.fixed.status_code 2>/dev/null)
    [ "$refusals" = "$(printf '02:4b:58:c0:00:1f\t0x0011')" ] ||
      { echo "ap-full${apdriver:+-$apdriver}: the refusals on the air are not one status 17 to s31: $refusals"; failed=1; }
  fi
done

# A late invitation into a running group, after its first session (37.8 s): the client is told (event 11),
# enrolls again and rejoins; both sessions' frames arrive and every protected frame decrypts with the
# credential the utilities received; the owner sent one Invitation Request per invitation.
check host/scenarios/checks/p2p-reinvite-late.toml 0 keylog \
  "  37.950 s: client: p2p listen: Wi-Fi Direct event 11" \
  "traffic OS -> air: 80 frames (16000 bytes) sent, 80 received (16000 bytes, 80 intact), 0 lost" "result ok"
if have tshark; then
  invites=$(tshark -r "$out/p2p-reinvite-late.pcap" -Y "wifi_p2p.public_action.subtype == 3" 2>/dev/null | wc -l)
  [ "$invites" = 2 ] || { echo "p2p-reinvite-late: $invites Invitation Requests, not one per invitation"; failed=1; }
fi

# Every Wi-Fi Direct capture of the runs so far reads whole in tshark's Wi-Fi Direct dissector: no malformed frame,
# no expert error.
if have tshark; then
  for pcap in "$out"/p2p*.pcap; do
    [ -n "${taken[$(basename "$pcap" .pcap)]:-}" ] || continue
    bad=$(tshark -r "$pcap" -Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null | head -3)
    [ -z "$bad" ] || { echo "$(basename "$pcap"): tshark finds malformed frames or expert errors:"; echo "$bad"; failed=1; }
  done
fi

# A late invitation with no search of its own: the owner's search from 5 s ran out long before its utility
# invites the device it found (37.8 s), and the invitation looks for it again. On the air, in this order: one
# Invitation Request from the owner to the device and its Invitation Response with status 0, WPS M1 to M8 between
# the two, the device's association to the owner (status 0); every protected frame decrypts with the credential
# the utilities received.
check host/scenarios/checks/p2p-invite-late-no-find.toml 0 keylog \
  "  37.920 s: guest: p2p listen: Wi-Fi Direct event 11" "credential after" "$p2p_traffic" "result ok"
if have tshark; then
  pcap="$out/p2p-invite-late-no-find.pcap" go=02:4b:58:44:70:01 guest=02:4b:58:44:70:03
  bad=$(tshark -r "$pcap" -Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null | head -3)
  [ -z "$bad" ] || { echo "p2p-invite-late-no-find: tshark finds malformed frames or expert errors:"; echo "$bad"; failed=1; }
  invites=$(tshark -r "$pcap" -Y "wifi_p2p.public_action.subtype == 3" -T fields -e frame.number -e wlan.sa -e wlan.da \
    2>/dev/null)
  first=$(cut -f1 <<<"$invites")
  [ "$(cut -f2,3 <<<"$invites")" = "$(printf '%s\t%s' $go $guest)" ] ||
    { echo "p2p-invite-late-no-find: not one Invitation Request from the owner to the device: $invites"; failed=1; }
  answer=$(tshark -r "$pcap" -Y "wifi_p2p.public_action.subtype == 4 && frame.number > ${first:-0}" -T fields \
    -e wlan.sa -e wlan.da -e wifi_p2p.status 2>/dev/null | head -1)
  [ "$answer" = "$(printf '%s\t%s\t0' $guest $go)" ] ||
    { echo "p2p-invite-late-no-find: no Invitation Response with status 0 after the request: $answer"; failed=1; }
  wps=$(tshark -r "$pcap" -Y "wps.message_type && frame.number > ${first:-0} && wlan.addr == $go && wlan.addr == $guest" \
    -T fields -e wps.message_type 2>/dev/null | sort -u | tr '\n' ' ')
  [[ "$wps" == *"0x04 0x05 0x07 0x08 0x09 0x0a 0x0b 0x0c "* ]] ||
    { echo "p2p-invite-late-no-find: WPS M1 to M8 not all on the air after the invitation: $wps"; failed=1; }
  assoc=$(tshark -r "$pcap" -Y "wlan.fc.type_subtype == 1 && frame.number > ${first:-0} && wlan.sa == $go && wlan.da == $guest" \
    -T fields -e wlan.fixed.status_code 2>/dev/null | tail -1)
  [ "$assoc" = 0x0000 ] ||
    { echo "p2p-invite-late-no-find: the device's association after the invitation was not accepted: ${assoc:-none}"; failed=1; }
fi

# One adapter is one run, written with or without an [[adapter]] entry: under each driver the plain file and the
# same file with one entry print the same lines (but the file's name, the capture's and the wall time), none
# naming the adapter, and their captures hold the same frames.
{ cat host/scenarios/wpa2.toml; printf '\n[[adapter]]\nname = "sta"\n'; } >"$out/wpa2-entry.toml"
for d in pennoc ostrel; do
  driver=$d check "$out/wpa2-entry.toml" 0 kx-home-passphrase:kx-home "result ok"
  driver=$d check host/scenarios/wpa2.toml 0 kx-home-passphrase:kx-home "result ok"
  lines() { grep -v '^scenario: \|^wall time ' "$1" | sed 's/, pcap .*//'; }
  if ! diff <(lines "$out/wpa2-entry-$d.txt") <(lines "$out/wpa2-$d.txt") >"$out/entry.diff" ||
    grep -q '^sta: \| s: sta: ' "$out/wpa2-entry-$d.txt" || ! cmp -s "$out/wpa2-entry-$d.pcap" "$out/wpa2-$d.pcap"; then
    echo "wpa2-entry-$d: one adapter with an entry ran otherwise than without:"; cat "$out/entry.diff"; failed=1
  else
    echo "wpa2-entry-$d: the same lines and capture with and without an [[adapter]] entry"
  fi
done

# ---- The halves no plain run scripts: the far side of each feature, checked on the air and in the trace ----

# The SoftAP's handshake from its other sides (both drivers): a station heard no more after its association
# gets message 1 four times and is given up (deauthenticated, reason 7); a station whose message 2 fails its
# MIC gets the same and never a message 3; a station that left after its message 2 and a station joining again
# while connected both end up connected and take their frames; nothing is left allocated.
for apdriver in "" ostrel; do
  driver=$apdriver check host/scenarios/checks/softap-handshake-halves.toml 1 kx-softap-passphrase:kx-softap \
    "station-connect mute to \"kx-softap\" (line 54, at 1.000 s): not connected" \
    "station-connect wrong to \"kx-softap\" (line 60, at 1.000 s): not connected" \
    "station-connect flaky to \"kx-softap\" (line 88, at 3.100 s): connected" \
    "station-connect phone to \"kx-softap\" (line 94, at 3.200 s): connected" \
    "station-send flaky to adapter (line 116, at 6.500 s): delivered" \
    "station-send phone to flaky (line 123, at 6.600 s): delivered" \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "pool blocks still allocated: 0"
  name=softap-handshake-halves${apdriver:+-$apdriver}
  if have tshark; then
    for sta in 02:4b:58:c0:00:02 02:4b:58:c0:00:03; do
      msgs=$(tshark -r "$out/$name.pcap" -Y "eapol && wlan.ra == $sta && wlan.fc.retry == 0" -T fields \
        -e wlan_rsna_eapol.keydes.msgnr 2>/dev/null | sort | uniq -c | awk '{printf "%s:%s ", $2, $1}')
      [ "$msgs" = "1:4 " ] || { echo "$name: the access point's handshake messages to $sta: $msgs (want message 1 four times, nothing else)"; failed=1; }
      leave=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type_subtype == 0x0c && wlan.ra == $sta" -T fields \
        -e wlan.fixed.reason_code 2>/dev/null | sort -u)
      [ "$leave" = 0x0007 ] || { echo "$name: $sta was not deauthenticated with reason 7: ${leave:-none}"; failed=1; }
    done
  fi
done

# The access point's broadcasts (both drivers): the system's 20 frames to FF:FF:FF:FF:FF:FF go out under the
# network's group key (each decrypts from the passphrase) and the station takes all 20.
for apdriver in "" ostrel; do
  driver=$apdriver check host/scenarios/checks/softap-broadcast.toml 0 kx-softap-passphrase:kx-softap \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" "result ok"
done

# A broadcast that reaches two receivers is one frame taken once by each, not a duplicate: an open SoftAP's two
# stations (both drivers) and a peer access point's two adapters; the capture holds the three frames once.
for apdriver in "" ostrel; do
  driver=$apdriver check host/scenarios/checks/broadcast-two-stations.toml 0 - \
    "traffic OS -> air: 3 frames (300 bytes) sent, 3 received (300 bytes, 3 intact), 0 lost" \
    "(1 Mb/s, 132-byte frames to a group address, unacknowledged); 6 receptions by 2 receivers (6 intact)" \
    "nothing failed" "result ok"
done
check host/scenarios/checks/broadcast-two-adapters.toml 0 - \
  "traffic air -> OS: 3 frames (300 bytes) sent, 3 received (300 bytes, 3 intact), 0 lost" \
  "(54 Mb/s, 132-byte frames to a group address, unacknowledged); 6 receptions by 2 receivers (6 intact)" \
  "nothing failed" "result ok"
if have tshark; then
  for name in broadcast-two-stations broadcast-two-stations-ostrel broadcast-two-adapters; do
    n=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type == 2 && wlan.da == ff:ff:ff:ff:ff:ff && wlan.fc.retry == 0" \
      2>/dev/null | wc -l)
    [ "$n" = 3 ] || { echo "$name: the capture holds $n broadcast data frames, not 3"; failed=1; }
  done
fi

# Four WPA2 stations joining the SoftAP at the same moment (both drivers): each is connected, each takes the
# OS's frames under its own key, and a station's text reaches the OS and another station.
for apdriver in "" ostrel; do
  driver=$apdriver check host/scenarios/checks/softap-four-at-once.toml 0 kx-softap-passphrase:kx-softap \
    "station-connect s1 to \"kx-softap\" (line 46, at 1.000 s): connected" \
    "station-connect s4 to \"kx-softap\" (line 64, at 1.000 s): connected" \
    "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
    "station-send s3 to adapter (line 102, at 5.000 s): delivered" \
    "station-send s4 to s1 (line 109, at 5.100 s): delivered" "result ok"
done

# The device pulled while the SoftAP serves a station (both drivers): after the pull nothing of the adapter's
# address is on the air (the pulled chip beacons no more), and the halt is a surprise-removal halt.
for apdriver in "" ostrel; do
  driver=$apdriver check host/scenarios/checks/softap-pulled.toml 0 kx-softap-passphrase:kx-softap \
    "station-send phone to adapter (line 30, at 2.000 s): delivered" "halt: surprise removed" \
    "pool blocks still allocated: 0"
  name=softap-pulled${apdriver:+-$apdriver}
  if have tshark; then
    offset=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s.*/\1/p" "$out/$name.txt")
    pulled=$(awk -v o="${offset:-0}" 'BEGIN { print 3 + o }')
    late=$(tshark -r "$out/$name.pcap" -Y "wlan.ta == 02:4b:58:44:18:00 && frame.time_epoch >= $pulled" 2>/dev/null | wc -l)
    [ "$late" = 0 ] || { echo "$name: $late frames of the pulled adapter on the air after the pull"; failed=1; }
  fi
done

# A control pipe that answers nothing any more while the bulk pipes go on (both drivers): the device is given
# up after a run of time-outs, the disconnect at 26 s and the halt are answered at once (the run keeps its
# length, the halt takes no longer than an ordinary one) and nothing is left allocated. A device given up is
# gone as a pulled one is: pennoc answers the disconnect with a failure (as after a pull, test_scenario_removal),
# ostrel with success and the media disconnect.
check host/scenarios/checks/usb-control-wedged.toml 1 kx-home-passphrase:kx-home \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "26.000 s: disconnect: answered 0xc0000001 (failure)" "ran 28 s of virtual time" "pool blocks still allocated: 0"
driver=ostrel check host/scenarios/checks/usb-control-wedged.toml 0 kx-home-passphrase:kx-home \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "26.000 s: disconnect: OID_802_11_DISASSOCIATE answered 0x00000000 (success), media disconnect indicated" \
  "ran 28 s of virtual time" "pool blocks still allocated: 0" "result ok"
for name in usb-control-wedged usb-control-wedged-ostrel; do
  grep -q "past its stated" "$out/$name.txt" && { echo "$name: a step waited for the driver past the run's end"; failed=1; }
  took=$(grep -o "the halt took [0-9]* ms" "$out/$name.txt" | grep -o "[0-9]*")
  [ -n "$took" ] && [ "$took" -lt 1000 ] || { echo "$name: the halt took ${took:-?} ms"; failed=1; }
done

# A third station for a DLS link: a's utility asks for c while its link to b is up. The link to b ends first,
# its tear-down naming b; afterwards a and c talk direct and a and b through the access point, every frame once.
check host/scenarios/checks/dls-third-station.toml 0 skip \
  "traffic OS -> air: 42 frames (8200 bytes) sent, 42 received (8200 bytes, 42 intact), 0 lost" \
  "air: 10 data frames without DS bits from c to a" "result ok"
grep -q "without DS bits from b to a" "$out/dls-third-station.txt" &&
  { echo "dls-third-station: b still sends direct to a after a ended their link"; failed=1; }
if have aircheck && have tshark; then
  # The air checker's only findings are the DLS Responses tshark misreads (as in dls.toml).
  dls=$("$aircheck" "$out/dls-third-station.pcap" --quiet 2>&1)
  rsp=$(tshark -r "$out/dls-third-station.pcap" -Y "wlan.fixed.category_code == 2 && wlan.fixed.action_code == 1" \
    -T fields -e frame.number 2>/dev/null)
  ok=1
  [ "$(wc -l <<<"$rsp")" = 4 ] && grep -q "; 4 findings" <<<"$dls" || ok=0
  while read -r n; do grep -q "^FINDING frame $n: malformed" <<<"$dls" || ok=0; done <<<"$rsp"
  [ $ok = 1 ] || { echo "dls-third-station: the capture fails the air check:"; echo "$dls"; failed=1; }
fi
if have tshark; then
  named=$(tshark -r "$out/dls-third-station.pcap" -Y "wlan.fixed.category_code == 2 && wlan.fixed.action_code == 2 && wlan.ta == 02:4b:58:44:60:0a" \
    -T fields -e wlan.fixed.dst_mac_addr 2>/dev/null | sort -u)
  [ "$named" = 02:4b:58:44:60:0b ] || { echo "dls-third-station: a's tear-downs name ${named:-nobody}, not b"; failed=1; }
fi

# A third TDLS station: a, b and c each set up a link to another, so that each holds two at once, and all six
# directions go direct. (TPK-protected frames do not decrypt in tshark: no air check, as in tdls-resetup.)
check host/scenarios/checks/tdls-third-station.toml 0 skip \
  "traffic OS -> air: 66 frames (12600 bytes) sent, 66 received (12600 bytes, 66 intact), 0 lost" \
  "air: 11 data frames without DS bits from b to a" "air: 12 data frames without DS bits from b to c" \
  "air: 12 data frames without DS bits from c to a" "air: 11 data frames without DS bits from c to b" \
  "air: 12 data frames without DS bits from a to b" "air: 11 data frames without DS bits from a to c" "result ok"

# The Wi-Fi Direct group removed while a second device enrolls: its owner (the responder that became owner) is
# pulled in the middle of the WPS exchange. The owner halts as surprise removed, its chip is off the air from
# the pull on, the device gets no credential, the first client finds no network to send on, nothing is left
# allocated, and every protected frame of the run decrypts with the credential the client's utility received.
check host/scenarios/checks/p2p-owner-pulled.toml 1 keylog \
  "48.450 s: owner: remove: the device is pulled, the driver told (surprise removal)" \
  "failed: c2: wps: no credential by the end of the run: last status 3 (associating)" \
  "failed: asker: send to owner: no network to send on" "owner: halt: surprise removed" \
  "pool blocks still allocated: 0"
if have tshark; then
  offset=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s.*/\1/p" "$out/p2p-owner-pulled.txt")
  pulled=$(awk -v o="${offset:-0}" 'BEGIN { print 48.51 + o }')
  late=$(tshark -r "$out/p2p-owner-pulled.pcap" -Y "wlan.ta == 02:4b:58:44:71:01 && frame.time_epoch >= $pulled" 2>/dev/null | wc -l)
  [ "$late" = 0 ] || { echo "p2p-owner-pulled: $late frames of the pulled owner on the air after the pull"; failed=1; }
fi

# The trace at its highest level holds none of the networks' secrets (both drivers where the feature runs under
# ostrel): no passphrase, PIN or PIN half as text, no byte run of a PMK, KCK, KEK, TK, GTK or IGTK that tshark
# derives from the capture with the passphrases (and those the OS side's key log names), in any way a trace
# prints bytes (scripts/test_trace_secrets.py proves the search on traces of its own). (No tshark: not checked.)
secrets() {
  async "$(basename "$1" .toml)-trace${2:+-$2}" secrets_run "$@"
}
secrets_run() {
  local file=$1 drv=$2; shift 2
  local name; name=$(basename "$file" .toml)-trace${drv:+-$drv}
  "$wlansim" ${drv:+--driver "$drv"} --scenario "$file" --trace 5 --pcap "$out/$name.pcap" --keylog "$out/$name.keys" \
    >"$out/$name.txt" 2>&1
  local args=("$@")
  if [ -s "$out/$name.keys" ]; then
    while read -r kind key; do [ "$kind" = wpa-pwd ] && args+=(--psk "$key"); done < <(sort -u "$out/$name.keys")
  fi
  if python3 scripts/trace_secrets.py "$out/$name.txt" "$out/$name.pcap" "${args[@]}" >"$out/$name.sec" 2>&1; then
    echo "$name: ok ($(tail -1 "$out/$name.sec"))"
  else
    echo "$name: secrets in the trace, or nothing to check:"; sed 's/^/    /' "$out/$name.sec"; failed=1
  fi
  rm -f "$out/$name.txt"
}
python3 scripts/test_trace_secrets.py >"$out/trace-secrets-test.txt" 2>&1 ||
  { echo "test_trace_secrets: the secrets search is wrong:"; cat "$out/trace-secrets-test.txt"; failed=1; }
if have tshark; then
  for sdriver in "" ostrel; do
    secrets host/scenarios/checks/softap-handshake-halves.toml "$sdriver" --psk kx-softap-passphrase:kx-softap \
      --psk not-the-softap-passphrase:kx-softap
    secrets host/scenarios/wpa2-pmf.toml "$sdriver" --psk kx-pmf-passphrase:kx-pmf
    secrets host/scenarios/wpa-psk.toml "$sdriver" --psk kx-wpa-passphrase:kx-wpa
    secrets host/scenarios/wep.toml "$sdriver" --key 0102030405060708090a0b0c0d
  done
  secrets host/scenarios/checks/wps-pin-two-enrollees.toml "" --pin 49226874
  secrets host/scenarios/wps.toml "" --pin 49226874
  secrets host/scenarios/p2p.toml ""
  secrets host/scenarios/tdls.toml "" --psk kx-direct-passphrase:kx-direct
fi

# The control pipe never answering in time from the connect on: the connect fails cleanly and says so, the run
# keeps its length, the halt is as quick as an ordinary one and nothing is left allocated (both drivers).
check host/scenarios/checks/connect-control-slow.toml 1 - \
  "connect to \"kx-home\" (line 26, asked at 0.500 s): no association completion, connection completed 0x00000006 (candidate list exhausted)" \
  "18.000 s: disconnect: the link was not up: no association completed; no request sent" \
  "ran 20 s of virtual time" "pool blocks still allocated: 0"
driver=ostrel check host/scenarios/checks/connect-control-slow.toml 1 - \
  "connect to \"kx-home\" (line 26, asked at 0.500 s): no media connect within 10.000 s" \
  "ran 20 s of virtual time" "pool blocks still allocated: 0"
for name in connect-control-slow connect-control-slow-ostrel; do
  grep -q "past its stated" "$out/$name.txt" && { echo "$name: a step waited for the driver past the run's end"; failed=1; }
  took=$(grep -o "the halt took [0-9]* ms" "$out/$name.txt" | grep -o "[0-9]*")
  [ -n "$took" ] && [ "$took" -lt 1000 ] || { echo "$name: the halt took ${took:-?} ms"; failed=1; }
done

# A replayed TKIP frame is refused by both drivers: every frame of the access point reaches the OS once, none
# twice, and the adapter's own frames still arrive. (The replay itself is a reused sequence counter on the air:
# the air check is the count of decrypted frames, each sender's counters going up but for the replay.)
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/replay-tkip.toml 0 skip \
    "forged as home 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: again a protected data frame" \
    "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received (1000 bytes, 10 intact), 0 lost" \
    "traffic air -> OS: 25 frames (7000 bytes) sent, 25 received (7000 bytes, 25 intact), 0 lost" "result ok"
  if have aircheck; then
    name=replay-tkip-$d
    "$aircheck" "$out/$name.pcap" --psk kx-home-passphrase:kx-home --strict >"$out/$name.air" 2>&1
    findings=$(grep -c "^FINDING" "$out/$name.air")
    if [ "$findings" != 1 ] || ! grep -q "^FINDING.* 02:4b:58:a0:00:01 to 02:4b:58:44:18:00 key 0 tkip" "$out/$name.air" ||
      ! grep -qE '\(([0-9]+) protected, 0 in the clear, \1 decrypted\)' "$out/$name.air"; then
      echo "$name: the air holds more than the one replayed frame:"; cat "$out/$name.air"; failed=1
    fi
  fi
done

# The adapter's access point holds the frames of a dozing station that left the air: none goes out, every
# send is completed with a failure, nothing is left allocated at the halt (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/softap-doze-leave.toml 1 kx-doze-passphrase:kx-doze \
    "traffic OS -> air: 20 frames (2400 bytes) sent, 0 received (0 bytes, 0 intact), 0 lost; 20 sends completed with a failure" \
    "sends: 20 handed to the driver, 20 completed, 0 never completed" "pool blocks still allocated: 0"
done
if have tshark; then
  for name in softap-doze-leave-pennoc softap-doze-leave-ostrel; do
    late=$(frames_from "$name" 1.6 "wlan.fc.type == 2 && wlan.da == 02:4b:58:c0:00:01")
    [ "$late" = 0 ] || { echo "$name: $late data frames to the station after it left"; failed=1; }
  done
fi

# An open TDLS link ended by its peer's teardown through the access point (b leaves): a takes it, so its next
# frame to b goes through the access point (To DS) and a new setup follows it; every frame arrives. (The other
# side, a teardown naming the link from a third station, is refused: tests/host/test_tdls_peer.cpp.) The new
# link's sequence numbers start afresh, as in tdls-resetup: no strict air check.
# Each send's line names the path its frames took as the air shows it: the first direct, the second through the
# access point until the new link is up.
check host/scenarios/checks/tdls-open-teardown.toml 0 skip \
  "traffic OS -> air: 22 frames (4200 bytes) sent, 22 received (4200 bytes, 22 intact), 0 lost" \
  "send at 6.000 s (a to b, line 46): its frames went direct (no distribution-system bits)" \
  "send at 11.000 s (a to b, line 66): its frames went partly through the access point (To DS), partly direct" \
  "result ok"
if have tshark; then
  offset=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s.*/\1/p" "$out/tdls-open-teardown.txt")
  left=$(awk -v o="${offset:-0}" 'BEGIN { print 8.0 + o }')
  tdls=$(tshark -r "$out/tdls-open-teardown.pcap" -Y "llc.type == 0x890d && wlan.fc.ds == 1" \
    -T fields -e frame.time_epoch -e wlan.sa -e wlan.fixed.action_code 2>/dev/null)
  grep -qE "02:4b:58:44:50:0b[[:space:]]+3$" <<<"$tdls" || { echo "tdls-open-teardown: b sent no teardown"; failed=1; }
  first=$(tshark -r "$out/tdls-open-teardown.pcap" -Y "llc.type == 0x88b5 && wlan.sa == 02:4b:58:44:50:0a && \
    wlan.da == 02:4b:58:44:50:0b && wlan.fc.ds != 2 && frame.time_epoch > $left" -T fields -e wlan.fc.ds 2>/dev/null | head -1)
  [ "$first" = 0x01 ] || { echo "tdls-open-teardown: a's first frame to b after the teardown went ${first:-nowhere}"; failed=1; }
  setups=$(awk -v t="$left" '$1 > t && $2 == "02:4b:58:44:50:0a" && $3 == 0' <<<"$tdls" | wc -l)
  [ "$setups" -ge 1 ] || { echo "tdls-open-teardown: no new setup request from a"; failed=1; }
fi

# Steps beside the run among several adapters. a scans while b's connect completes and b sends: b's outcome and
# send lines come at their times, before a's table of networks, and a's own disconnect asked during the scan runs
# when it ended and says so; on the air b's data frames go out while a's probe requests still do.
check host/scenarios/checks/scan-beside-connect-two.toml 0 kx-home-passphrase:kx-home \
  "1.487 s: b: connect to \"kx-home\" (line 36, asked at 1.000 s): association completed" \
  "1.500 s: b: send: 10 frames of 100 bytes at 20 per second" \
  "2.080 s: a: scan (asked at 0.800 s): OID_DOT11_SCAN_REQUEST answered 0x00000000 (success), confirmed" \
  "2.080 s: a: disconnect (line 52) asked for 1.600 s runs now" \
  "traffic OS -> air: 10 frames (1000 bytes) sent, 10 received" \
  "result ok"
# before FILE FIRST SECOND: in the report FILE.txt the first line holding FIRST comes before the first holding SECOND.
before() {
  local a b
  a=$(grep -nF -- "$2" "$out/$1.txt" | head -1 | cut -d: -f1)
  b=$(grep -nF -- "$3" "$out/$1.txt" | head -1 | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || { echo "$1: \"$2\" is not said before \"$3\""; failed=1; }
}
before scan-beside-connect-two 'b: connect to "kx-home" (line 36' "a: scan (asked at"
before scan-beside-connect-two "b: send: 10 frames" "a: scan (asked at"
before scan-beside-connect-two "a: scan (asked at" "a: disconnect (line 52) asked for"
if have tshark; then
  lastProbe=$(tshark -r "$out/scan-beside-connect-two.pcap" -Y "wlan.fc.type_subtype == 4 && wlan.ta == 02:4b:58:44:18:00" \
    -T fields -e frame.time_relative 2>/dev/null | tail -1)
  firstData=$(tshark -r "$out/scan-beside-connect-two.pcap" -o wlan.enable_decryption:TRUE \
    -o 'uat:80211_keys:"wpa-pwd","kx-home-passphrase:kx-home"' \
    -Y "wlan.fc.type == 2 && wlan.ta == 02:4b:58:44:19:01 && data && !eapol" -T fields -e frame.time_relative 2>/dev/null | head -1)
  awk -v p="${lastProbe:-0}" -v d="${firstData:-99}" 'BEGIN { exit !(d < p) }' ||
    { echo "scan-beside-connect-two: b's data ($firstData s) not on the air during a's probe requests (last $lastProbe s)"; failed=1; }
fi

check host/scenarios/checks/scan-beside-connect-ostrel.toml 0 kx-home-passphrase:kx-home \
  "1.500 s: b: send: 10 frames of 100 bytes at 20 per second" \
  "2.300 s: a: scan (asked at 0.800 s): OID_802_11_BSSID_LIST_SCAN answered 0x00000000 (success); after 1.5 s" \
  "2.300 s: a: disconnect (line 52) asked for 1.600 s runs now" \
  "result ok"
before scan-beside-connect-ostrel 'b: connect to "kx-home" (line 36' "a: scan (asked at"
before scan-beside-connect-ostrel "b: send: 10 frames" "a: scan (asked at"

# a connects with its WPS credential while b sends: a's request line comes before what its stack is told, and b's
# send runs at its time between a's request and a's outcome; on the air b's data goes out between a's association
# request and a's handshake.
# (Its capture holds two networks' traffic: the air check below takes both passphrases.)
check host/scenarios/checks/wps-credential-beside-two.toml 0 skip \
  "11.264 s: a: connect (WPS credential) to \"kx-wps-pbc\" (wpa2-psk): OID_DOT11_CONNECT_REQUEST answered" \
  "11.280 s: b: send: 10 frames of 100 bytes at 20 per second" \
  "a: connect (WPS credential) to \"kx-wps-pbc\" (line 36, asked at 11.264 s): association completed" \
  "result ok"
before wps-credential-beside-two "a: connect (WPS credential) to \"kx-wps-pbc\" (wpa2-psk)" "11.280 s: b: send:"
before wps-credential-beside-two "11.280 s: b: send:" "a: the OS is told: association with 02:4b:58:a0:00:02"
before wps-credential-beside-two "a: the OS is told: association with 02:4b:58:a0:00:02" "(line 36, asked at 11.264 s)"
if have aircheck; then
  "$aircheck" "$out/wps-credential-beside-two.pcap" --psk kx-home-passphrase:kx-home --psk kx-pbc-passphrase:kx-wps-pbc \
    --strict --quiet >"$out/wps-credential-beside-two.air" 2>&1 ||
    { echo "wps-credential-beside-two: the capture fails the air check:"; cat "$out/wps-credential-beside-two.air"; failed=1; }
fi
grep -q "b: send (line .*runs now" "$out/wps-credential-beside-two.txt" &&
  { echo "wps-credential-beside-two: b's send was held back by a's credential connect"; failed=1; }
if have tshark; then
  assoc=$(tshark -r "$out/wps-credential-beside-two.pcap" \
    -Y "wlan.fc.type_subtype == 0 && wlan.ta == 02:4b:58:44:18:00 && wlan.ssid == \"kx-wps-pbc\"" \
    -T fields -e frame.time_relative 2>/dev/null | tail -1)
  msg4=$(tshark -r "$out/wps-credential-beside-two.pcap" -Y "eapol && wlan.ta == 02:4b:58:44:18:00" \
    -T fields -e frame.time_relative 2>/dev/null | tail -1)
  during=$(tshark -r "$out/wps-credential-beside-two.pcap" -o wlan.enable_decryption:TRUE \
    -o 'uat:80211_keys:"wpa-pwd","kx-home-passphrase:kx-home"' \
    -Y "wlan.fc.type == 2 && wlan.ta == 02:4b:58:44:19:01 && data && !eapol" -T fields -e frame.time_relative 2>/dev/null |
    awk -v a="${assoc:-99}" -v m="${msg4:-0}" '$1 > a && $1 < m { n++ } END { print n + 0 }')
  [ "$during" -ge 1 ] ||
    { echo "wps-credential-beside-two: none of b's data between a's association request ($assoc s) and its handshake ($msg4 s)"; failed=1; }
fi

# Faults found by scripts/random_scenarios.py, one check each.
# A group rekey as the run ends, two adapters: the group message 1 each adapter indicates while the other halts
# goes back to it before its own halt, so that each halt takes its ordinary time and leaves nothing allocated.
check host/scenarios/checks/rekey-at-end-two.toml 0 kx-home-passphrase:kx-home \
  "a: halt's bulk-out transfers: 1 answered by the device, 0 cancelled (the halt took 571 ms)" \
  "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
  "pool blocks still allocated: 0" "result ok"
# A TDLS link under 802.11w: the chip seals the direct link's frames under the link's key (the driver protects
# only those to the access point), so every frame over the link arrives and every protected frame decrypts.
check host/scenarios/checks/tdls-pmf.toml 0 kx-direct-passphrase:kx-direct \
  "air: 12 data frames without DS bits from a to b" \
  "traffic OS -> air: 12 frames (1200 bytes) sent, 12 received (1200 bytes, 12 intact), 0 lost" "result ok"

# Round-three attacks on the halves no test scripted (both drivers each).
# The adapter's access point against stations lying in their security element: "tkip" (its association asks
# TKIP) is disassociated at once with reason 19 and never associated; "other" (message 2 names another element
# than its association) gets message 1 four times and no message 3, then is given up (reason 7); a plaintext frame
# forged as "other" before its keys never reaches the OS; "phone" is unharmed.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/softap-element-lie.toml 1 skip \
    "station tkip: its connect did not complete (its last event: disassociated, reason 19)" \
    "station other: its connect did not complete (its last event: deauthenticated, reason 7)" \
    "station-connect phone to \"kx-softap\" (line 58, at 1.200 s): connected" \
    "station-send phone to adapter (line 72, at 8.500 s): delivered" \
    "forged as other 02:4b:58:c0:00:02 to adapter 02:4b:58:44:18:00: a plaintext data frame" \
    "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost"
  name=softap-element-lie-$d
  # The air check's one finding is the forged plaintext frame.
  if have aircheck; then
    "$aircheck" "$out/$name.pcap" --psk kx-softap-passphrase:kx-softap --strict >"$out/$name.air" 2>&1
    if [ "$(grep -c "^FINDING" "$out/$name.air")" != 1 ] ||
      ! grep -q "^FINDING 1 data frames in the clear.* from 02:4b:58:c0:00:02)" "$out/$name.air"; then
      echo "$name: the air holds more than the forged plaintext frame:"; cat "$out/$name.air"; failed=1
    fi
  fi
  if have tshark; then
    leave=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type_subtype == 10 && wlan.ta == 02:4b:58:44:18:00" \
      -T fields -e wlan.ra -e wlan.fixed.reason_code 2>/dev/null | head -1)
    [[ "$leave" =~ ^02:4b:58:c0:00:01[[:space:]]+0x0*13$ ]] ||
      { echo "$name: the first disassociation is not reason 19 to tkip: $leave"; failed=1; }
    admitted=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type_subtype == 1 && wlan.ra == 02:4b:58:c0:00:01" 2>/dev/null | wc -l)
    [ "$admitted" = 0 ] || { echo "$name: tkip got $admitted association responses"; failed=1; }
    msgs=$(tshark -r "$out/$name.pcap" -Y "eapol && wlan.ra == 02:4b:58:c0:00:02" -T fields \
      -e wlan_rsna_eapol.keydes.msgnr 2>/dev/null | sort | uniq -c | awk '{ printf "%s:%s ", $2, $1 }')
    [ "$msgs" = "1:4 " ] || { echo "$name: to other went EAPOL messages (number:count) $msgs, not message 1 four times"; failed=1; }
  fi
done

# Downgrades by networks of the same name: a WPA2 (CCMP) profile is never joined to an access point that
# offers TKIP only, neither at the connect nor as the roam after its access point left. On the air: no
# authentication or association request goes to the TKIP access point (02:4b:58:a0:00:01 alone, 02:4b:58:a0:00:02
# in the roam).
for d in pennoc ostrel; do
  if [ $d = pennoc ]; then
    driver=$d check host/scenarios/checks/downgrade-tkip-only.toml 1 skip \
      "failed: connect to \"kx-home\" (line 18, asked at 1.000 s): the connection failed: 0x00000006 (candidate list exhausted)"
    driver=$d check host/scenarios/checks/downgrade-roam.toml 1 kx-roam-passphrase:kx-roam \
      "6.989 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000002 (unreachable)" \
      "failed: traffic OS -> air: of 20 frames 20 not sent (no connection)"
  else
    driver=$d check host/scenarios/checks/downgrade-tkip-only.toml 1 skip \
      "failed: connect to \"kx-home\" (line 18, asked at 1.000 s): no media connect within 7.000 s of the SSID request"
    driver=$d check host/scenarios/checks/downgrade-roam.toml 1 kx-roam-passphrase:kx-roam \
      "6.999 s: the OS's supplicant: media disconnect: the keys are gone" \
      "failed: traffic OS -> air: of 20 frames 20 not sent (no connection)"
  fi
  if have tshark; then
    for pair in "downgrade-tkip-only 02:4b:58:a0:00:01" "downgrade-roam 02:4b:58:a0:00:02"; do
      set -- $pair
      asked=$(tshark -r "$out/$1-$d.pcap" -Y "wlan.ta == 02:4b:58:44:18:00 && wlan.ra == $2 && \
        (wlan.fc.type_subtype == 0 || wlan.fc.type_subtype == 2 || wlan.fc.type_subtype == 11)" 2>/dev/null | wc -l)
      [ "$asked" = 0 ] || { echo "$1-$d: $asked authentication or association requests to the TKIP access point"; failed=1; }
    done
  fi
done

# The access point leaves the air in the middle of the four-way handshake: the keys are never set and the
# failure names the link's loss, not a deauthentication nobody heard.
driver=pennoc check host/scenarios/checks/gone-mid-handshake.toml 1 skip \
  "failed: connect to \"kx-home\" (line 19, asked at 1.000 s): keys not set: the link ended before the handshake was done (0x00000002 (unreachable))"
driver=ostrel check host/scenarios/checks/gone-mid-handshake.toml 1 skip \
  "failed: connect to \"kx-home\" (line 19, asked at 1.000 s): media disconnect before the handshakes finished"
for d in pennoc ostrel; do
  grep -q "deauthenticated the adapter" "$out/gone-mid-handshake-$d.txt" &&
    { echo "gone-mid-handshake-$d: the report names a deauthentication that was never on the air"; failed=1; }
done


# answers_only_2_and_4 NAME: the adapter's only EAPOL frames in NAME's capture are its messages 2 and 4 to the
# access point 02:4b:58:a0:00:01 (with tshark at hand).
answers_only_2_and_4() {
  have tshark || return 0
  local answers
  answers=$(tshark -r "$out/$1.pcap" -Y "eapol && wlan.ta == 02:4b:58:44:18:00" -T fields \
    -e wlan.ra -e wlan_rsna_eapol.keydes.msgnr 2>/dev/null | tr -s '[:space:]' ' ')
  [ "$answers" = "02:4b:58:a0:00:01 2 02:4b:58:a0:00:01 4 " ] ||
    { echo "$1: the adapter's EAPOL frames are not its messages 2 and 4 alone: $answers"; failed=1; }
}

# EAPOL-Key frames from a sender that is not the adapter's access point (message 1, a message 3 whose key data
# length runs past the frame) and a lying message 3 claiming the access point's address: none is answered on the
# air (the adapter's only EAPOL frames are its messages 2 and 4 to its access point), and the link and its
# traffic stay whole (both drivers). The forged frames are in the clear: no strict air check.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/forged-eapol.toml 0 skip \
    "forged as itself to adapter 02:4b:58:44:18:00: an EAPOL-Key message 1 of a four-way handshake" \
    "forged as home 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: an EAPOL-Key message 3 whose key data length says 255 bytes where 8 follow" \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "traffic air -> OS: 40 frames (12000 bytes) sent, 40 received (12000 bytes, 40 intact), 0 lost" "result ok"
  answers_only_2_and_4 forged-eapol-$d
done

# The same message 1 in the clear in the access point's own name after the handshake: the OS's supplicant never
# sees it (its timeline says nothing of it after the connect), and the adapter's only EAPOL frames in the
# clear stay its messages 2 and 4 (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/forged-eapol-after-key.toml 0 skip \
    "forged as home 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: an EAPOL-Key message 1 of a four-way handshake" \
    "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
    "traffic air -> OS: 20 frames (6000 bytes) sent, 20 received (6000 bytes, 20 intact), 0 lost" "result ok"
  ! grep -E "^  [3-9]\.[0-9]+ s: the OS's supplicant: answered" "$out/forged-eapol-after-key-$d.txt" ||
    { echo "forged-eapol-after-key-$d: the OS's supplicant answered the forged message 1"; failed=1; }
  answers_only_2_and_4 forged-eapol-after-key-$d
done

# 802.1X in the clear from a stranger after the handshake: neither To DS nor From DS, inside the BSS, and with
# direct links on (no BSS check for data) from another BSS too. The OS's supplicant answers none of them (its
# timeline says nothing of a 4-way handshake after the connect), the access point's own rekey after them is
# answered, and the adapter's only EAPOL frames in the clear stay its messages 2 and 4 (pennoc, ostrel and the
# 32-bit ostrel).
for d in pennoc ostrel ${wlansim32:+ostrel32}; do
  bits=""
  [ "$d" = ostrel32 ] && { d=ostrel; bits=32; }
  for f in forged-eapol-in-bss forged-eapol-direct-links; do
    driver=$d bits=$bits check host/scenarios/checks/$f.toml 0 skip \
      "forged as itself to adapter 02:4b:58:44:18:00: an EAPOL-Key message 1 of a four-way handshake, neither To DS nor From DS, BSSID 02:4b:58:a0:00:01" \
      "answered the group handshake's message 1 (group key 2)" \
      "traffic OS -> air: 10 frames (2000 bytes) sent, 10 received (2000 bytes, 10 intact), 0 lost" \
      "traffic air -> OS: 20 frames (6000 bytes) sent, 20 received (6000 bytes, 20 intact), 0 lost" "result ok"
    name=$f-$d${bits:+-$bits}
    ! grep -E "^  [3-9]\.[0-9]+ s: the OS's supplicant: answered the 4-way" "$out/$name.txt" ||
      { echo "$name: the OS's supplicant answered a forged message 1"; failed=1; }
    answers_only_2_and_4 "$name"
  done
done
bits=""

# A recorded frame of the access point played again with a QoS Control field put in: under TKIP (Michael covers
# the priority, not the field) it counts in TID 0's replay counter and is refused, as is the plain replay after
# it; under CCMP (the field is in the AAD) no such copy opens and no Michael failure is told. Two TKIP frames
# whose Michael check fails (a TID put in, new in its counter): pennoc's OS is told of each; ostrel's NDIS 5.1
# stack learns of each from the media-specific authentication request, reports it to the access point, which
# takes the report (its MIC verified), and the second within 60 s starts the countermeasures on both sides (the
# connect after it is not asked: the run's one failure). The captures hold the forged copies: no air check.
for d in pennoc ostrel ${wlansim32:+ostrel32}; do
  bits=""
  [ "$d" = ostrel32 ] && { d=ostrel; bits=32; }
  driver=$d bits=$bits check host/scenarios/checks/forged-tkip-qos.toml 0 skip \
    "heard with no QoS Control, sent with QoS Control TID 0" \
    "traffic air -> OS: 20 frames (6000 bytes) sent, 20 received (6000 bytes, 20 intact), 0 lost" "result ok"
  driver=$d bits=$bits check host/scenarios/checks/forged-ccmp-qos-swap.toml 0 skip \
    "heard with no QoS Control, sent with QoS Control TID 3" \
    "traffic air -> OS: 20 frames (6000 bytes) sent, 20 received (6000 bytes, 20 intact), 0 lost" "result ok"
  ! grep -q "MIC failure" "$out/forged-ccmp-qos-swap-$d${bits:+-$bits}.txt" ||
    { echo "forged-ccmp-qos-swap-$d${bits:+-$bits}: a Michael failure was told under CCMP"; failed=1; }
done
bits=""
driver=pennoc check host/scenarios/checks/tkip-group-michael.toml 1 skip \
  "3.503 s: the OS is told: TKIP MIC failure from 02:4b:58:a0:00:01 (key 1)"
driver=pennoc check host/scenarios/checks/tkip-michael-failure.toml 0 skip \
  "3.003 s: the OS is told: TKIP MIC failure from 02:4b:58:a0:00:01 (key 0)" \
  "3.503 s: the OS is told: TKIP MIC failure from 02:4b:58:a0:00:01 (key 0)" "result ok"
for bits in "" ${wlansim32:+32}; do
  driver=ostrel bits=$bits check host/scenarios/checks/tkip-michael-failure.toml 1 skip \
    "3.003 s: the OS's supplicant: Michael failure (pairwise key) from 02:4b:58:a0:00:01: reported to the access point (EAPOL-Key request, Error bit)" \
    "3.503 s: the OS's supplicant: Michael failure (pairwise key) from 02:4b:58:a0:00:01: reported to the access point (EAPOL-Key request, Error bit)" \
    "the OS's supplicant: countermeasures: a second Michael failure within 60 s: disassociated (OID_802_11_DISASSOCIATE answered 0x00000000), no connection for 60 s" \
    "access point home: countermeasures: a second Michael failure within 60 s, every station deauthenticated (reason 14)" \
    "FAILED: connect to \"kx-wpa\" (line 57, asked at 5.000 s): not asked: the Michael failure countermeasures hold" \
    "traffic air -> OS: 10 frames (3000 bytes) sent, 10 received (3000 bytes, 10 intact), 0 lost"
  # A Michael failure under the group key: reported as a group error (the fade's lost group frame fails the run).
  driver=ostrel bits=$bits check host/scenarios/checks/tkip-group-michael.toml 1 skip \
    "3.503 s: the OS's supplicant: Michael failure (group key) from 02:4b:58:a0:00:01: reported to the access point (EAPOL-Key request, Error bit)" \
    "access point home: michael failure report (group key) 02:4b:58:44:18:00"
  name=tkip-michael-failure-ostrel${bits:+-$bits}
  [ "$(grep -c "access point home: michael failure report (pairwise key) 02:4b:58:44:18:00" "$out/$name.txt")" = 2 ] ||
    { echo "$name: the access point did not take both Michael failure reports"; failed=1; }
done
bits=""


# Beacon loss while the station dozes (power save from the registry): the station wakes on the firmware's
# beacon-loss report and roams within about 3 s of the access point's going, as an awake one does, and its
# later send arrives whole (both drivers). On the air: the adapter dozed (a frame with the power-management
# bit) before the access point left.
driver=pennoc check host/scenarios/checks/doze-beacon-loss.toml 0 kx-roam-passphrase:kx-roam \
  "8.989 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000002 (unreachable)" \
  "the OS is told: roaming completed: 0x00000000 (success)" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" "result ok"
driver=ostrel check host/scenarios/checks/doze-beacon-loss.toml 0 kx-roam-passphrase:kx-roam \
  "8.999 s: the OS's supplicant: media disconnect: the keys are gone" \
  "the OS's supplicant: follows the media connect to 02:4b:58:a0:00:02" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" "result ok"
if have tshark; then
  for d in pennoc ostrel; do
    offset=$(sed -n "s/.*the report's 0 s is \([0-9.]*\) s.*/\1/p" "$out/doze-beacon-loss-$d.txt")
    gone=$(awk -v o="${offset:-0}" 'BEGIN { print 6.0 + o }')
    dozed=$(tshark -r "$out/doze-beacon-loss-$d.pcap" -Y "wlan.ta == 02:4b:58:44:18:00 && wlan.fc.pwrmgt == 1 && \
      frame.time_relative < $gone" 2>/dev/null | wc -l)
    [ "$dozed" -ge 1 ] || { echo "doze-beacon-loss-$d: the adapter never dozed before its access point left"; failed=1; }
  done
fi

# A chip that lies about its bulk-in lengths (byte counts of 0, past the transfer, cutting the frame's header, a
# copy of a unit running past the aggregate; two buffers each): the driver drops exactly the six frames whose
# units lie, never delivers the aggregate's lying copy (nothing arrives twice: the run would list it), and every
# frame after the lies arrives intact, at a station (both drivers) and at the adapter's access point (pennoc: the
# NDIS 5.1 side has no peer-send). The lost frames fail the run, as lost frames do.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/rx-lying-lengths.toml 1 kx-home-passphrase:kx-home \
    "chip: 8 bulk-in buffers sent with a lying length" \
    "failed: ap-send at 2.500 s (home to adapter): 34 of its 40 frames arrived whole: 6 did not arrive" \
    "traffic air -> OS: 54 of 60 frames intact; 2 failed (the lines above)" \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "pool blocks still allocated: 0"
done
check host/scenarios/checks/softap-rx-lying-lengths.toml 1 kx-softap-passphrase:kx-softap \
  "chip: 8 bulk-in buffers sent with a lying length" \
  "failed: peer-send at 2.500 s (phone to adapter): 34 of its 40 frames arrived whole: 6 did not arrive" \
  "traffic air -> OS: 54 of 60 frames intact; 2 failed (the lines above)" \
  "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
  "pool blocks still allocated: 0"

# Group key messages and a replayed message 3 at a station joining a WPA2-PSK network: a group message 1 claiming
# the access point's address 0.2 ms after its four-way message 1 (before the pairwise handshake), a group message
# 1 from the attacker itself once the link is up, and the access point's message 3 played again. The handshake
# answers the first message 1 (the access point sends no retry: one message 1 of its own with key information
# 0x008a on the air), the adapter's only EAPOL frames are its messages 2 and 4, no key is installed again (the
# strict air check finds no packet number reused) and the traffic arrives whole (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/forged-group-key.toml 0 kx-home-passphrase:kx-home \
    "attacker mallory: sent a group message 1 as 02:4b:58:a0:00:01 to 02:4b:58:44:18:00 in the middle of their four-way handshake" \
    "forged as itself to adapter 02:4b:58:44:18:00: an EAPOL-Key message 1 of a group key handshake" \
    "forged as home 02:4b:58:a0:00:01 to adapter 02:4b:58:44:18:00: the message 3 of a four-way handshake heard before" \
    "traffic OS -> air: 40 frames (8000 bytes) sent, 40 received (8000 bytes, 40 intact), 0 lost" \
    "traffic air -> OS: 40 frames (12000 bytes) sent, 40 received (12000 bytes, 40 intact), 0 lost" "result ok"
  answers_only_2_and_4 forged-group-key-$d
  if have tshark; then
    firsts=$(tshark -r "$out/forged-group-key-$d.pcap" -Y "eapol && wlan.ta == 02:4b:58:a0:00:01 && \
      wlan_rsna_eapol.keydes.key_info == 0x008a" 2>/dev/null | wc -l)
    [ "$firsts" = 1 ] || { echo "forged-group-key-$d: the access point sent message 1 $firsts times"; failed=1; }
  fi
done

# Bulk-out transfers never answered on the four data pipes: each send completes once, nothing leaks, the hang
# check's reset at 12 s restarts the pipes (the second send's frames behind the third wedged transfer go), the
# halt ends the open transfers (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/bulk-out-unanswered.toml 1 kx-home-passphrase:kx-home \
    "sends: 32 handed to the driver, 32 completed, 0 never completed, 0 stray completions" \
    "hang checks: 2, hangs reported 1, resets 1" \
    "1 did not arrive (frame 1 sent at 12.000 s)" \
    "cancelled (the halt took" "pool blocks still allocated: 0"
done

# A data endpoint that takes two transfers and never answers them, the OS sending at a steady rate with nothing
# queued: the hang check finds the transfers unanswered far longer than any answer takes, the reset cancels them
# and the frames behind them go out; the report names the two frames lost, and says from the chip's record that
# no pipe was reset: the host ended the two held transfers at the OS's reset and the pipe took more after them
# (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/bulk-out-stalled-steady.toml 1 kx-home-passphrase:kx-home \
    "traffic OS -> air: 40 frames (8000 bytes) sent, 38 received (7600 bytes, 38 intact), 2 lost" \
    "2 did not arrive (frame 1 sent at 3.500 s, frame 2 sent at 4.000 s)" \
    "hang checks: 4, hangs reported 1, resets 1" \
    "usb faults (the emulated chip's records): 2 transfers hit" \
    "  3.500 s: bulk-out of 268 bytes on endpoint 0x05: never answered, ended by the host at 12.000 s, its bytes never sent again" \
    "  after the first fault: 1 hang reported to the OS and 1 reset asked by it; the chip saw 0 chip resets, 0 pipe resets, 0 port cycles" \
    "  endpoint 0x05: 2 held transfers ended by the host at 12.000 s (the OS's reset); 23 transfers on it after that" \
    "sends: 42 handed to the driver, 42 completed, 0 never completed, 0 stray completions" \
    "pool blocks still allocated: 0"
done

# One data transfer the device fails while 400 frames go: it goes again (and so would the one called back behind
# it), so every frame reaches the air once and no send completes as sent without its frame (both drivers).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/bulk-out-error-once.toml 0 kx-home-passphrase:kx-home \
    "traffic OS -> air: 400 frames (80000 bytes) sent, 400 received (80000 bytes, 400 intact), 0 lost" \
    "usb faults (the emulated chip's records): 1 transfer hit" \
    "  3.000 s: bulk-out of 268 bytes on endpoint 0x05: answered with an error, its bytes sent again at 3.000 s" \
    "  after the first fault: 0 hangs reported to the OS and 0 resets asked by it; the chip saw 0 chip resets, 0 pipe resets, 0 port cycles" \
    "sends: 402 handed to the driver, 402 completed, 0 never completed, 0 stray completions" \
    "pool blocks still allocated: 0" "result ok"
done

# A WPA (TKIP) access point sends its group message 1 about 2 ms after message 4: the OS sets the pairwise key as
# soon as message 4's send is completed, so the message is answered at once and the sends right after the
# four-way handshake all go (both drivers; before, the message was lost, the connect waited a second for the
# retry and the sends of that second failed).
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/wpa-group-early.toml 0 kx-wpa-passphrase:kx-wpa \
    "traffic OS -> air: 20 frames (4000 bytes) sent, 20 received (4000 bytes, 20 intact), 0 lost" \
    "1.492 s: connect to \"kx-wpa\" (line 20, asked at 1.000 s)" "result ok"
done

# The same wedged pipes under a burst that outgrows the rings: the halt completes the frames still queued.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/bulk-out-unanswered-halt.toml 1 kx-home-passphrase:kx-home \
    "sends: 1602 handed to the driver, 1602 completed, 0 never completed, 0 stray completions" \
    "pool blocks still allocated: 0"
done

# Sends the driver cannot take come back failed, never completed as sent and then missing from the air (both
# drivers): 2,000 frames offered faster than the link carries.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/send-saturated.toml 1 kx-home-passphrase:kx-home \
    "sends: 2002 handed to the driver, 2002 completed, 0 never completed, 0 stray completions" \
    "sends completed with a failure" "pool blocks still allocated: 0"
  grep -qE '^traffic OS -> air: 2000 frames \(2800000 bytes\) sent, ([0-9]+) received \([0-9]+ bytes, \1 intact\), 0 lost;' \
    "$out/send-saturated-$d.txt" ||
    { echo "send-saturated-$d: a send completed as sent never reached the air"; failed=1; }
done

# The device pulled in the middle of traffic both ways (both drivers): every send completes once, nothing is
# left allocated, the halt is bounded, and the pulled chip sends nothing after the pull.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/remove-mid-transfer.toml 1 kx-home-passphrase:kx-home \
    "2.300 s: send (line 24): its other 800 frames not run, the adapter was removed at 2.300 s" \
    "halt: surprise removed" "sends: 1202 handed to the driver, 1202 completed, 0 never completed, 0 stray completions" \
    "pool blocks still allocated: 0"
  grep -qE "^halt's bulk-out transfers: .*\(the halt took [0-9]{1,4} ms\)" "$out/remove-mid-transfer-$d.txt" ||
    { echo "remove-mid-transfer-$d: the halt took seconds or more"; failed=1; }
  if have tshark; then
    late=$(frames_from "remove-mid-transfer-$d" 2.3 "wlan.ta == 02:4b:58:44:18:00")
    [ "$late" = 0 ] || { echo "remove-mid-transfer-$d: $late frames of the adapter after the pull"; failed=1; }
  fi
done

# Nine stations at the adapter's access point while two doze and one of those leaves (both drivers): the TIM
# names only the dozing stations (AIDs 2 and 3, then 3 alone once s1 woke), s1 takes its 10 frames by PS-Poll,
# s3 and s9 theirs at once, the frames for s2 that left are never sent and their sends fail.
for d in pennoc ostrel; do
  driver=$d check host/scenarios/checks/softap-nine-doze.toml 1 kx-softap-passphrase:kx-softap \
    "station-connect s9 to \"kx-softap\" (line 139, at 2.300 s): connected" \
    "traffic OS -> air: 45 frames (13500 bytes) sent, 35 received (10500 bytes, 35 intact), 0 lost" \
    "10 sends completed with a failure" "station-send s1 to adapter (line 192, at 5.000 s): delivered" \
    "sends: 45 handed to the driver, 45 completed, 0 never completed, 0 stray completions" \
    "pool blocks still allocated: 0"
  if have tshark; then
    name=softap-nine-doze-$d
    bitmaps=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type_subtype == 8 && wlan.ta == 02:4b:58:44:18:00" -T fields \
      -e wlan.tim.partial_virtual_bitmap 2>/dev/null | sort -u | tr '\n' ' ')
    [ "$bitmaps" = "00 08 0c " ] || { echo "$name: the TIM bitmaps are '$bitmaps', expected 00 08 0c"; failed=1; }
    late=$(frames_from "$name" 3.1 "wlan.fc.type == 2 && wlan.ra == 02:4b:58:c0:00:02")
    [ "$late" = 0 ] || { echo "$name: $late data frames to s2 after it left"; failed=1; }
    polls=$(tshark -r "$out/$name.pcap" -Y "wlan.fc.type_subtype == 0x1a && wlan.ta == 02:4b:58:c0:00:01" 2>/dev/null | wc -l)
    [ "$polls" -ge 10 ] || { echo "$name: s1 sent $polls PS-Polls for its 10 buffered frames"; failed=1; }
  fi
done

# A Wi-Fi Direct client against EAPOL-Key messages its group owner never sent (a message 1 of another BSS, lying
# key data lengths, a group message 1 it cannot verify, a replayed message 3): the client answers none of them
# and the group's traffic arrives whole, once. The lying frames are malformed on purpose: no strict air check.
check host/scenarios/checks/p2p-client-forged-eapol.toml 0 skip "credential after" \
  "forged as itself to client 02:4b:58:44:70:02: an EAPOL-Key message 1 of a four-way handshake" \
  "forged as go 02:4b:58:44:70:01 to client 02:4b:58:44:70:02: the message 3 of a four-way handshake heard before" \
  "$p2p_traffic" "result ok"
if have tshark; then
  answers=$(frames_from p2p-client-forged-eapol 10 "eapol && wlan.ta == 02:4b:58:44:70:02")
  [ "$answers" = 0 ] || { echo "p2p-client-forged-eapol: the client answered $answers forged EAPOL frames"; failed=1; }
fi

# A stranger's Wi-Fi Direct Invitation Request beside a station link (Wi-Fi Direct on port 0, also the
# infrastructure port): the adapter answers it and tells its utility (event 11, whose acceptance finds no such
# group owner: the run's one failure) and keeps its link: the access point's traffic before and after it all
# arrives, no disconnection but the OS's own. tshark finds the adapter's Invitation Response with status 0.
check host/scenarios/checks/p2p-forged-invitation.toml 1 kx-home-passphrase:kx-home \
  "forged as mallory 02:4b:58:e0:00:02 to adapter 02:4b:58:44:18:00: a Wi-Fi Direct Invitation Request to join group DIRECT-ev" \
  "adapter: p2p listen: Wi-Fi Direct event 11 (link state 0)" \
  "FAILED: invited into a group no adapter of the run owns" \
  "6.021 s: the OS is told: disassociation from 02:4b:58:a0:00:01: 0x00000007 (disassociated by the OS)" \
  "traffic air -> OS: 40 frames (12000 bytes) sent, 40 received (12000 bytes, 40 intact), 0 lost" \
  "1 failed (the lines above)"
if have tshark; then
  answered=$(tshark -r "$out/p2p-forged-invitation.pcap" \
    -Y "wifi_p2p.public_action.subtype == 4 && wlan.ta == 02:4b:58:44:18:00 && wifi_p2p.status == 0" 2>/dev/null | wc -l)
  [ "$answered" -ge 1 ] || { echo "p2p-forged-invitation: no Invitation Response with status 0 from the adapter"; failed=1; }
fi


# Sixteen networks share channel 6 with the one the adapter joins, listed last: the access points answer the
# connect scan's wildcard probe after backoffs of their own (the run's seed), not in the file's order, and the
# last network is joined. tshark finds the probe responses to the first probe on channel 6 out of file order.
check host/scenarios/checks/crowded-channel-last.toml 0 - \
  "association completed 0x00000000 (success) with 02:4b:58:a0:00:11, connection completed 0x00000000 (success)" \
  "result ok"
if have tshark; then
  order=$(tshark -r "$out/crowded-channel-last.pcap" -Y "wlan.fc.type_subtype == 5" -T fields -e wlan.ta 2>/dev/null |
    head -17 | tr '\n' ' ')
  sorted=$(printf '%s\n' $order | sort | tr '\n' ' ')
  [ "$order" != "$sorted" ] || { echo "crowded-channel-last: the access points answered in the file's order"; failed=1; }
fi
# A failed connect says whether its network was heard: one too weak to hear ever (its frames on the capture at
# the signal the file set, -100 dBm, also while the adapter is on other channels), one heard until it faded.
check host/scenarios/checks/connect-never-heard.toml 1 - \
  "far (02:4b:58:a0:00:01) was never heard by the adapter" \
  "no association completion within 12 s; gone (02:4b:58:a0:00:02) was heard by the adapter (" \
  "2 failed (the lines above)"
driver=ostrel check host/scenarios/checks/connect-never-heard.toml 1 - \
  "far (02:4b:58:a0:00:01) was never heard by the adapter" \
  "gone (02:4b:58:a0:00:02) was heard by the adapter (" \
  "2 failed (the lines above)"
if have tshark; then
  levels=$(tshark -r "$out/connect-never-heard.pcap" -Y "wlan.ta == 02:4b:58:a0:00:01" -T fields \
    -e radiotap.dbm_antsignal 2>/dev/null | sort -u | tr '\n' ' ')
  [ "$levels" = "-100 " ] || { echo "connect-never-heard: the far network's frames are captured at $levels dBm"; failed=1; }
fi

if [ -n "$ahead" ]; then
  : >"$asks/end"
  wait
  exit 0
fi
# Every run asked ahead was taken here.
while [ ! -e "$asks/end" ] && kill -0 "$ahead_pid" 2>/dev/null; do sleep 0.05; done
if [ -e "$asks/$((ask_n + 1)).args" ]; then
  echo "scenarios.sh: run $((ask_n + 1)) was asked ahead and not here: $(cat "$asks/$((ask_n + 1)).args")"
  exit 1
fi
exit $failed
