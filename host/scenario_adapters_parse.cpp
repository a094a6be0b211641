// Scenario files: the [[adapter]] entries of a run with several adapters, the `adapter` an action acts on,
// and the actions those runs add (ad hoc connect, WPS, direct links, Wi-Fi Direct, a peer's test traffic).
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_check.h"
#include "host/traffic.h"

namespace kxhost::scenario_check {

namespace {

// Returns the first entry with this name, or null, which callers here read as "not an adapter of
// the run". The pointer leads into s.adapters, so it holds only while that list is left unchanged.
const ScenarioAdapter* AdapterNamed(const Scenario& s, const std::string& name) {
    for (const ScenarioAdapter& a : s.adapters)
        if (a.name == name) return &a;
    return nullptr;
}

// The same search over the simulated peers. It matches the peer's name, not its SSID, and says
// nothing of the kind, so callers check p->kind themselves after the null test.
const ScenarioPeer* PeerNamed(const Scenario& s, const std::string& name) {
    for (const ScenarioPeer& p : s.peers)
        if (p.name == name) return &p;
    return nullptr;
}

// A registry value given in the scenario, as the registry file writes it.
std::optional<std::string> RegistryLine(Checker& c, const std::string& name, const toml::node& v) {
    if (v.is_integer()) {
        const int64_t n = *v.value<int64_t>();
        // The limit is that of an unsigned 32-bit value. A value that passes is written in decimal
        // however the scenario spelled it: 0x10 becomes "name = 16".
        if (n < 0 || n > 0xFFFFFFFFLL) {
            c.Fault(Line(v), "registry value '" + name + "' = " + std::to_string(n) + " is outside 0..4294967295");
            return std::nullopt;
        }
        return name + " = " + std::to_string(n);
    }
    if (v.is_string()) {
        std::string q;
        const std::string text = *v.value<std::string>();
        for (char ch : text) {
            if (ch == '"' || ch == '\\') q += '\\';
            q += ch;
        }
        return name + " = \"" + q + "\"";
    }
    c.Fault(Line(v), "registry value '" + name + "' must be an integer or a string");
    return std::nullopt;
}

// An empty string counts as not all digits, because all_of alone would return true for it and let
// an empty PIN through to the length test.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// What is wrong with a WPS PIN (empty: nothing): 8 digits whose last is the checksum of the seven before
// (weights 3 and 1 in turn), or 4 digits, which carry no checksum. `eightOnly`: the 4-digit form is not taken.
std::string PinFault(const std::string& pin, bool eightOnly) {
    // The digit test comes first, so the checksum below can subtract '0' from each character and
    // get 0 to 9.
    if (!AllDigits(pin) || (pin.size() != 8 && (eightOnly || pin.size() != 4)))
        return eightOnly ? "a WPS PIN has 8 digits" : "a WPS PIN has 8 (or 4) digits";
    if (pin.size() == 4) return {};
    // The last digit is summed with weight 1, so a valid PIN makes the whole sum a multiple of 10.
    // 12345670 gives 3+2+9+4+15+6+21+0 = 60 and passes; 12345678 gives 68 and fails.
    unsigned sum = 0;
    for (size_t i = 0; i < 8; ++i) sum += static_cast<unsigned>(pin[i] - '0') * (i % 2 == 0 ? 3u : 1u);
    if (sum % 10 != 0) return "the WPS PIN \"" + pin + "\" fails its checksum (its last digit)";
    return {};
}

// A p2p connect's or go's notice-of-absence schedule for the group owner it makes: noa_count (1 to 255, 255
// continuous) with noa_duration and noa_interval in microseconds, the duration shorter than the interval
// unless there is one absence.
void ParseP2pNoA(Checker& c, const toml::table& t, ScenarioAction* a) {
    // Duration and interval become required as soon as a count is read, so a schedule is either
    // complete or absent.
    const auto count = c.Integer(t, "noa_count", false, a->line, 1, 255);
    const auto duration = c.Integer(t, "noa_duration", count.has_value(), a->line, 1024, 1000000);
    const auto interval = c.Integer(t, "noa_interval", count.has_value(), a->line, 1024, 1000000);
    // Without a count there is no schedule: a stray duration or interval is faulted at its own
    // line, and the action's three noa fields keep the values they had.
    if (!count) {
        for (const char* k : {"noa_duration", "noa_interval"})
            if (t.get(k) != nullptr) c.Fault(Line(*t.get(k)), std::string("'") + k + "' goes with 'noa_count'");
        return;
    }
    // This reads a->command, so the caller must have stored the command before it calls here.
    if (a->command != "connect" && a->command != "go")
        c.Fault(Line(*t.get("noa_count")), "'noa_count' goes with command = \"connect\" or \"go\"");
    if (!duration || !interval) return;
    // With repeated absences, one as long as the interval would run into the next. Count 2 with
    // duration 60000 and interval 50000 is refused; count 1 with the same numbers passes, since
    // nothing follows it.
    if (*count > 1 && *duration >= *interval)
        c.Fault(Line(*t.get("noa_duration")), "'noa_duration' must be shorter than 'noa_interval'");
    // The casts lose nothing, because the ranges given above cap the count at 255 and both times
    // at 1000000.
    a->noaCount = static_cast<unsigned>(*count);
    a->noaDuration = static_cast<uint32_t>(*duration);
    a->noaInterval = static_cast<uint32_t>(*interval);
}

}  // namespace

// Turns an inline table into registry file text and runs it through the registry file parser, so
// inline values meet the same rules as a file's. A value RegistryLine refuses is already faulted
// and is left out of the text. Parser messages are reported at the table's own line, the generated
// text having no place in the scenario file.
std::string RegistryTableText(Checker& c, const toml::table& values, int line) {
    std::string text;
    for (auto&& [k, v] : values)
        if (auto l = RegistryLine(c, std::string(k.str()), v)) text += *l + "\n";
    const RegistryFile file = ParseRegistryText(text);
    for (const auto& e : file.errors) c.Fault(line, "registry: " + e);
    // A value the driver would not take as written (out of its row's range, given twice) is a fault too.
    for (const auto& p : file.problems) c.Fault(line, "registry: " + p);
    return text;
}

// ParseAdapterAction treats whatever it does not recognize as peer-send, so an action added to
// this list needs a branch of its own there.
bool IsAdapterAction(const std::string& what) {
    return what == "wps" || what == "tdls" || what == "dls" || what == "p2p" || what == "peer-send";
}

// Fills s->adapters in file order, which matters because the first entry is the default for
// actions that name none. It has to run before the actions are parsed, since their 'adapter' and
// 'to' are looked up in this list. The set of names belongs to the caller, and a name already in
// it is faulted as a duplicate.
void ParseAdapters(Checker& c, const toml::table& root, Scenario* s, std::set<std::string>* names) {
    // Relative registry and firmware paths are taken from the scenario file's directory, not the
    // working directory: "a.reg" named in runs/x.toml becomes runs/a.reg. If the source has no
    // directory part, the path stays as written.
    const std::string dir = std::filesystem::path(s->source).parent_path().string();
    for (const toml::table* t : c.Tables(root, "adapter")) {
        ScenarioAdapter a;
        a.line = Line(*t);
        c.Keys(*t, "[[adapter]]", kAdapterKeys);
        if (auto v = c.String(*t, "name", true, a.line)) {
            a.name = *v;
            // "adapter" is kept back because a run without entries uses it for its single adapter,
            // and peer-send accepts it as a target only in such a run.
            const bool reserved = a.name == "adapter" || a.name == "ds";
            // The insert stands last in the condition, so an empty or reserved name never enters
            // the shared set.
            if (a.name.empty() || reserved || !names->insert(a.name).second)
                c.Fault(Line(*t->get("name")), NameFaultText("an adapter", a.name, reserved));
        }
        if (auto v = c.OneOf(*t, "driver", false, a.line, {"pennoc", "ostrel"})) a.driver = *v;
        if (const toml::node* r = t->get("registry")) {
            if (r->is_string()) {
                const std::string path = *r->value<std::string>();
                a.registryPath = (std::filesystem::path(path).is_absolute() || dir.empty())
                                     ? path
                                     : (std::filesystem::path(dir) / path).string();
                // The file is parsed here only to report a load failure or its errors along with
                // the scenario's other faults. The result is dropped, and the entry keeps just the
                // path.
                RegistryFile file;
                std::string err;
                if (!LoadRegistryFile(a.registryPath, &file, &err)) {
                    c.Fault(Line(*r), err);
                } else {
                    for (const auto& e : file.errors) c.Fault(Line(*r), a.registryPath + ": " + e);
                }
            } else if (const toml::table* values = r->as_table()) {
                a.registryText = RegistryTableText(c, *values, Line(*r));
            } else {
                c.Fault(Line(*r), "'registry' must be a file name or a table of values");
            }
        }
        // The path is only resolved at this point; the firmware file is not opened.
        if (auto v = c.String(*t, "firmware", false, a.line)) {
            a.firmware = (std::filesystem::path(*v).is_absolute() || dir.empty())
                             ? *v
                             : (std::filesystem::path(dir) / *v).string();
        }
        if (auto v = c.String(*t, "address", false, a.line)) {
            a.address = ParseMac(*v);
            // The test for an unparsed address must come first, because the group address check
            // dereferences it.
            if (!a.address || kxpeer::IsGroupAddress(*a.address))
                c.Fault(Line(*t->get("address")),
                        "'address' must be an individual MAC address, not all zeros, like 02:11:22:33:44:55");
        }
        // The entry is added even when it has faults, so that actions naming it do not draw a
        // second fault about an unknown adapter.
        s->adapters.push_back(a);
    }
}

// Needs the peer's kind and security already stored, as the checks below compare against them. The
// registrar is read first because the identity and PIN checks depend on p->wpsRegistrar.
void ParsePeerWps(Checker& c, const toml::table& t, ScenarioPeer* p) {
    if (auto v = c.OneOf(t, "wps_registrar", false, p->line, {"pin", "pbc"})) {
        p->wpsRegistrar = *v;
        if (p->kind != "ap") c.Fault(Line(*t.get("wps_registrar")), "'wps_registrar' is for access points");
        if (p->security != "wpa2-psk")
            c.Fault(p->line, "a WPS registrar hands out a WPA2-PSK network's passphrase: 'security' = \"wpa2-psk\"");
        // Naming a registrar is enough to turn WPS on for the peer.
        p->wps = true;
    }
    if (auto v = c.Boolean(t, "wps_identity_first", p->line)) {
        p->wpsIdentityFirst = *v;
        // The presence of the key is what counts: even wps_identity_first = false is faulted
        // without a registrar. The 'tdls' check below works the same way for peers that are not
        // stations.
        if (p->wpsRegistrar.empty())
            c.Fault(Line(*t.get("wps_identity_first")), "'wps_identity_first' goes with a 'wps_registrar'");
    }
    if (auto v = c.Boolean(t, "tdls", p->line)) {
        p->tdls = *v;
        if (p->kind != "station") c.Fault(Line(*t.get("tdls")), "'tdls' is for client stations");
    }
    if (auto v = c.OneOf(t, "element_lie", false, p->line, {"assoc-tkip", "msg2-other"})) {
        p->elementLie = *v;
        if (p->kind != "station" || p->security != "wpa2-psk")
            c.Fault(Line(*t.get("element_lie")), "'element_lie' is for client stations of security \"wpa2-psk\"");
    }
    if (auto v = c.String(t, "wps_pin", false, p->line)) {
        p->wpsPin = *v;
        if (p->wpsRegistrar != "pin") c.Fault(Line(*t.get("wps_pin")), "'wps_pin' goes with wps_registrar = \"pin\"");
        // The false lets the 4-digit form through, so "1234" is accepted here with no checksum
        // test.
        if (const std::string why = PinFault(*v, false); !why.empty())
            c.Fault(Line(*t.get("wps_pin")), "'wps_pin': " + why);
    } else if (p->wpsRegistrar == "pin") {
        c.Fault(p->line, "a PIN registrar needs its 'wps_pin'");
    }
}

// Settles which adapter the action runs on. It must come before ParseAdapterAction, which compares
// the 'to' of direct links and Wi-Fi Direct with a->adapter to refuse an adapter as its own
// partner.
void ParseActionAdapter(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    const toml::node* n = t.get("adapter");
    if (n == nullptr) {
        // With no entries in the file, a->adapter keeps the value it came with.
        if (!s.adapters.empty()) a->adapter = s.adapters.front().name;
        return;
    }
    auto v = c.String(t, "adapter", false, a->line);
    if (!v) return;
    a->adapter = *v;
    if (s.adapters.empty()) {
        c.Fault(Line(*n), "'adapter' names one of the run's [[adapter]] entries, and this file has none");
    } else if (AdapterNamed(s, *v) == nullptr) {
        c.Fault(Line(*n), "no adapter named '" + *v + "'");
    }
}

// An adapter of that name settles the answer before the peers are looked at. Unknown names give
// false, as do peers of other kinds, such as client stations.
bool SendTargetIsAdapterOrIbss(const Scenario& s, const std::string& to) {
    if (AdapterNamed(s, to) != nullptr) return true;
    const ScenarioPeer* p = PeerNamed(s, to);
    return p != nullptr && p->kind == "ibss";
}

// Works on a target and security the caller has already stored in the action, and changes the
// security only for an IBSS.
void ParseConnectBss(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    if (auto v = c.OneOf(t, "bss", false, a->line, {"infrastructure", "ibss"})) a->bss = *v;
    if (a->bss != "ibss") return;
    // An IBSS of the scenario's peers, or one the adapter starts: open, as the ad hoc profile runs it. A
    // security or passphrase the action gives would not be used: refused at its line.
    for (const char* key : {"security", "passphrase"}) {
        const toml::node* n = t.get(key);
        // An explicit "open" agrees with the profile and passes. A node that is not a string
        // yields no value, which differs from "open", so it is refused too.
        if (n == nullptr || (n->value<std::string>() == std::optional<std::string>("open"))) continue;
        c.Fault(Line(*n), std::string("'") + key + "': the ad hoc profile joins and starts open IBSSs only");
        // Returning after the first refusal keeps the check at the end from reporting the same
        // conflict again.
        return;
    }
    // Here the target is compared with the peer's SSID, not its name. A match sets the security to
    // open, so this loop must precede the final check; with no match, the action's security has to
    // be open already.
    for (const ScenarioPeer& p : s.peers)
        if (p.kind == "ibss" && p.ssid == a->target) a->security = "open";
    if (a->security != "open") c.Fault(a->line, "the ad hoc profile joins and starts open IBSSs");
}

// Each kind of action has a branch that returns, and what falls through to the end is handled as
// peer-send. The peers, the adapters and a->adapter must be in place before the call.
void ParseAdapterAction(Checker& c, const toml::table& t, const Scenario& s, ScenarioAction* a) {
    auto noPeerUnless = [&](bool allowed) {
        if (!allowed && t.get("peer") != nullptr)
            c.Fault(Line(*t.get("peer")), "action '" + a->what + "' takes no 'peer'");
    };
    if (a->what == "wps") {
        // The method is stored first because it decides below whether 'pin' and 'peer' are
        // required.
        if (auto v = c.OneOf(t, "method", true, a->line, {"pbc", "pin"})) a->method = *v;
        a->role = "enrollee";
        if (auto v = c.String(t, "role", false, a->line)) {
            // The driver's own SoftAP refuses the WPS requests (and a registrar needs an access point to serve),
            // so the utility runs WPS here as enrollee.
            if (*v != "enrollee")
                c.Fault(Line(*t.get("role")), "'role' = \"" + *v + "\": the adapter enrolls (\"enrollee\")");
        }
        if (auto v = c.String(t, "pin", a->method == "pin", a->line)) {
            a->pin = *v;
            if (const std::string why = PinFault(*v, false); !why.empty())
                c.Fault(Line(*t.get("pin")), "'pin': " + why);
            if (a->method != "pin") c.Fault(Line(*t.get("pin")), "'pin' goes with method = \"pin\"");
        }
        // A PIN run must name its access point, while for push button the peer may be left out; if
        // given, it is checked in both cases.
        if (auto v = c.String(t, "peer", a->method == "pin", a->line)) {
            a->peer = *v;
            const ScenarioPeer* p = PeerNamed(s, *v);
            if (p == nullptr || p->kind != "ap")
                c.Fault(Line(*t.get("peer")), "'peer' = \"" + *v + "\" is no access point of the scenario");
        }
        return;
    }
    if (a->what == "tdls" || a->what == "dls") {
        noPeerUnless(false);
        if (auto v = c.String(t, "to", true, a->line)) {
            a->target = *v;
            const ScenarioPeer* p = PeerNamed(s, *v);
            // Only "tdls" may also target a simulated peer, and only one with its tdls flag set;
            // "dls" needs another adapter. The last test below refuses the acting adapter itself,
            // which the name lookup would find.
            const bool tdlsStation = a->what == "tdls" && p != nullptr && p->tdls;
            if ((AdapterNamed(s, *v) == nullptr && !tdlsStation) || *v == a->adapter)
                c.Fault(Line(*t.get("to")), "'to' = \"" + *v + "\" is not another adapter of the run" +
                                                (a->what == "tdls" ? " (nor a TDLS station)" : ""));
        }
        return;
    }
    if (a->what == "p2p") {
        noPeerUnless(false);
        if (auto v = c.OneOf(t, "command", true, a->line,
                             {"find", "listen", "connect", "go", "invite", "provision", "service", "stop"}))
            a->command = *v;
        // These four commands act on a particular device and need a 'to'. For find, listen, go and
        // stop the key is not read here.
        if (a->command == "connect" || a->command == "invite" || a->command == "provision" || a->command == "service") {
            if (auto v = c.String(t, "to", true, a->line)) {
                a->target = *v;
                // Another adapter, or a simulated Wi-Fi Direct device.
                const ScenarioPeer* device = PeerNamed(s, *v);
                const bool p2pDevice = device != nullptr && device->kind == "p2p";
                if ((AdapterNamed(s, *v) == nullptr && !p2pDevice) || *v == a->adapter)
                    c.Fault(Line(*t.get("to")),
                            "'to' = \"" + *v + "\" is not another adapter of the run (nor a Wi-Fi Direct device)");
            }
        }
        if (auto v = c.Integer(t, "channel", false, a->line, 1, 200)) {
            // The range 1 to 200 is only a coarse limit; ValidChannel decides which numbers within
            // it are real channels.
            if (!ValidChannel(*v)) c.Fault(Line(*t.get("channel")), ChannelFaultText(*v));
            a->channel = static_cast<unsigned>(*v);
        }
        // A listen without a method only listens (no WPS method given, no event waited for).
        a->method = a->command == "listen" ? "" : "pbc";
        // An explicit method replaces the default set just above. Both steps must precede the
        // 'pin_side' and 'pin' checks, which read a->method.
        if (auto v = c.OneOf(t, "method", false, a->line, {"pbc", "pin"})) a->method = *v;
        // 0 to 15 is the range of the group owner intent in Wi-Fi Direct, where the side with the
        // higher value becomes group owner.
        if (auto v = c.Integer(t, "intent", false, a->line, 0, 15)) {
            if (a->command != "listen" && a->command != "connect")
                c.Fault(Line(*t.get("intent")), "'intent' goes with command = \"listen\" or \"connect\"");
            a->intent = static_cast<int>(*v);
        }
        if (auto v = c.Boolean(t, "persistent", a->line)) {
            if (a->command == "stop")
                c.Fault(Line(*t.get("persistent")), "'persistent' does not go with command = \"stop\"");
            a->persistent = *v;
        }
        if (auto v = c.OneOf(t, "pin_side", false, a->line, {"display", "keypad"})) {
            a->pinSide = *v;
            if (a->method != "pin") c.Fault(Line(*t.get("pin_side")), "'pin_side' goes with method = \"pin\"");
            if (a->command != "listen" && a->command != "connect" && a->command != "provision")
                c.Fault(Line(*t.get("pin_side")),
                        "'pin_side' goes with command = \"listen\", \"connect\" or \"provision\"");
        }
        ParseP2pNoA(c, t, a);
        // Only a connect by PIN has to bring the PIN; for other commands it is optional. PinFault
        // is called with true here, so "1234", which a wps action accepts, is refused.
        if (auto v = c.String(t, "pin", a->method == "pin" && a->command == "connect", a->line)) {
            a->pin = *v;
            if (const std::string why = PinFault(*v, true); !why.empty()) c.Fault(Line(*t.get("pin")), "'pin': " + why);
        }
        return;
    }
    // peer-send: test traffic from a peer (an IBSS or client station) to an adapter.
    if (auto v = c.String(t, "peer", true, a->line)) {
        a->peer = *v;
        const ScenarioPeer* p = PeerNamed(s, *v);
        // Access points and Wi-Fi Direct devices are refused as senders.
        if (p == nullptr || (p->kind != "ibss" && p->kind != "station"))
            c.Fault(Line(*t.get("peer")), "'peer' = \"" + *v + "\" is no IBSS or client station of the scenario");
    }
    if (auto v = c.String(t, "to", true, a->line)) {
        a->target = *v;
        // Without entries the one valid target is the literal "adapter"; with entries it must be
        // the name of one of them.
        if (s.adapters.empty() ? *v != "adapter" : AdapterNamed(s, *v) == nullptr)
            c.Fault(Line(*t.get("to")),
                    "'to' = \"" + *v + "\" is no adapter of the run (\"adapter\" without [[adapter]])");
    }
}

}  // namespace kxhost::scenario_check
