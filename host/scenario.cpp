// Scenario files: parsing and checking with toml++.
#include "host/scenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/traffic.h"
#include "sim/device/chip_usb_device.h"

#include "host/scenario_adapters.h"
#include "host/scenario_check.h"

namespace kxhost {

// The middle two bands hold multiples of 4 only, so the remainder test does for them; 149 to 165
// are one above a multiple and are listed singly. The wide argument type lets callers test a
// number before they narrow it.
bool ValidChannel(int64_t c) {
    if (c >= 1 && c <= 14) return true;
    if (c >= 36 && c <= 64) return c % 4 == 0;
    if (c >= 100 && c <= 144) return c % 4 == 0;
    return c == 149 || c == 153 || c == 157 || c == 161 || c == 165;
}

std::string ChannelFaultText(int64_t c) {
    return "'channel' = " + std::to_string(c) +
           " is not a 2.4 GHz (1-14) or 5 GHz channel (36-64, 100-144 and 149-165, in steps of 4)";
}

// Called once a name has been found at fault. An empty name is tested first, then a reserved one,
// and what is left can only be a duplicate, so a caller must not pass a good name.
std::string NameFaultText(const char* what, const std::string& name, bool reserved) {
    const std::string head = "'name' = \"" + name + "\"";
    if (name.empty()) return head + ": " + what + " needs a name";
    if (reserved) return head + " is reserved: " + what + " takes another name";
    return head + " is used twice (each peer and adapter has a name of its own)";
}

// Maps the peer's security text to the peer library's configuration. Text that matches no branch,
// "open" among it, leaves the default-constructed configuration, and the two management frame
// protection flags are set for every kind of security.
kxpeer::SecurityConfig ScenarioPeer::Security() const {
    kxpeer::SecurityConfig s;
    if (security == "wep") {
        s = kxpeer::SecurityConfig::Wep(wepKey, sharedKey);
    } else if (security == "wpa-psk") {
        s = kxpeer::SecurityConfig::WpaPsk(passphrase);
    } else if (security == "wpa2-psk") {
        s = kxpeer::SecurityConfig::Wpa2Psk(passphrase);
    } else if (security == "wpa-wpa2-psk") {
        // The mixed mode starts as WPA2 and adds WPA and TKIP, so the network offers both
        // generations under one passphrase.
        s = kxpeer::SecurityConfig::Wpa2Psk(passphrase);
        s.wpa = true;
        s.tkip = true;
    }
    // "required" sets both flags, "capable" the first alone and "off" neither.
    s.mfpCapable = mfp != "off";
    s.mfpRequired = mfp == "required";
    return s;
}

namespace {

using namespace scenario_check;

// The keys of each table and the actions, as the parser takes them and --list-keys prints them.
const std::set<std::string> kFileKeys = {"run", "peer", "link", "action", "adapter"};
// `seconds` bounds the `at` of the actions and the last frame of their traffic, so ParseScenario
// reads this table ahead of the actions.
const std::set<std::string> kRunKeys = {"seconds", "seed", "jitter_us", "pcap", "registry"};
const std::set<std::string> kPeerKeys = {
    "kind",
    "name",
    "ssid",
    "channel",
    "security",
    "passphrase",
    "wep_key",
    "shared_key",
    "hidden",
    "wps",
    "mfp",
    "beacon_interval",
    "dtim_period",
    "address",
    "signal",
    "loss",
    "echo",
    "wps_registrar",
    "wps_pin",
    "tdls",
    "element_lie",
    "answers",
    "answer_delay_ms",
    "wps_identity_first",
};
const std::set<std::string> kLinkKeys = {"from", "to", "signal", "loss", "delay_us", "fade", "fade_ramp"};
// The union over the actions. A new key is added here and in its action's entry of kActionTakes:
// ActionTakes passes over a key this set does not hold, and refuses one that this set holds but
// the entry lacks.
const std::set<std::string> kActionKeys = {
    "at",     "do",         "peer",    "station",    "ssid",      "to",           "text",         "channel",
    "reason", "endpoint",   "fault",   "count",      "delay_us",  "state",        "security",     "passphrase",
    "size",   "rate",       "adapter", "bss",        "method",    "role",         "pin",          "command",
    "hidden", "shared_key", "intent",  "persistent", "noa_count", "noa_duration", "noa_interval", "frame",
    "as",     "pin_side",   "bssid",   "tid"};
// A vector, so that the unknown-action message and ScenarioKeysText keep this order; the sets
// around it come out sorted. ParseScenario refuses an action that is not listed here before it
// looks at any other key.
const std::vector<std::string> kActions = {
    "peer-off",     "peer-on",      "peer-channel", "deauth", "disassoc",     "rekey", "station-connect",
    "station-send", "ap-send",      "usb-fault",    "power",  "remove",       "scan",  "connect",
    "send",         "disconnect",   "start-ap",     "wps",    "tdls",         "dls",   "p2p",
    "peer-send",    "station-doze", "station-wake", "forge",  "service-query"};

// The keys each action takes besides `at`, `do` and `adapter` (every action's), in the order of kActions.
const std::vector<std::pair<std::string, std::set<std::string>>> kActionTakes = {
    {"peer-off", {"peer"}},
    {"peer-on", {"peer"}},
    {"peer-channel", {"peer", "channel"}},
    {"deauth", {"peer", "station", "reason"}},
    {"disassoc", {"peer", "station", "reason"}},
    {"rekey", {"peer"}},
    {"station-connect", {"peer", "ssid"}},
    {"station-send", {"peer", "to", "text"}},
    {"ap-send", {"peer", "to", "count", "size", "rate"}},
    {"usb-fault", {"endpoint", "fault", "count", "delay_us"}},
    {"power", {"state"}},
    {"remove", {}},
    {"scan", {}},
    {"connect", {"ssid", "security", "passphrase", "hidden", "shared_key", "bss"}},
    {"send", {"to", "count", "size", "rate"}},
    {"disconnect", {}},
    {"start-ap", {"ssid", "channel", "security", "passphrase"}},
    {"wps", {"method", "role", "pin", "peer"}},
    {"tdls", {"to"}},
    {"dls", {"to"}},
    {"p2p",
     {"command", "to", "channel", "method", "intent", "persistent", "pin", "pin_side", "noa_count", "noa_duration",
      "noa_interval"}},
    {"peer-send", {"peer", "to", "count", "size", "rate"}},
    {"station-doze", {"peer"}},
    {"station-wake", {"peer"}},
    {"forge", {"peer", "frame", "as", "station", "reason", "bssid", "tid"}},
    {"service-query", {"peer", "to"}},
};

// A key of [[action]] that the action does not read is refused, naming what it takes (`peer`, and `state` on
// the operating system's actions, are refused by the action's own checks with their own words).
void ActionTakes(Checker& c, const toml::table& t, const ScenarioAction& a) {
    // An action without an entry in the table would fall through the loop with its keys unchecked,
    // so an action added to kActions needs one there too.
    for (const auto& [what, takes] : kActionTakes) {
        if (what != a.what) continue;
        const bool osAction = a.what == "power" || a.what == "remove" || a.what == "scan" || a.what == "connect" ||
                              a.what == "send" || a.what == "disconnect" || a.what == "start-ap";
        for (auto&& [k, v] : t) {
            const std::string key(k.str());
            // The keys every action shares pass, and so do unknown ones, which are left to the
            // Keys call made with kActionKeys. `peer` passes for every action here, whether or not
            // its entry lists it.
            if (key == "at" || key == "do" || key == "adapter" || takes.count(key) || !kActionKeys.count(key) ||
                key == "peer" || (key == "state" && osAction))
                continue;
            std::string list = "at, do, adapter";
            for (const std::string& x : takes) list += ", " + x;
            c.Fault(static_cast<int>(k.source().begin.line),
                    "action '" + a.what + "' takes no '" + key + "' (its keys: " + list + ")");
        }
    }
}

// The keys a peer of a kind takes beyond its security's: an attacker forges frames from its channel and has no
// network; a client station's `hidden` and an access point's registrar are theirs alone (checked beside them).
void PeerTakes(Checker& c, const toml::table& t, const ScenarioPeer& p) {
    // Reports a key only where the file has it, at the key's own line. Testing the node and not
    // the field means that a key written out with its default value is refused as well.
    auto refuse = [&](const char* key, const std::string& why) {
        if (const toml::node* n = t.get(key)) c.Fault(Line(*n), std::string("'") + key + "' " + why);
    };
    if (p.kind != "p2p") {
        refuse("answers", "is for Wi-Fi Direct devices (kind = \"p2p\")");
        refuse("answer_delay_ms", "is for Wi-Fi Direct devices (kind = \"p2p\")");
    }
    if (p.kind == "p2p") {
        for (const char* key : {"ssid", "security", "passphrase", "wep_key", "shared_key", "hidden", "wps", "mfp",
                                "beacon_interval", "dtim_period"})
            refuse(key,
                   "is not for a Wi-Fi Direct device: it takes kind, name, channel, address, signal, loss, "
                   "answers, answer_delay_ms");
        if (p.channel != 1 && p.channel != 6 && p.channel != 11)
            c.Fault(p.line, "a Wi-Fi Direct device listens on a social channel: 'channel' 1, 6 or 11");
        // Going on would refuse some keys twice: a `passphrase` without a PSK security would also
        // meet the last test of this function.
        return;
    }
    if (p.kind == "attacker") {
        for (const char* key : {"ssid", "security", "passphrase", "wep_key", "shared_key", "hidden", "wps", "mfp",
                                "beacon_interval", "dtim_period"})
            refuse(key, "is not for an attacker: it takes kind, name, channel, address, signal, loss");
        return;
    }
    if (p.kind == "ibss") {
        // An IBSS peer beacons and sends in the clear: a key would protect nothing (the adapter's ad hoc profile
        // joins and starts open IBSSs only).
        const std::string why = "is not for an IBSS peer: it runs an open IBSS, as the adapter's ad hoc does";
        // security = "open" may be written out, since it says what an IBSS peer does anyway;
        // another value is refused.
        if (p.security != "open") refuse("security", why);
        for (const char* key : {"passphrase", "wep_key", "shared_key"}) refuse(key, why);
        refuse("hidden", "is for access points (a network that beacons no SSID)");
        return;
    }
    if (p.kind != "ap") refuse("hidden", "is for access points (a network that beacons no SSID)");
    if (p.security != "wep") {
        refuse("wep_key", "goes with security = \"wep\" (this peer's is \"" + p.security + "\")");
        refuse("shared_key", "goes with security = \"wep\" (this peer's is \"" + p.security + "\")");
    }
    // "psk" occurs in wpa-psk, wpa2-psk and wpa-wpa2-psk and in neither "open" nor "wep", so one
    // search covers the three.
    if (p.security.find("psk") == std::string::npos)
        refuse("passphrase", "goes with a PSK security (this peer's is \"" + p.security + "\")");
}

// The emulated chip's endpoints: the control pipe, bulk IN 0x84.. and bulk OUT 0x04.. as it is built.
bool ChipEndpoint(int64_t e) {
    // The pipe counts come from a default-constructed configuration, so this check follows the
    // emulated chip when its counts change; the text of the message in UsbFaultAction does not.
    const kxdev::ChipUsbConfig chip;
    // The upper bounds are exclusive: two bulk IN pipes are 0x84 and 0x85, and 0x86 is refused.
    return e == 0 || (e >= 0x84 && e < 0x84 + chip.bulkInCount) || (e >= 0x04 && e < 0x04 + chip.bulkOutCount);
}

// A fault the emulated chip puts on the next transfers of one pipe ("remove-during" pulls the device while
// the transfer is in flight: surprise removal, which the host then reports to the driver).
void UsbFaultAction(Checker& c, const toml::table& t, ScenarioAction* a) {
    // The endpoint is read before the fault, because which faults are allowed depends on it:
    // 'error' is refused on endpoint 0, and the lying ones anywhere but on 0x84.
    if (auto v = c.Integer(t, "endpoint", true, a->line, 0, 0xFF)) {
        if (!ChipEndpoint(*v)) {
            c.Fault(Line(*t.get("endpoint")), "endpoint " + std::to_string(*v) +
                                                  " is not one of the chip's (0 the control pipe, bulk IN 0x84-0x85, "
                                                  "bulk OUT 0x04-0x09)");
        }
        // Stored even when the check above found a fault. Parsing goes on to collect further
        // messages, and ParseScenario discards the whole scenario at its end if errors were added.
        a->endpoint = static_cast<uint8_t>(*v);
    }
    if (auto v = c.OneOf(t, "fault", true, a->line,
                         {"no-data", "no-answer", "slow", "error", "remove-during", "lie-zero", "lie-past-transfer",
                          "lie-past-aggregate", "lie-frame-length"})) {
        a->fault = *v;
        if (*v == "error" && a->endpoint == 0)
            c.Fault(Line(*t.get("fault")),
                    "fault 'error' is for bulk endpoints; the control pipe stalls with 'no-data'");
        if (v->starts_with("lie-") && a->endpoint != 0x84)
            c.Fault(Line(*t.get("fault")), "fault '" + *v + "' is for the frame pipe, endpoint 0x84");
        if (v->starts_with("lie-") && t.get("delay_us") != nullptr)
            c.Fault(Line(*t.get("delay_us")), "a lying buffer takes no delay: it goes up when its frame comes");
    }
    if (auto v = c.Integer(t, "count", false, a->line, 1, 1000000)) a->count = static_cast<uint32_t>(*v);
    if (auto v = c.Integer(t, "delay_us", false, a->line, 0, 60000000)) a->delayUs = static_cast<uint64_t>(*v);
    if (t.get("peer") != nullptr)
        c.Fault(Line(*t.get("peer")), "action 'usb-fault' names no peer: it acts on the chip");
}

// A radio the scenario names: "adapter", a peer's or an adapter's name, or an individual MAC address.
bool NamesRadio(const Scenario& s, const std::string& name) {
    // Names are looked at before addresses. A group address is turned down because no single radio
    // answers to one; "broadcast" is no radio either, and ForgeAction lets it through for replays
    // by itself.
    bool known = name == "adapter";
    for (const auto& q : s.peers) known = known || q.name == name;
    for (const ScenarioAdapter& d : s.adapters) known = known || d.name == name;
    const auto mac = ParseMac(name);
    return known || (mac && !kxpeer::IsGroupAddress(*mac));
}

// forge (attackers): the frame (`frame`), whom it claims to come from (`as`), whom it goes to (`station`) and,
// for a deauthentication or disassociation, its reason. A data frame goes from the attacker itself unless `as`
// names another sender, to the access point `station`; a beacon goes to everyone.
void ForgeAction(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    // The frame is read first: it decides which of the other keys are required, optional or
    // refused.
    if (auto v = c.OneOf(t, "frame", true, a->line,
                         {"deauth", "disassoc", "replay", "truncated-action", "oversized-element", "data", "eapol-msg1",
                          "eapol-lying", "eapol-group-msg1", "eapol-group-early", "eapol-msg3-replay", "p2p-invitation",
                          "eapol-msg1-in-bss", "replay-qos", "replay-no-qos"}))
        a->frame = *v;
    // These three set what the action must name. A beacon needs no `station`, while data and EAPOL
    // frames may leave out `as`; every other frame has to give it.
    const bool beacon = a->frame == "oversized-element";
    const bool data = a->frame == "data";
    const bool eapol = a->frame.starts_with("eapol");
    // A key that names a radio: "adapter", a peer's or adapter's name, or an individual MAC address.
    auto radio = [&](const char* key, const std::string& value) {
        // t.get(key) is dereferenced for the line number, so this may be called only for a key
        // that is in the table. The calls below sit inside the branch where String has returned a
        // value.
        if (!NamesRadio(s, value))
            c.Fault(Line(*t.get(key)), std::string("'") + key + "' = \"" + value +
                                           "\" is neither \"adapter\", a peer's or adapter's name nor an individual "
                                           "MAC address");
    };
    if (auto v = c.String(t, "as", !data && !eapol, a->line)) {
        a->as = *v;
        radio("as", a->as);
    }
    if (auto v = c.String(t, "station", !beacon, a->line)) {
        a->target = *v;
        if (beacon) {
            c.Fault(Line(*t.get("station")),
                    "a beacon goes to everyone: 'station' is not for frame = \"" + a->frame + "\"");
        } else if (!(a->target == "broadcast" && a->frame.starts_with("replay"))) {
            // A replay may take a group frame ("broadcast"): the last one heard from `as`.
            radio("station", a->target);
        }
    }
    if (auto v = c.Integer(t, "reason", false, a->line, 1, 65535)) {
        a->reason = static_cast<uint16_t>(*v);
        if (a->frame != "deauth" && a->frame != "disassoc")
            c.Fault(Line(*t.get("reason")), "'reason' is for frame = \"deauth\" or \"disassoc\"");
    }
    // The BSSID in Address 3 of a message 1 sent with neither To DS nor From DS.
    const bool inBss = a->frame == "eapol-msg1-in-bss";
    // Required for the one frame that carries it and refused for the others; the value is checked
    // as a radio only where it is used.
    if (auto v = c.String(t, "bssid", inBss, a->line)) {
        a->bssid = *v;
        if (!inBss) {
            c.Fault(Line(*t.get("bssid")), "'bssid' is for frame = \"eapol-msg1-in-bss\"");
        } else {
            radio("bssid", a->bssid);
        }
    }
    // 0 to 7 are the eight user priorities of a QoS frame, so a replay of a frame without QoS has
    // no use for the key.
    if (auto v = c.Integer(t, "tid", false, a->line, 0, 7)) {
        a->tid = static_cast<int>(*v);
        if (a->frame != "replay-qos") c.Fault(Line(*t.get("tid")), "'tid' is for frame = \"replay-qos\"");
    }
}

// The operating system's actions on the adapter: a device power state (OID_PNP_SET_POWER), surprise
// removal, or a scan with the network list read after it. They name no peer.
void OsAction(Checker& c, const toml::table& t, ScenarioAction* a) {
    if (a->what == "power") {
        // The digit is turned into the NDIS device power state, where 0 means unspecified and D0
        // is 1: "D0" gives 1 and "D3" gives 4.
        if (auto v = c.OneOf(t, "state", true, a->line, {"D0", "D1", "D2", "D3"}))
            a->powerState = static_cast<uint32_t>((*v)[1] - '0') + 1;
    } else if (t.get("state") != nullptr) {
        c.Fault(Line(*t.get("state")), "action '" + a->what + "' takes no 'state'");
    }
    // ActionTakes lets `peer` pass for every action, so it has to be refused here.
    if (t.get("peer") != nullptr)
        c.Fault(Line(*t.get("peer")),
                "action '" + a->what + "' names no peer: the operating system acts on the adapter");
}

// The operating system's connect to the network of an SSID, with its profile: the security and passphrase
// given, or those of the scenario's access point of that SSID.
void ConnectAction(Checker& c, const toml::table& t, const std::vector<ScenarioPeer>& peers, ScenarioAction* a) {
    // First the checks shared by the operating system's actions: no `peer`, and no `state`.
    OsAction(c, t, a);
    if (auto v = c.String(t, "ssid", true, a->line)) {
        a->target = *v;
        if (v->empty() || v->size() > 32)
            c.Fault(Line(*t.get("ssid")),
                    "'ssid' = \"" + *v + "\": the network to connect to has an SSID of 1 to 32 bytes");
    }
    // The first access point with this SSID supplies the whole profile. It is copied before the
    // action's own security keys are read, so that those override it. The peers are complete by
    // now, wherever in the file they stand.
    for (const ScenarioPeer& p : peers) {
        if (p.kind != "ap" || p.ssid != a->target) continue;
        a->security = p.security;
        a->passphrase = p.passphrase;
        a->wepKey = p.wepKey;
        a->hidden = p.hidden;
        a->sharedKey = p.sharedKey;
        break;
    }
    // From here on the action's own keys replace what was copied. A value of false counts as well,
    // so hidden = false undoes the access point's true.
    if (auto v = c.Boolean(t, "hidden", a->line)) a->hidden = *v;
    if (auto v = c.Boolean(t, "shared_key", a->line)) a->sharedKey = *v;
    if (auto v = c.OneOf(t, "security", false, a->line, {"open", "wep", "wpa-psk", "wpa2-psk"})) {
        a->security = *v;
        // Tells a security written in the action from one copied or defaulted. ParseScenario needs
        // the difference when the network is another adapter's SoftAP, from which no profile is
        // copied.
        a->securityGiven = true;
    }
    if (auto v = c.String(t, "passphrase", false, a->line)) a->passphrase = *v;
    // No access point of the file has this SSID and the action gives no security, so the connect
    // is taken as one to an open network.
    if (a->security.empty()) a->security = "open";
    if (a->security == "wpa-wpa2-psk") a->security = "wpa2-psk";  // the profile takes the stronger
    if (a->security != "open" && a->security != "wep" && a->security != "wpa-psk" && a->security != "wpa2-psk")
        c.Fault(a->line,
                "the operating system connects to open, WEP, WPA-PSK and WPA2-PSK networks, not " + a->security);
    // The action has no key of its own for WEP, so the key can only have come from an access point
    // of the file with the same SSID.
    if (a->security == "wep" && a->wepKey.empty()) c.Fault(a->line, "a WEP connect needs the access point's key");
    // Only a `shared_key` written in the action is a fault. One copied from a WEP access point
    // whose security the action overrides is cleared just below, so this test has to come before
    // that.
    if (a->sharedKey && a->security != "wep" && t.get("shared_key") != nullptr)
        c.Fault(Line(*t.get("shared_key")),
                "'shared_key' is WEP's shared-key authentication: the connect's security is " + a->security);
    if (a->security != "wep") a->sharedKey = false;
    // Looks for the key and not for the field: a passphrase copied from the access point is no
    // fault of an action that says security = "open".
    if (a->security == "open" && t.get("passphrase") != nullptr)
        c.Fault(Line(*t.get("passphrase")), "'passphrase' goes with a PSK connect: this one is open");
    // An empty passphrase gets its own message. PassphraseFault runs whatever the security is, and
    // its answer counts for the two PSK ones alone.
    if ((a->security == "wpa-psk" || a->security == "wpa2-psk") && a->passphrase.empty()) {
        c.Fault(a->line, "a PSK connect needs a 'passphrase'");
    } else if (const std::string why = PassphraseFault(a->passphrase);
               (a->security == "wpa-psk" || a->security == "wpa2-psk") && !why.empty()) {
        // A passphrase that was copied has no line in this action, so the message then points at
        // the action itself.
        c.Fault(t.get("passphrase") != nullptr ? Line(*t.get("passphrase")) : a->line, why);
    }
}

// The operating system starts the adapter's own SoftAP: its SSID (empty: the driver's default name), the
// channel it beacons on, and its security with the passphrase of a WPA2-PSK network.
void StartApAction(Checker& c, const toml::table& t, ScenarioAction* a) {
    OsAction(c, t, a);
    if (auto v = c.String(t, "ssid", false, a->line)) {
        if (v->size() > 32)
            c.Fault(Line(*t.get("ssid")), "'ssid' has " + std::to_string(v->size()) + " bytes; an SSID has at most 32");
        // An SSID left out keeps the target empty. The check in ParseScenario that compares a
        // connect with this SoftAP skips an empty target, because the name is not known here.
        a->target = *v;
    }
    // 1 to 200 is only a coarse bound; a number such as 15 lies within it and is refused by
    // ValidChannel, whose message lists the channels.
    if (auto v = c.Integer(t, "channel", true, a->line, 1, 200)) {
        if (!ValidChannel(*v)) c.Fault(Line(*t.get("channel")), ChannelFaultText(*v));
        a->channel = static_cast<unsigned>(*v);
    }
    // The default is set before the key is read, so the passphrase tests below see "open" when the
    // action gives no security.
    a->security = "open";
    if (auto v = c.OneOf(t, "security", false, a->line, {"open", "wpa2-psk"})) a->security = *v;
    if (auto v = c.String(t, "passphrase", false, a->line)) a->passphrase = *v;
    if (a->security == "wpa2-psk" && !PassphraseFault(a->passphrase).empty())
        c.Fault(a->line, "a WPA2-PSK access point needs a 'passphrase' of 8 to 63 printable ASCII characters");
    if (a->security == "open" && !a->passphrase.empty()) c.Fault(a->line, "an open access point takes no 'passphrase'");
}

// Test traffic: how many frames, how big, how fast; the last frame must fall inside the run.
void TrafficKeys(Checker& c, const toml::table& t, uint64_t seconds, ScenarioAction* a) {
    // Reads the keys shared by the traffic actions. a->at has to be read already and `seconds`
    // final, since both enter the check at the end.
    if (auto v = c.Integer(t, "count", false, a->line, 1, 1000000)) a->count = static_cast<uint32_t>(*v);
    if (auto v = c.Integer(t, "size", false, a->line, static_cast<int64_t>(kTrafficHeaderSize),
                           static_cast<int64_t>(kTrafficMaxSize)))
        a->size = static_cast<uint32_t>(*v);
    if (auto v = c.Number(t, "rate", false, a->line, 0.01, 100000.0)) a->rate = *v;
    // The first frame goes at `at` itself, so n frames span n - 1 intervals: 10 frames at 2 per
    // second from 5 s end at 5 + 9 / 2 = 9.5 s. The lower bound on the rate keeps the divisor
    // above zero.
    const double last = a->at + (a->count - 1) / a->rate;
    // A last frame exactly at the end of the run is allowed.
    if (last > static_cast<double>(seconds)) {
        std::ostringstream m;
        m << "the last of " << a->count << " frames at " << a->rate << " per second goes at " << last
          << " s, after the run's " << seconds << " s";
        c.Fault(a->line, m.str());
    }
}

// The operating system's test traffic: to the distribution system behind its access point ("ds", the
// default), to the broadcast address ("broadcast": every member of its network), to a client station of the
// scenario by name, or to a MAC address.
void SendAction(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    OsAction(c, t, a);
    TrafficKeys(c, t, s.seconds, a);
    a->target = "ds";
    if (auto v = c.String(t, "to", false, a->line)) a->target = *v;
    // The default "ds" returns here, so what goes on was written in the file, and t.get("to")
    // below can be dereferenced.
    if (a->target == "ds" || a->target == "broadcast" || SendTargetIsAdapterOrIbss(s, a->target)) return;
    for (const ScenarioPeer& p : s.peers) {
        if (p.name != a->target) continue;
        if (p.kind != "station")
            c.Fault(Line(*t.get("to")), "'to' = \"" + a->target + "\" is a peer of kind " + p.kind +
                                            "; the adapter sends to \"ds\" or to a client station");
        // The name has been found, whether or not its kind was a fault; reading it as a MAC
        // address next would add a second, misleading message.
        return;
    }
    const auto mac = ParseMac(a->target);
    if (!mac || kxpeer::IsGroupAddress(*mac))
        c.Fault(Line(*t.get("to")),
                "'to' = \"" + a->target +
                    "\" is neither \"ds\", \"broadcast\", a station's name nor an individual MAC address");
}

// Test traffic from the distribution system behind an access point to the adapter: to its address
// ("adapter", the default) or to the broadcast address, as a group frame under the network's group key.
void ApSendAction(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    TrafficKeys(c, t, s.seconds, a);
    a->target = "adapter";
    // Names and MAC addresses are not taken here: the two words are the whole choice, and the
    // default applies when the key is missing.
    if (auto v = c.OneOf(t, "to", false, a->line, {"adapter", "broadcast"})) a->target = *v;
}

// A client station's frame: to "adapter", a radio of the scenario by name (a peer or an adapter) or an
// individual MAC address, with a text of at least one byte that fits one Ethernet payload.
void StationSendAction(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    if (auto v = c.String(t, "to", true, a->line)) {
        a->target = *v;
        // The same test as NamesRadio makes: "adapter", the name of a peer or an adapter, or an
        // individual address. mac is kept for the comparison with the sender's own address below.
        bool known = a->target == "adapter";
        for (const ScenarioPeer& p : s.peers) known = known || p.name == a->target;
        for (const ScenarioAdapter& d : s.adapters) known = known || d.name == a->target;
        const auto mac = ParseMac(a->target);
        known = known || (mac && !kxpeer::IsGroupAddress(*mac));
        if (!known)
            c.Fault(Line(*t.get("to")), "'to' = \"" + a->target +
                                            "\" is neither \"adapter\", a radio's name nor an individual MAC address");
        // The station itself, by name or made address (a given address that is another radio's is refused as such):
        // nothing would go on the air.
        for (size_t i = 0; i < s.peers.size(); ++i)
            if (s.peers[i].name == a->peer &&
                (a->target == a->peer || (!s.peers[i].address && mac == ScenarioPeerAddress(s.peers[i], i))))
                c.Fault(Line(*t.get("to")), "'to' = \"" + a->target + "\" is the sending station itself");
    }
    if (auto v = c.String(t, "text", true, a->line)) {
        a->text = *v;
        if (v->empty())
            c.Fault(Line(*t.get("text")),
                    "'text' is empty: the frame carries 1 to " + std::to_string(kStationTextMax) + " bytes");
        if (v->size() > kStationTextMax)
            c.Fault(Line(*t.get("text")), "'text' has " + std::to_string(v->size()) +
                                              " bytes; a frame carries at most " + std::to_string(kStationTextMax));
    }
}

}  // namespace

// A link's fade: an array of [seconds, dBm] pairs, times rising from 0, signals -100..0 dBm.
static void ParseFade(Checker& c, const toml::node& n, ScenarioLink* l) {
    const toml::array* points = n.as_array();
    if (points == nullptr || points->empty()) {
        c.Fault(Line(n), "'fade' must be an array of [seconds, dBm] pairs");
        return;
    }
    // Below any allowed time, so a first point at 0 s passes the test for rising times.
    double last = -1;
    for (const toml::node& p : *points) {
        const toml::array* pair = p.as_array();
        // A time may be an integer or a float, a signal only an integer: [2, -60] and [2.5, -60]
        // pass, [2, -60.5] does not. value() is dereferenced below without a check on the strength
        // of this test.
        if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_integer()) {
            c.Fault(Line(n), "'fade' must be an array of [seconds, dBm] pairs");
            return;
        }
        const double at = *(*pair)[0].value<double>();
        const int64_t dbm = *(*pair)[1].value<int64_t>();
        // The range is written as a negation so that a TOML nan fails it, as every comparison with
        // nan is false. Times rise strictly: a point at the same second as the one before is
        // refused.
        if (!(at >= 0 && at <= 1e8) || at <= last || dbm < -100 || dbm > 0) {
            c.Fault(Line(n), "'fade' points need rising times from 0 s and signals of -100..0 dBm");
            return;
        }
        last = at;
        l->fade.emplace_back(at, static_cast<int>(dbm));
    }
}

bool ParseScenario(const std::string& text, const std::string& source, Scenario* out,
                   std::vector<std::string>* errors) {
    // The parts are read in the order in which they depend on each other: [run] for the length,
    // adapters and peers for the names, then links and actions, and last the checks across
    // actions. Most faults are collected and parsing goes on; *out is written at the end, on
    // success alone.
    Checker c{source, errors};
    // The caller's list may already hold messages, so success is judged by whether it has grown
    // and not by whether it is empty.
    const size_t before = errors->size();
    // The file is ASCII (other characters go in strings as \u escapes): the TOML parser's own handling of
    // some non-ASCII whitespace is not sound.
    for (size_t i = 0, line = 1; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        // The cast matters where char is signed: a byte from 0x80 up would be negative and pass.
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            c.Fault(static_cast<int>(line),
                    "a scenario file is ASCII; write other characters in strings as \\u escapes");
            return false;
        }
    }
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        c.Fault(static_cast<int>(e.source().begin.line), std::string(e.description()));
        return false;
    } catch (const std::logic_error& e) {
        // This exception carries no source position, so the message names the file without a line.
        errors->push_back(source + ": not valid TOML: " + e.what());
        return false;
    }
    Scenario s;
    s.source = source;
    if (root.empty()) {
        c.Fault(1, "the file asks for nothing: no [run], peer, adapter or action (an idle run says so: [run] seconds)");
        return false;
    }
    c.Keys(root, "the file", kFileKeys);
    // An empty [run] asks for nothing only when it stands alone; beside a peer or an action it is
    // accepted and leaves the defaults.
    if (const toml::table* run = root.get_as<toml::table>("run"); root.size() == 1 && run != nullptr && run->empty()) {
        c.Fault(Line(*run),
                "the file asks for nothing: an empty [run] and no peer, adapter or action (an idle run says so: "
                "[run] seconds)");
        return false;
    }
    // Fetched as a plain node, so that run = 5 is reported as the wrong type; get_as would return
    // null for it as if the key were missing.
    if (const toml::node* run = root.get("run")) {
        if (const toml::table* t = run->as_table()) {
            c.Keys(*t, "[run]", kRunKeys);
            if (auto v = c.Integer(*t, "seconds", false, Line(*t), 1, static_cast<int64_t>(kMaxScenarioSeconds)))
                s.seconds = static_cast<uint64_t>(*v);
            // TOML integers are signed 64-bit numbers, so INT64_MAX is the largest seed that a
            // file can express.
            if (auto v = c.Integer(*t, "seed", false, Line(*t), 0, INT64_MAX)) s.seed = static_cast<uint64_t>(*v);
            if (auto v = c.Integer(*t, "jitter_us", false, Line(*t), 0, 100000)) s.jitterUs = static_cast<uint64_t>(*v);
            if (auto v = c.String(*t, "pcap", false, Line(*t))) {
                s.pcap = *v;
                if (v->empty())
                    c.Fault(Line(*t->get("pcap")), "'pcap' is empty: name the capture file, or leave the key out");
            }
            if (const toml::node* r = t->get("registry")) {
                if (const toml::table* values = r->as_table()) {
                    // The table is turned into the text form of a registry file, so the code that
                    // needs its values parses them with ParseRegistryText;
                    // ScenarioAdapterAddresses does so.
                    s.registryText = RegistryTableText(c, *values, Line(*r));
                    if (root.get("adapter") != nullptr)
                        c.Fault(Line(*r), "'registry' of [run] is the one adapter's: each [[adapter]] gives its own");
                } else {
                    c.Fault(Line(*r), "'registry' must be a table of values (registry = { MFPC = 1 })");
                }
            }
        } else {
            c.Fault(Line(*run), "'run' must be a table ([run])");
        }
    }
    // One set for adapters and peers together. It is handed to ParseAdapters first and filled up
    // by the peers, and the links are checked against it afterwards.
    std::set<std::string> names;
    ParseAdapters(c, root, &s, &names);
    // The bound on peers, checked before any is read: one line for a file past it.
    if (const toml::node* n = root.get("peer"); n != nullptr && n->is_array() && n->as_array()->size() > kMaxPeers) {
        c.Fault(Line(*n), "[[peer]]: " + std::to_string(n->as_array()->size()) + " peers; a scenario has at most " +
                              std::to_string(kMaxPeers));
        return false;
    }
    // A faulty key does not end the peer. It is still added with the values it has, so later links
    // and actions that name it bring no errors of their own for that.
    for (const toml::table* t : c.Tables(root, "peer")) {
        ScenarioPeer p;
        p.line = Line(*t);
        c.Keys(*t, "[[peer]]", kPeerKeys);
        // The kind comes first, because it decides whether `ssid` and `passphrase` are required.
        if (auto v = c.OneOf(*t, "kind", true, p.line, {"ap", "ibss", "station", "attacker", "p2p"})) p.kind = *v;
        if (auto v = c.String(*t, "name", true, p.line)) {
            p.name = *v;
            const bool reserved = p.name == "adapter";
            // The order of the terms matters: an empty or reserved name stops the chain before the
            // insert and never enters the set. The insert doubles as the test for a name already
            // taken.
            if (p.name.empty() || reserved || !names.insert(p.name).second)
                c.Fault(Line(*t->get("name")), NameFaultText("a peer", p.name, reserved));
        }
        if (auto v = c.String(*t, "ssid", p.kind == "ap" || p.kind == "ibss", p.line)) {
            p.ssid = *v;
            if (p.ssid.size() > 32)
                c.Fault(Line(*t->get("ssid")),
                        "'ssid' has " + std::to_string(p.ssid.size()) + " bytes; an SSID has at most 32");
            if (p.ssid.empty() && (p.kind == "ap" || p.kind == "ibss"))
                c.Fault(Line(*t->get("ssid")),
                        "'ssid' is empty: a network's SSID has 1 to 32 bytes (an access point that beacons none "
                        "takes hidden = true)");
        }
        // Read by hand, so that a missing channel, one of the wrong type and a number that is no
        // channel each get a message of their own.
        if (const toml::node* ch = t->get("channel")) {
            if (!ch->is_integer()) {
                c.Fault(Line(*ch), "'channel' must be an integer");
            } else if (!ValidChannel(*ch->value<int64_t>())) {
                c.Fault(Line(*ch), ChannelFaultText(*ch->value<int64_t>()));
            } else {
                p.channel = static_cast<unsigned>(*ch->value<int64_t>());
            }
        } else {
            c.Fault(p.line, "missing 'channel'");
        }
        if (auto v = c.OneOf(*t, "security", false, p.line, {"open", "wep", "wpa-psk", "wpa2-psk", "wpa-wpa2-psk"}))
            p.security = *v;
        // (an IBSS peer takes no key at all: PeerTakes refuses its security and passphrase alike)
        const bool psk = p.security.find("psk") != std::string::npos && p.kind != "ibss";
        if (auto v = c.String(*t, "passphrase", psk, p.line)) {
            p.passphrase = *v;
            // The content is checked only for a PSK security; a passphrase beside any other is
            // refused by PeerTakes for being there at all.
            if (const std::string why = PassphraseFault(p.passphrase); psk && !why.empty())
                c.Fault(Line(*t->get("passphrase")), why);
        }
        if (auto v = c.String(*t, "wep_key", p.security == "wep", p.line)) {
            p.wepKey = kxpeer::FromHex(*v);
            // The sizes are those after decoding: 10 digits give 5 bytes, 26 give 13.
            if (p.wepKey.size() != 5 && p.wepKey.size() != 13)
                c.Fault(Line(*t->get("wep_key")), "'wep_key' is not 10 or 26 hex digits (WEP-40 or WEP-104)");
        }
        if (auto v = c.Boolean(*t, "shared_key", p.line)) p.sharedKey = *v;
        if (auto v = c.Boolean(*t, "hidden", p.line)) p.hidden = *v;
        if (auto v = c.Boolean(*t, "wps", p.line)) p.wps = *v;
        if (auto v = c.OneOf(*t, "mfp", false, p.line, {"off", "capable", "required"})) p.mfp = *v;
        if (p.mfp != "off" && p.security != "wpa2-psk" && p.security != "wpa-wpa2-psk")
            c.Fault(p.line, "'mfp' needs wpa2-psk security");
        // Counted in time units of 1024 microseconds, so 100 is 102.4 ms.
        if (auto v = c.Integer(*t, "beacon_interval", false, p.line, 15, 1000))
            p.beaconIntervalTu = static_cast<uint16_t>(*v);
        if (auto v = c.Integer(*t, "dtim_period", false, p.line, 1, 255)) p.dtimPeriod = static_cast<uint8_t>(*v);
        if (auto v = c.String(*t, "address", false, p.line)) {
            // Set only for an address given in the file. Where it stays 0, the messages about a
            // clash point at the peer's own line.
            p.addressLine = Line(*t->get("address"));
            p.address = ParseMac(*v);
            if (!p.address || kxpeer::IsGroupAddress(*p.address))
                c.Fault(Line(*t->get("address")),
                        "'address' must be an individual MAC address, not all zeros, like 02:11:22:33:44:55");
        }
        if (auto v = c.Integer(*t, "signal", false, p.line, -100, 0)) p.signalDbm = static_cast<int>(*v);
        if (auto v = c.Number(*t, "loss", false, p.line, 0.0, 1.0)) p.loss = *v;
        if (auto v = c.Boolean(*t, "echo", p.line)) {
            p.echo = *v;
            if (p.kind != "ap") c.Fault(Line(*t->get("echo")), "'echo' is for access points");
        }
        if (auto v = c.Boolean(*t, "answers", p.line)) p.answers = *v;
        if (auto v = c.Integer(*t, "answer_delay_ms", false, p.line, 0, 60000))
            p.answerDelayMs = static_cast<uint32_t>(*v);
        ParsePeerWps(c, *t, &p);
        // Comes after the fields are read, as it decides by the peer's kind, channel and security.
        PeerTakes(c, *t, p);
        s.peers.push_back(p);
    }
    // Every radio on the air has its own address.
    for (size_t i = 0; i < s.peers.size(); ++i) {
        // Made addresses are compared as well as given ones: a peer that writes down the address
        // another is made to have is caught. Looking only at earlier peers reports a pair once, at
        // the later of the two.
        const kxpeer::Mac mine = ScenarioPeerAddress(s.peers[i], i);
        for (size_t j = 0; j < i; ++j) {
            if (ScenarioPeerAddress(s.peers[j], j) != mine) continue;
            c.Fault(s.peers[i].addressLine != 0 ? s.peers[i].addressLine : s.peers[i].line,
                    "'address' of peer '" + s.peers[i].name + "' is also the address of peer '" + s.peers[j].name +
                        "' (line " + std::to_string(s.peers[j].line) + ")");
        }
    }
    // The set of names is complete by now, so a link may stand above the peers it joins.
    for (const toml::table* t : c.Tables(root, "link")) {
        ScenarioLink l;
        l.line = Line(*t);
        c.Keys(*t, "[[link]]", kLinkKeys);
        if (auto v = c.String(*t, "from", true, l.line)) l.from = *v;
        if (auto v = c.String(*t, "to", true, l.line)) l.to = *v;
        for (const char* key : {"from", "to"}) {
            // The first letter tells the two keys apart. An empty end is skipped, which also
            // ensures that the key exists when its line is asked for.
            const std::string& end = key[0] == 'f' ? l.from : l.to;
            if (!end.empty() && end != "adapter" && !names.count(end))
                c.Fault(Line(*t->get(key)), std::string("'") + key + "' = \"" + end +
                                                "\" is no radio of the scenario (a peer, an adapter or \"adapter\")");
        }
        if (!l.from.empty() && l.from == l.to)
            c.Fault(Line(*t->get("to")), "'to' = \"" + l.to + "\" is the link's 'from' too: a link joins two radios");
        if (auto v = c.Integer(*t, "signal", false, l.line, -100, 0)) l.signalDbm = static_cast<int>(*v);
        if (auto v = c.Number(*t, "loss", false, l.line, 0.0, 1.0)) l.loss = *v;
        if (auto v = c.Integer(*t, "delay_us", false, l.line, 0, 1000000)) l.delayUs = static_cast<uint64_t>(*v);
        // A fade that fails leaves the points read before the fault in the link; they go no
        // further, as the scenario is then refused.
        if (const toml::node* n = t->get("fade")) ParseFade(c, *n, &l);
        if (auto v = c.Boolean(*t, "fade_ramp", l.line)) {
            l.fadeRamp = *v;
            if (t->get("fade") == nullptr)
                c.Fault(Line(*t->get("fade_ramp")), "'fade_ramp' goes with 'fade': it says how the fade moves");
        }
        s.links.push_back(l);
    }
    const std::vector<std::string>& peerActions = kActions;
    for (const toml::table* t : c.Tables(root, "action")) {
        ScenarioAction a;
        a.line = Line(*t);
        c.Keys(*t, "[[action]]", kActionKeys);
        // The upper bound is the run's length, taken from [run] or its default.
        if (auto v = c.Number(*t, "at", true, a.line, 0.0, static_cast<double>(s.seconds))) a.at = *v;
        auto what = c.String(*t, "do", true, a.line);
        // Without `do` there is no telling which keys belong here, so the rest of the action goes
        // unchecked.
        if (!what) continue;
        a.what = *what;
        if (std::find(peerActions.begin(), peerActions.end(), a.what) == peerActions.end()) {
            std::string list;
            // Each name is followed by a comma and a space; the last pair is cut off by the substr
            // below.
            for (const auto& k : peerActions) list += k + ", ";
            c.Fault(Line(*t->get("do")),
                    "unknown action '" + a.what + "' (known: " + list.substr(0, list.size() - 2) + ")");
            continue;
        }
        // The adapter is settled before the branches, because the checks on start-ap compare
        // a.adapter between actions.
        ParseActionAdapter(c, *t, s, &a);
        ActionTakes(c, *t, a);
        // From here each group of actions has a branch that checks, stores and continues. What
        // reaches the end of the chain is an action of a peer, for which `peer` is required, so a
        // new action without a branch falls under that rule.
        if (IsAdapterAction(a.what)) {
            if (a.what == "peer-send") TrafficKeys(c, *t, s.seconds, &a);
            ParseAdapterAction(c, *t, s, &a);
            s.actions.push_back(a);
            continue;
        }
        if (a.what == "usb-fault") {
            UsbFaultAction(c, *t, &a);
            s.actions.push_back(a);
            continue;
        }
        if (a.what == "connect") {
            ConnectAction(c, *t, s.peers, &a);
            ParseConnectBss(c, *t, s, &a);
            s.actions.push_back(a);
            continue;
        }
        if (a.what == "start-ap") {
            StartApAction(c, *t, &a);
            // The action itself is not stored yet, so it is compared with earlier ones alone and
            // the later start-ap gets the message.
            for (const ScenarioAction& b : s.actions)
                if (b.what == "start-ap" && b.adapter == a.adapter)
                    c.Fault(a.line, "the adapter's SoftAP is started once in a run");
            s.actions.push_back(a);
            continue;
        }
        if (a.what == "send") {
            SendAction(c, *t, s, &a);
            s.actions.push_back(a);
            continue;
        }
        if (a.what == "power" || a.what == "remove" || a.what == "scan" || a.what == "disconnect") {
            OsAction(c, *t, &a);
            s.actions.push_back(a);
            continue;
        }
        if (auto v = c.String(*t, "peer", true, a.line)) {
            a.peer = *v;
            const ScenarioPeer* p = nullptr;
            for (const auto& q : s.peers)
                if (q.name == a.peer) p = &q;
            if (p == nullptr) {
                c.Fault(Line(*t->get("peer")), "'peer' = \"" + a.peer + "\": no peer has that name");
            } else {
                const bool needsAp =
                    a.what == "deauth" || a.what == "disassoc" || a.what == "rekey" || a.what == "ap-send";
                // rfind with position 0 can match only at the start: it takes station-connect,
                // station-send, station-doze and station-wake.
                const bool needsStation = a.what.rfind("station-", 0) == 0;
                const bool needsAttacker = a.what == "forge";
                const bool needsP2p = a.what == "service-query";
                // The attacker's test runs both ways: forge needs an attacker, and an attacker
                // takes no other action of this chain. The others run one way, so peer-off, which
                // needs no kind, suits every peer but an attacker.
                if ((needsAp && p->kind != "ap") || (needsStation && p->kind != "station") ||
                    (needsAttacker != (p->kind == "attacker")) || (needsP2p && p->kind != "p2p")) {
                    c.Fault(a.line, "action '" + a.what + "' does not apply to a peer of kind " + p->kind);
                } else if (a.what == "rekey" && p->security.find("psk") == std::string::npos) {
                    c.Fault(a.line, "action 'rekey' renews a PSK network's group key: peer '" + p->name + "' is \"" +
                                        p->security + "\" (line " + std::to_string(p->line) + ")");
                }
            }
        }
        if (a.what == "peer-channel") {
            // The coarse bound is the same as in StartApAction; ValidChannel makes the exact
            // choice.
            if (auto v = c.Integer(*t, "channel", true, a.line, 1, 200)) {
                if (!ValidChannel(*v)) c.Fault(Line(*t->get("channel")), ChannelFaultText(*v));
                a.channel = static_cast<unsigned>(*v);
            }
        }
        if (a.what == "deauth" || a.what == "disassoc") {
            if (auto v = c.String(*t, "station", true, a.line)) {
                a.target = *v;
                // The adapter, an adapter or client station of the scenario, or an individual MAC address.
                bool known = a.target == "adapter";
                // Narrower than NamesRadio: a peer's name counts only if it is a client station,
                // since an access point is not something to deauthenticate.
                for (const auto& q : s.peers) known = known || (q.name == a.target && q.kind == "station");
                for (const ScenarioAdapter& d : s.adapters) known = known || d.name == a.target;
                const auto mac = ParseMac(a.target);
                known = known || (mac && !kxpeer::IsGroupAddress(*mac));
                if (!known)
                    c.Fault(
                        Line(*t->get("station")),
                        "'station' = \"" + a.target +
                            "\" is neither \"adapter\", an adapter's or client station's name nor an individual MAC "
                            "address");
            }
            if (auto v = c.Integer(*t, "reason", false, a.line, 1, 65535)) a.reason = static_cast<uint16_t>(*v);
        }
        if (a.what == "station-connect") {
            if (auto v = c.String(*t, "ssid", true, a.line)) a.target = *v;
        }
        if (a.what == "forge") ForgeAction(c, *t, s, &a);
        if (a.what == "service-query") {
            // A Wi-Fi Direct device asks an adapter for its services.
            if (auto v = c.String(*t, "to", true, a.line)) {
                a.target = *v;
                // A file without [[adapter]] has one adapter, known as "adapter". Once there are
                // adapter tables, only their names are taken.
                const bool adapter = s.adapters.empty()
                                         ? a.target == "adapter"
                                         : std::any_of(s.adapters.begin(), s.adapters.end(),
                                                       [&](const ScenarioAdapter& d) { return d.name == a.target; });
                if (!adapter)
                    c.Fault(Line(*t->get("to")),
                            "'to' = \"" + a.target + "\" is no adapter of the run (\"adapter\" without [[adapter]])");
            }
        }
        if (a.what == "ap-send") ApSendAction(c, *t, s, &a);
        if (a.what == "station-send") StationSendAction(c, *t, s, &a);
        // Stored even with faults, so that the checks across actions below see it and all messages
        // come out in one pass.
        s.actions.push_back(a);
    }
    // The adapter's own access point runs from the adapter's start (the registry says so before it starts):
    // that adapter has no station side in the run (another [[adapter]] may be the station).
    for (const ScenarioAction& ap : s.actions) {
        // These checks wait until the actions are all read, because a connect may stand above the
        // start-ap it conflicts with. They compare by adapter, so one adapter may join the access
        // point that another one runs.
        if (ap.what != "start-ap") continue;
        for (const ScenarioAction& b : s.actions)
            if ((b.what == "connect" || b.what == "scan" || b.what == "disconnect") && b.adapter == ap.adapter)
                c.Fault(b.line, "action '" + b.what + "' needs the adapter as a station, but 'start-ap' (line " +
                                    std::to_string(ap.line) +
                                    ") makes it an access point from its start: put them in two scenarios");
        // Another adapter's connect to a protected SoftAP takes no profile from it (it is no peer of the file):
        // without its own security it would try an open network.
        for (const ScenarioAction& b : s.actions)
            if (b.what == "connect" && b.adapter != ap.adapter && !ap.target.empty() && b.target == ap.target &&
                ap.security != "open" && !b.securityGiven)
                c.Fault(b.line, "the connect to \"" + b.target + "\" joins the SoftAP of 'start-ap' (line " +
                                    std::to_string(ap.line) + "), which is " + ap.security +
                                    ": give the connect security = \"" + ap.security + "\" and its 'passphrase'");
        // Its own access point has no distribution system behind it: a send goes to one of its stations.
        for (const ScenarioAction& b : s.actions)
            if (b.what == "send" && b.target == "ds" && b.adapter == ap.adapter)
                c.Fault(b.line, "'send' to \"ds\": the adapter's own access point (line " + std::to_string(ap.line) +
                                    ") has no distribution system behind it; send to one of its stations");
    }
    // Any message added since the start fails the parse, and *out keeps what the caller had in it.
    if (errors->size() != before) return false;
    *out = std::move(s);
    return true;
}

// Prints the very tables that the parser checks against, so the listing follows a change to them
// by itself.
std::string ScenarioKeysText() {
    std::string text;
    // The keys are a generic parameter because the actions are a vector and the other tables are
    // sets.
    auto list = [&text](const char* table, const auto& keys) {
        text += table;
        text += ":";
        for (const std::string& k : keys) text += " " + k;
        text += "\n";
    };
    list("file", kFileKeys);
    list("[run]", kRunKeys);
    list("[[peer]]", kPeerKeys);
    list("[[link]]", kLinkKeys);
    list("[[action]]", kActionKeys);
    list("[[adapter]]", scenario_check::kAdapterKeys);
    list("actions (do)", kActions);
    for (const auto& [what, takes] : kActionTakes) {
        // The table's entry is copied before the three shared keys are added; kActionTakes is
        // const and leaves them out.
        std::set<std::string> keys = takes;
        keys.insert({"at", "do", "adapter"});
        list(("[[action]] do = \"" + what + "\"").c_str(), keys);
    }
    return text;
}

namespace {

bool NamesNetworkAddress(const RegistryFile& r) {
    return std::any_of(r.values.begin(), r.values.end(), [](const RegistryValue& v) {
        std::string n = v.name;
        // Registry names are matched without regard to case. The unsigned char parameter keeps
        // std::tolower within the range it is defined for.
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return n == "networkaddress";
    });
}

}  // namespace

// Gives one entry per adapter in file order, or a single entry when the file has none. An empty
// optional means that the address cannot be told from here, and PeersTakeAdapterAddresses leaves
// such an adapter out.
std::vector<std::optional<kxpeer::Mac>> ScenarioAdapterAddresses(const Scenario& sc, const RegistryFile& commandLine) {
    // The chip's own address: what the adapter reports when its efuse holds none, as the emulated chip's does not.
    constexpr kxpeer::Mac kChipAddress{0x02, 0x4B, 0x58, 0x44, 0x18, 0x00};
    std::vector<std::optional<kxpeer::Mac>> out;
    if (sc.adapters.empty()) {
        // A network address from either source may replace the chip's own, so one mention is
        // enough to make the address unknown; its value is not looked at.
        const bool named = NamesNetworkAddress(ParseRegistryText(sc.registryText)) || NamesNetworkAddress(commandLine);
        out.push_back(named ? std::nullopt : std::optional<kxpeer::Mac>(kChipAddress));
        return out;
    }
    for (size_t i = 0; i < sc.adapters.size(); ++i) {
        const ScenarioAdapter& a = sc.adapters[i];
        // Bit 0x02 of the first octet marks a locally administered address: 02:11:22:33:44:55 is
        // listed as it is, 00:11:22:33:44:55 gives an empty entry.
        if (a.address) {
            // The driver takes a locally administered address in place of the chip's; of another it keeps its own.
            out.push_back(((*a.address)[0] & 0x02) != 0 ? a.address : std::nullopt);
        } else if (!a.registryPath.empty() || NamesNetworkAddress(ParseRegistryText(a.registryText))) {
            // A registry file named by path is not opened here, so it counts as one that might set
            // the address.
            out.push_back(std::nullopt);
        } else {
            // The first adapter keeps the chip's address, and a later one has its index in the
            // last byte: the third adapter, index 2, is at 02:4B:58:44:19:02.
            out.push_back(i == 0 ? kChipAddress : kxpeer::Mac{0x02, 0x4B, 0x58, 0x44, 0x19, static_cast<uint8_t>(i)});
        }
    }
    return out;
}

// True means trouble: at least one address is taken twice and the messages are in *errors. This is
// the reverse of ParseScenario, which returns true on success.
bool PeersTakeAdapterAddresses(const Scenario& sc, const RegistryFile& commandLine, std::vector<std::string>* errors) {
    const std::vector<std::optional<kxpeer::Mac>> adapters = ScenarioAdapterAddresses(sc, commandLine);
    bool clash = false;
    for (size_t i = 0; i < sc.peers.size(); ++i) {
        const ScenarioPeer& p = sc.peers[i];
        const kxpeer::Mac mine = ScenarioPeerAddress(p, i);
        for (size_t j = 0; j < adapters.size(); ++j) {
            // An empty optional is an address that is not known, so there is nothing to compare.
            if (!adapters[j] || *adapters[j] != mine) continue;
            // Without [[adapter]] the list holds one address and sc.adapters none, so
            // sc.adapters[j] may be read only in the other case, where both have the same length
            // and order.
            const std::string whose = sc.adapters.empty() ? "the adapter's own address"
                                                          : "the address of adapter '" + sc.adapters[j].name +
                                                                "' (line " + std::to_string(sc.adapters[j].line) + ")";
            errors->push_back(sc.source + ":" + std::to_string(p.addressLine != 0 ? p.addressLine : p.line) +
                              ": 'address' of peer '" + p.name + "' is " + whose + " " + kxpeer::MacText(mine));
            clash = true;
        }
    }
    // Nor do two adapters share one.
    for (size_t j = 0; j < adapters.size(); ++j) {
        for (size_t k = 0; k < j; ++k) {
            // Two empty optionals compare equal, so the first test is needed to keep two unknown
            // addresses from being reported as shared. A run without [[adapter]] has a single
            // entry and never gets this far.
            if (!adapters[j] || adapters[k] != adapters[j]) continue;
            const ScenarioAdapter& a = sc.adapters[j];
            errors->push_back(sc.source + ":" + std::to_string(a.line) + ": adapter '" + a.name + "' takes " +
                              kxpeer::MacText(*adapters[j]) + ", the address of adapter '" + sc.adapters[k].name +
                              "' (line " + std::to_string(sc.adapters[k].line) +
                              "): two radios never share one; give each its own 'address'");
            clash = true;
        }
    }
    return clash;
}

// The index must be the peer's place in Scenario::peers, as the callers here pass it: another
// index would make another address for the same peer. An address given in the file wins over the
// made one.
kxpeer::Mac ScenarioPeerAddress(const ScenarioPeer& p, size_t index) {
    if (p.address) return *p.address;
    // The peer's place in the file in the last two bytes: distinct for up to 65,535 peers of a kind.
    const uint8_t kind = p.kind == "ap"         ? 0xA0
                         : p.kind == "ibss"     ? 0xB0
                         : p.kind == "attacker" ? 0xE0
                         : p.kind == "p2p"      ? 0xF0
                                                : 0xC0;
    // Counting starts at 1. An access point third in the file gets 02:4B:58:A0:00:03, and one at
    // place 300, which is 0x012C, ends in 01:2C.
    const size_t n = index + 1;
    return {0x02, 0x4B, 0x58, kind, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

bool LoadScenarioFile(const std::string& path, Scenario* out, std::vector<std::string>* errors) {
    std::error_code ec;
    // Tested before the open, because on some platforms a directory opens as a stream and would
    // then read as an empty file.
    if (std::filesystem::is_directory(path, ec)) {
        errors->push_back(path + ": is a directory, not a scenario file");
        return false;
    }
    // exists() comes first so that a missing path is reported as unreadable below and not as
    // irregular. Refusing the rest also avoids opening a pipe, which could block until a writer
    // came.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        errors->push_back(path + ": is not a regular file");
        return false;
    }
    // Binary mode hands the bytes over as they are on disk, so the ASCII check sees the file
    // itself.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        errors->push_back(path + ": cannot be read");
        return false;
    }
    std::ostringstream text;
    // An empty file inserts nothing and sets failbit on the string stream; its text is then empty,
    // and ParseScenario reports a file that asks for nothing.
    text << f.rdbuf();
    // The path serves as the source name, which ParseScenario puts into its messages and keeps in
    // the scenario for PeersTakeAdapterAddresses.
    return ParseScenario(text.str(), path, out, errors);
}

}  // namespace kxhost
