// Scenario files: a TOML description of a simulator run: the run's length and seed, the peers on the air
// (kind, SSID, channel, security, passphrase, signal and loss of their links), further links, and timed
// actions. Loading checks every key, type and value and names the line of each fault; nothing runs from a
// file with a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/registry_file.h"
#include "sim/peers/radio_peer.h"

namespace kxhost {

struct ScenarioPeer {
    int line = 0;
    std::string kind;  // "ap", "ibss", "station", "attacker" (a radio that forges frames: sim/peers/attacker.h),
                       // "p2p" (a Wi-Fi Direct device listening on `channel`: sim/peers/p2p_device.h)
    std::string name;
    std::string ssid;
    unsigned channel = 1;
    std::string security = "open";  // open, wep, wpa-psk, wpa2-psk, wpa-wpa2-psk
    std::string passphrase;
    kxpeer::Bytes wepKey;
    bool sharedKey = false;
    bool hidden = false;
    bool wps = false;
    std::string mfp = "off";  // off, capable, required
    uint16_t beaconIntervalTu = 100;
    uint8_t dtimPeriod = 2;
    std::optional<kxpeer::Mac> address;
    int addressLine = 0;  // the line of its 'address' key
    int signalDbm = -40;
    double loss = 0.0;
    bool echo = false;  // ap: its distribution system sends every unicast MSDU back to its sender
    // ap: a WPS registrar ("pin" with `wpsPin`, or "pbc": push button, selected registrar beaconed) that hands
    // out the access point's own network and passphrase as its one credential; empty: none.
    std::string wpsRegistrar;
    std::string wpsPin;
    // ap: its registrar sends its EAP-Request/Identity at association and answers no EAPOL-Start
    bool wpsIdentityFirst = false;
    bool tdls = false;  // station: it speaks TDLS (sets up and answers direct links, data on them)
    // station: the lie it tells in its security element ("assoc-tkip", "msg2-other"; empty: none)
    std::string elementLie;
    // p2p: the device answers the group formation's frames and service discovery addressed to it (false: it
    // acknowledges them and answers none), each answer `answerDelayMs` after the frame it answers.
    bool answers = true;
    uint32_t answerDelayMs = 0;

    kxpeer::SecurityConfig Security() const;
};

struct ScenarioLink {
    int line = 0;
    std::string from, to;  // peer names, or "adapter"
    int signalDbm = -40;
    double loss = 0.0;
    uint64_t delayUs = 0;
    // fade: the path's signal over time, (seconds from the scenario's start, dBm) in time order; with
    // fadeRamp it moves in a straight line between the points, else it steps at each.
    std::vector<std::pair<double, int>> fade;
    bool fadeRamp = false;
    // power: the device power state the operating system asks for (1 D0 .. 4 D3, as NDIS numbers them).
    uint32_t powerState = 0;
};

struct ScenarioAction {
    int line = 0;
    double at = 0;     // seconds of virtual time
    std::string what;  // peer-off, peer-on, peer-channel, deauth, disassoc, rekey, station-connect, station-send,
                       // ap-send, usb-fault; the operating system's: power, remove, scan, connect, send, disconnect,
                       // start-ap (the adapter's own SoftAP: `target` its SSID, `channel`, `security`, `passphrase`)
    std::string peer;
    std::string target;  // a station (peer name or MAC address) or an SSID
    std::string text;
    unsigned channel = 0;
    uint16_t reason = 3;
    // usb-fault: the pipe (0 the control pipe, else a bulk endpoint address), what the transfers meet
    // ("no-data", "no-answer", "slow", "error"), how many and after what delay.
    uint8_t endpoint = 0;
    std::string fault;
    uint32_t count = 1;
    uint64_t delayUs = 0;
    // fade: the path's signal over time, (seconds from the scenario's start, dBm) in time order; with
    // fadeRamp it moves in a straight line between the points, else it steps at each.
    std::vector<std::pair<double, int>> fade;
    bool fadeRamp = false;
    // power: the device power state the operating system asks for (1 D0 .. 4 D3, as NDIS numbers them).
    uint32_t powerState = 0;
    // connect: the operating system's profile of the network named by `target` (its SSID): the security
    // ("open", "wep", "wpa-psk", "wpa2-psk"), passphrase and WEP key, taken from the access point of that SSID when the
    // action does not give them.
    std::string security;
    std::string passphrase;
    bool securityGiven = false;  // connect: the action's own `security` (not the access point's or the default)
    // connect: the profile is for a network that may not broadcast its SSID (the native stack then asks the
    // miniport to probe for it by name): the `hidden` of the access point of that SSID unless given.
    bool hidden = false;
    // connect: WEP shared-key authentication: the `shared_key` of the access point of that SSID unless given.
    bool sharedKey = false;
    // send (from the operating system; `target` "ds", a station's name or a MAC address) and ap-send (from
    // the distribution system behind an access point to the adapter): `count` frames of `size` payload
    // bytes, `rate` frames per second of virtual time.
    uint32_t size = 100;
    double rate = 10;
    kxpeer::Bytes wepKey;  // "wep": the access point's key
    // The adapter of a run with [[adapter]] entries the action acts on (empty: the first), and what the
    // actions of such runs add (scenario_adapters.h): connect's BSS type ("infrastructure" or "ibss"); wps's
    // method ("pbc", "pin") and role ("enrollee"), PIN; p2p's command.
    std::string adapter;
    std::string bss = "infrastructure";
    std::string method;
    std::string role;
    std::string pin;
    std::string command;
    // p2p: the GO intent the utility gives with its listen, connect or provision (0 to 15; -1: its default).
    int intent = -1;
    // p2p: the user asked for persistent groups (the group formed from then on is stored and re-invocable).
    bool persistent = false;
    // p2p: with method "pin", the side of the PIN the user takes ("display": the device shows its PIN, "keypad":
    // the user types the other's; empty: the utility's default).
    std::string pinSide;
    // forge (attackers): the frame ("deauth", "disassoc", "replay", "truncated-action", "oversized-element",
    // "data", the "eapol-" frames, "p2p-invitation") and whom it claims to come from (a radio's name or a MAC address);
    // `target` whom it goes to, `reason` a leave message's reason.
    std::string frame;
    std::string as;
    // forge "eapol-msg1-in-bss": the BSSID of its Address 3 (a radio's name or a MAC address); "replay-qos":
    // the TID its QoS Control field carries.
    std::string bssid;
    int tid = 0;
    // p2p: the notice-of-absence schedule the utility asks of a group owner with its connect or go (count of
    // absences, 255 continuous; 0: none), each absence's duration and their interval in microseconds.
    unsigned noaCount = 0;
    uint32_t noaDuration = 0, noaInterval = 0;
};

// One adapter of the driver in a run of several (an [[adapter]] entry): its name, the driver ("pennoc" or
// "ostrel"), its registry key (a `Name = value` file, or values given in the scenario), firmware file and
// address (the registry's NetworkAddress).
struct ScenarioAdapter {
    int line = 0;
    std::string name;
    std::string driver = "pennoc";
    std::string registryPath;  // a registry file; relative paths are the scenario file's
    std::string registryText;  // values given in the scenario, as `Name = value` lines
    std::string firmware;      // a firmware file (empty: the run's)
    std::optional<kxpeer::Mac> address;
};

struct Scenario {
    std::string source;  // file name for messages
    uint64_t seconds = 10;
    uint64_t seed = 1;
    // The peers' timing jitter: each beacon goes out 0..jitterUs after its target time, drawn from the seed
    // (with the links' losses), so that different seeds run differently and one seed the same.
    uint64_t jitterUs = 135;
    std::string pcap;
    // [run] registry: values for the one adapter's key, as `Name = value` lines (written before it starts, as
    // an installer does; a --registry file's values go over them).
    std::string registryText;
    std::vector<ScenarioPeer> peers;
    std::vector<ScenarioLink> links;
    std::vector<ScenarioAction> actions;
    std::vector<ScenarioAdapter> adapters;  // empty: the one adapter of the run's options
};

// The longest run a scenario (or --seconds) asks for.
constexpr uint64_t kMaxScenarioSeconds = 1000000;
// The most peers a scenario has (each a radio on the air with its own timers).
constexpr size_t kMaxPeers = 4096;
// The most bytes of a station-send's text: one Ethernet payload.
constexpr size_t kStationTextMax = 1500;

// Parses and checks a scenario. On any fault returns false with every fault as "SOURCE:LINE: reason".
bool ParseScenario(const std::string& text, const std::string& source, Scenario* out, std::vector<std::string>* errors);
// Reads a file and parses it; an unreadable file is a fault.
bool LoadScenarioFile(const std::string& path, Scenario* out, std::vector<std::string>* errors);

// Every table's keys and the actions, one line each ("[[link]]: delay_us fade fade_ramp from loss signal to").
std::string ScenarioKeysText();

// The built-in default scenario, a file like any other compiled in.
const std::string& DefaultScenarioText();

// The address a peer has on the air: its 'address', else one made from its kind and place in the file.
kxpeer::Mac ScenarioPeerAddress(const ScenarioPeer& peer, size_t index);

// The address each adapter of a run takes, where the file and the command line's registry fix it before any
// driver loads: an entry's `address` (locally administered, as the driver takes one) or, with no NetworkAddress in
// the adapter's registry, the first adapter's the chip's own (its efuse holds none: 02:4b:58:44:18:00) and each
// other's 02:4b:58:44:19:NN. Where a registry names a NetworkAddress the driver decides: no address (nullopt).
std::vector<std::optional<kxpeer::Mac>> ScenarioAdapterAddresses(const Scenario& sc, const RegistryFile& commandLine);
// One fault per peer whose address is an adapter's ("FILE:LINE: 'address' of peer ...") and per adapter whose
// address is another adapter's; false when there is none.
bool PeersTakeAdapterAddresses(const Scenario& sc, const RegistryFile& commandLine, std::vector<std::string>* errors);

// Valid 2.4 and 5 GHz channel numbers.
bool ValidChannel(int64_t channel);
// The fault of a 'channel' that is none of them, naming the key and the channels there are.
std::string ChannelFaultText(int64_t channel);
// The fault of a 'name' that is empty, reserved or another's ("a peer", "an adapter").
std::string NameFaultText(const char* what, const std::string& name, bool reserved);

}  // namespace kxhost
