// The utility's Wi-Fi Direct configuration commands in scenario runs (scenario_p2p.h).
#include "host/scenario_p2p.h"

#include <algorithm>
#include <cctype>

#include "host/host.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/peers/peer_crypto.h"

namespace kxhost {

namespace {

constexpr NDIS_OID kZevOidSetP2pConfig = 0xFFF101D4;              // ZEV_OID_N6_SET_P2P_CONFIG
constexpr NDIS_OID kZevOidQueryP2pStatus = 0xFF7101D1;            // ZEV_OID_N6_QUERY_P2P_STATUS
constexpr NDIS_OID kZevOidQueryWifiDirectLinkstate = 0xFF7101D7;  // ZEV_OID_N6_QUERY_WIFI_DIRECT_LINKSTATE
constexpr NDIS_OID kZevOidSetP2pEvent = 0xFFF101D3;               // ZEV_OID_N6_SET_P2P_EVENT
constexpr NDIS_OID kZevOidSetP2pEventReady = 0xFFF101D6;          // ZEV_OID_N6_SET_P2P_EVENT_READY
constexpr NDIS_OID kZevOidSetPmk = 0xFF8C0038;                    // the group owner's PMK (an NDIS_802_11_KEY record)
constexpr NDIS_OID kZevOidSetP2pPerstTab = 0xFFF101D8;            // ZEV_OID_N6_SET_P2P_PERST_TAB
constexpr NDIS_OID kZevOidSetP2pPersist = 0xFFF101DA;             // ZEV_OID_N6_SET_P2P_PERSIST
constexpr uint32_t kPersistentTableLength = 1060;
constexpr size_t kPersistentEntryLength = 132;
constexpr uint32_t kP2pConfigLength = 1232;
constexpr uint32_t kP2pStatusLength = 1808;

// The classic configuration commands, and the service mode's start, listen and WPS method.
constexpr uint8_t kCmdOff = 0, kCmdOn = 1, kCmdRefresh = 2, kCmdConnect = 3, kCmdListen = 5, kCmdStop = 6,
                  kCmdProvision = 8, kCmdWpsConfig = 9, kCmdApplyControl = 48, kCmdServiceQuery = 50;
constexpr uint8_t kCmdServiceStart = 32, kCmdServiceListen = 33, kCmdServiceWpsConfig = 44;
constexpr uint32_t kWpsPin = 0x10000000, kWpsPushButton = 0x20000000, kWpsUserPin = 0x40000000,
                   kWpsRegistrarPin = 0x80000000;
constexpr uint8_t kIntentAutonomousGo = 16;
constexpr uint8_t kDefaultIntent = 7;
constexpr uint8_t kSocialChannel = 6;
constexpr uint64_t kInviteFindSeconds = 5;  // the discovery an invited device runs before it asks the owner

// The 1,232-byte configuration record: command, WPS method and PIN, device name, SSID, GO intent, the peer,
// listen and operating channel.
Bytes P2pConfigRecord(uint8_t command, uint32_t wpsMethod, const std::string& pin, const std::string& deviceName,
                      const std::string& ssid, uint8_t intent, std::optional<kxpeer::Mac> peer, uint8_t listen,
                      uint8_t operating) {
    Bytes r(kP2pConfigLength, 0);
    r[0] = command;
    for (int i = 0; i < 4; ++i) r[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(wpsMethod >> (8 * i));
    if (pin.size() == 8) std::copy(pin.begin(), pin.end(), r.begin() + 8);
    const size_t n = std::min<size_t>(deviceName.size(), 32);
    std::copy_n(deviceName.begin(), n, r.begin() + 16);
    r[48] = static_cast<uint8_t>(n);
    const size_t s = std::min<size_t>(ssid.size(), 32);
    std::copy_n(ssid.begin(), s, r.begin() + 52);
    r[84] = static_cast<uint8_t>(s);
    r[86] = intent;
    if (peer) std::copy(peer->begin(), peer->end(), r.begin() + 87);
    r[1227] = listen;
    r[1228] = operating;
    return r;
}

// The group owner's notice-of-absence request in the record's block (offset 267): the count of absences,
// then each absence's duration and their interval in microseconds (little-endian, at 4 and 8).
void PutNoARequest(Bytes* r, const ScenarioAction& act) {
    constexpr size_t kBlock = 267;
    (*r)[kBlock] = static_cast<uint8_t>(act.noaCount);
    for (int i = 0; i < 4; ++i) {
        (*r)[kBlock + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(act.noaDuration >> (8 * i));
        (*r)[kBlock + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(act.noaInterval >> (8 * i));
    }
}

std::string NoAText(const ScenarioAction& act) {
    if (act.noaCount == 0) return "";
    return ", absences " + (act.noaCount == 255 ? std::string("continuous") : std::to_string(act.noaCount)) + " of " +
           std::to_string(act.noaDuration) + " us every " + std::to_string(act.noaInterval) + " us";
}

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// What the adapter's registry lacks for Wi-Fi Direct (empty: nothing): the driver takes the utility's Wi-Fi Direct
// commands only with Wi-Fi Direct on, bit 0 of WifiDirectControl.
std::string WifiDirectRegistryHint(const RegistryFile& registry) {
    for (const RegistryValue& v : registry.values) {
        std::string name = v.name;
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name != "wifidirectcontrol") continue;
        if (v.isDword && (v.dword & 1) != 0) return {};
        return "the adapter's registry value WifiDirectControl has bit 0 clear: Wi-Fi Direct is off in its driver";
    }
    return "the adapter's registry has no WifiDirectControl value, so Wi-Fi Direct is off in its driver (bit 0 "
           "turns it on: the registry key of its [[adapter]], e.g. registry = { WifiDirectControl = 3902329 })";
}

bool Send(UtilityContext& u, uint8_t command, const Bytes& record, P2pOutcome* o, const std::string& what) {
    const OidResult r = u.os.Set(kZevOidSetP2pConfig, record);
    std::fprintf(u.out, "    ZEV_OID_N6_SET_P2P_CONFIG command %u (%s) answered 0x%08x (%s)\n", command, what.c_str(),
                 static_cast<unsigned>(r.status), NdisStatusName(r.status));
    if (r.status != 0) {
        const std::string hint = WifiDirectRegistryHint(u.host.Registry());
        o->failures.push_back("p2p: command " + std::to_string(command) + " (" + what + ") refused with " +
                              NdisStatusName(r.status) + (hint.empty() ? "" : ": " + hint));
    }
    return r.status == 0;
}

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The user's persistent-group switch (ZEV_OID_N6_SET_P2P_PERSIST, bit 0).
bool SetPersistent(UtilityContext& u, P2pOutcome* o) {
    const OidResult r = u.os.Set(kZevOidSetP2pPersist, {1, 0, 0, 0});
    std::fprintf(u.out, "    ZEV_OID_N6_SET_P2P_PERSIST (persistent groups on) answered 0x%08x (%s)\n",
                 static_cast<unsigned>(r.status), NdisStatusName(r.status));
    if (r.status != 0)
        o->failures.push_back(std::string("p2p: persistent groups refused with ") + NdisStatusName(r.status));
    return r.status == 0;
}

}  // namespace

Bytes PersistentTableRecord(const P2pStoredGroup& g) {
    Bytes r(kPersistentTableLength, 0);
    r[0] = 1;
    const size_t e = 4;
    r[e] = 1;
    r[e + 1] = g.myRule;
    std::copy(g.owner.begin(), g.owner.end(), r.begin() + static_cast<long>(e + 2));
    // The credential as a WPS profile: SSID length and SSID, authentication, encryption, key index, key
    // length and key, the MAC address.
    const WpsCredential& c = g.credential;
    const size_t ssid = std::min<size_t>(c.ssid.size(), 32);
    const size_t key = std::min<size_t>(c.key.size(), 64);
    PutLe32(r, e + 8, static_cast<uint32_t>(ssid));
    std::copy_n(c.ssid.begin(), ssid, r.begin() + static_cast<long>(e + 12));
    PutLe32(r, e + 44, c.authType);
    PutLe32(r, e + 48, c.encrType);
    PutLe32(r, e + 52, 1);
    PutLe32(r, e + 56, static_cast<uint32_t>(key));
    std::copy_n(c.key.begin(), key, r.begin() + static_cast<long>(e + 60));
    std::copy(c.mac.begin(), c.mac.end(), r.begin() + static_cast<long>(e + 124));
    static_assert(4 + kPersistentEntryLength * 8 == kPersistentTableLength);
    return r;
}

bool StorePersistentGroup(UtilityContext& u, P2pUtilityMemory* memory, uint8_t myRule, const kxpeer::Mac& owner,
                          const WpsCredential& credential) {
    if (!memory->persistent) return true;
    P2pStoredGroup g{myRule, owner, credential};
    const OidResult r = u.os.Set(kZevOidSetP2pPerstTab, PersistentTableRecord(g));
    std::fprintf(u.out,
                 "  %.3f s: %sp2p: stores the persistent group \"%s\" (%s, owner %s): "
                 "ZEV_OID_N6_SET_P2P_PERST_TAB answered 0x%08x (%s)\n",
                 u.Now(), u.prefix.c_str(), credential.ssid.c_str(), myRule == 1 ? "group owner" : "client",
                 kxpeer::MacText(owner).c_str(), static_cast<unsigned>(r.status), NdisStatusName(r.status));
    if (r.status != 0) return false;
    memory->group = g;
    return true;
}

P2pOutcome RunP2pCommand(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> peer, bool* enabled,
                         P2pUtilityMemory* memory) {
    P2pOutcome o;
    const std::string name = "kx-" + u.adapter;
    // The PIN's side, when the user chose one: the PIN this device displays (the registrar's PIN) or the one
    // typed on its keypad.
    const uint32_t sided = act.pinSide == "display" ? kWpsRegistrarPin : kWpsUserPin;
    const uint32_t method = act.method != "pin" ? kWpsPushButton : act.pinSide.empty() ? kWpsPin : sided;
    const std::string pinWhat = act.pinSide.empty() ? "PIN" : "PIN (" + act.pinSide + ")";
    std::fprintf(u.out, "  %.3f s: %sp2p %s%s%s\n", u.Now(), u.prefix.c_str(), act.command.c_str(),
                 peer ? " with " : "", peer ? kxpeer::MacText(*peer).c_str() : "");
    bool& on = *enabled;
    // The user's persistent setting: the utility turns persistent groups on before Wi-Fi Direct goes on (the
    // driver takes its control word then), or has the driver apply it again while it is on.
    if (act.persistent) memory->persistent = true;
    if (memory->persistent && act.command != "stop" && (!on || act.persistent)) {
        if (!SetPersistent(u, &o)) return o;
        if (on && !Send(u, kCmdApplyControl,
                        P2pConfigRecord(kCmdApplyControl, 0, "", name, "", kDefaultIntent, std::nullopt, 0, 0), &o,
                        "apply the control word"))
            return o;
    }
    if (!on && act.command != "stop") {
        // The utility gives the driver its event object first: the driver signals it and names the event in
        // the record the utility then reads.
        const uint32_t handle = kxsim::UserEventCreate();
        const Bytes h = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                         static_cast<uint8_t>(handle >> 16), static_cast<uint8_t>(handle >> 24)};
        const OidResult reg = u.os.Set(kZevOidSetP2pEvent, h);
        std::fprintf(u.out, "    ZEV_OID_N6_SET_P2P_EVENT (event object) answered 0x%08x (%s)\n",
                     static_cast<unsigned>(reg.status), NdisStatusName(reg.status));
        if (reg.status != 0) {
            o.failures.push_back(std::string("p2p: the event object refused with ") + NdisStatusName(reg.status));
            kxsim::UserEventClose(handle);
            return o;
        }
        // The handle stays the driver's until halt (its reference), the utility's own is closed.
        kxsim::UserEventClose(handle);
        AcknowledgeP2pEvent(u);
        // The utility turns Wi-Fi Direct on with the device's name before its first command.
        on = Send(u, kCmdOn, P2pConfigRecord(kCmdOn, 0, "", name, "", kDefaultIntent, std::nullopt, kSocialChannel, 0),
                  &o, "on");
        if (!on) return o;
    }
    const std::string groupSsid = "DIRECT-kx-" + u.adapter;
    const uint8_t intent = act.intent >= 0 ? static_cast<uint8_t>(act.intent) : kDefaultIntent;
    const uint32_t registrarMethod = act.method != "pin"   ? kWpsPushButton
                                     : act.pinSide.empty() ? kWpsRegistrarPin
                                                           : sided;
    const std::string registrarWhat = act.method != "pin"       ? "WPS by push button"
                                      : act.pinSide == "keypad" ? "WPS by the PIN typed on its keypad"
                                                                : "WPS by the PIN it displays";
    // An autonomous group owner starts within the command and names its event at once: the utility's wait
    // starts from the record it read before.
    std::optional<uint8_t> goWatchFrom;
    if (act.command == "go") goWatchFrom = LookAtP2pEvent(u).event.value_or(uint8_t{0});
    if (act.command == "find") {
        Send(u, kCmdRefresh, P2pConfigRecord(kCmdRefresh, 0, "", name, "", kDefaultIntent, std::nullopt, 0, 0), &o,
             "find");
    } else if (act.command == "listen" && act.intent < 0 && act.channel == 0) {
        // The classic listen: the device listens on its own listen channel (the record names none).
        Send(u, kCmdListen, P2pConfigRecord(kCmdListen, 0, "", name, "", kDefaultIntent, std::nullopt, 0, 0), &o,
             "listen");
        // With a method the utility also gives the WPS method it takes from whoever connects to it: push
        // button, or the PIN it displays (the registrar's PIN).
        if (!act.method.empty() && o.failures.empty())
            Send(u, kCmdWpsConfig,
                 P2pConfigRecord(kCmdWpsConfig, registrarMethod, act.pin, name, "", kDefaultIntent, std::nullopt, 0, 0),
                 &o, registrarWhat);
    } else if (act.command == "listen") {
        // A listen with the user's GO intent or listen channel: the utility's service mode takes both (its start
        // applies the intent, its listen the channel), then the WPS method it takes from whoever connects.
        const uint8_t listen = static_cast<uint8_t>(act.channel != 0 ? act.channel : kSocialChannel);
        Send(u, kCmdServiceStart, P2pConfigRecord(kCmdServiceStart, 0, "", name, "", intent, std::nullopt, listen, 0),
             &o, "service mode, GO intent " + std::to_string(intent));
        if (o.failures.empty())
            Send(u, kCmdServiceListen,
                 P2pConfigRecord(kCmdServiceListen, 0, "", name, "", intent, std::nullopt, listen, 0), &o,
                 "listen on channel " + std::to_string(listen));
        if (!act.method.empty() && o.failures.empty())
            Send(u, kCmdServiceWpsConfig,
                 P2pConfigRecord(kCmdServiceWpsConfig, registrarMethod, act.pin, name, "", intent, std::nullopt, 0, 0),
                 &o, registrarWhat);
    } else if (act.command == "go") {
        Bytes r =
            P2pConfigRecord(kCmdConnect, method, act.pin, name, groupSsid, kIntentAutonomousGo, std::nullopt,
                            kSocialChannel, static_cast<uint8_t>(act.channel != 0 ? act.channel : kSocialChannel));
        PutNoARequest(&r, act);
        Send(u, kCmdConnect, r, &o, "autonomous group owner" + NoAText(act));
    } else if (act.command == "connect" || act.command == "invite") {
        // A group owner's connect command takes the peer into its group (its registrar by the method); a device
        // not yet in a group looks for the peer and forms one with it.
        Bytes r = P2pConfigRecord(kCmdConnect, method, act.pin, name, groupSsid, intent, peer, kSocialChannel,
                                  kSocialChannel);
        PutNoARequest(&r, act);
        Send(u, kCmdConnect, r, &o,
             act.command + " by " + (act.method == "pin" ? pinWhat : "push button") + ", GO intent " +
                 std::to_string(intent) + NoAText(act));
    } else if (act.command == "provision") {
        // The utility gives the WPS method first, then asks the peer by provision discovery; the negotiation
        // that follows forms the group.
        Send(u, kCmdWpsConfig, P2pConfigRecord(kCmdWpsConfig, method, act.pin, name, "", intent, std::nullopt, 0, 0),
             &o, act.method == "pin" ? "WPS by " + pinWhat : "WPS by push button");
        if (o.failures.empty())
            Send(u, kCmdProvision, P2pConfigRecord(kCmdProvision, method, act.pin, name, "", intent, peer, 0, 0), &o,
                 "provision discovery");
    } else if (act.command == "service") {
        // The utility asks the peer for its services: the driver looks for it and sends its query.
        Send(u, kCmdServiceQuery, P2pConfigRecord(kCmdServiceQuery, 0, "", name, "", kDefaultIntent, peer, 0, 0), &o,
             "service discovery");
    } else if (act.command == "stop") {
        Send(u, kCmdStop, P2pConfigRecord(kCmdStop, 0, "", name, "", kDefaultIntent, std::nullopt, 0, 0), &o, "stop");
        Send(u, kCmdOff, P2pConfigRecord(kCmdOff, 0, "", name, "", kDefaultIntent, std::nullopt, 0, 0), &o, "off");
        on = false;
    }
    const bool listensForConnect = act.command == "listen" && !act.method.empty();
    // A group owner that invites a device into its running group already serves it: no event to wait for.
    const bool invitesIntoGroup = act.command == "invite" && memory->servesGroup;
    if (act.command == "stop") memory->servesGroup = false;
    if (invitesIntoGroup && o.failures.empty()) memory->invitedIntoGroup = true;
    if (o.failures.empty() && !invitesIntoGroup &&
        (act.command == "connect" || act.command == "go" || act.command == "invite" || act.command == "provision" ||
         listensForConnect)) {
        const P2pEventLook look = LookAtP2pEvent(u);
        o.watchFrom = goWatchFrom.value_or(look.event.value_or(uint8_t{0}));
    }
    return o;
}

P2pOutcome AcceptInvitation(UtilityContext& u, const ScenarioAction& listen, const kxpeer::Mac& owner, bool* enabled,
                            P2pUtilityMemory* memory) {
    // The device only listened: it looks for the group owner first (a discovery cycle), then asks it.
    ScenarioAction find = listen;
    find.command = "find";
    find.persistent = false;
    P2pOutcome f = RunP2pCommand(u, find, std::nullopt, enabled, memory);
    if (!f.failures.empty()) return f;
    u.runTo(kxsim::Now() + kxsim::Sec(kInviteFindSeconds));
    memory->accept = listen;
    memory->accept.command = "provision";
    memory->accept.persistent = false;
    return RunP2pCommand(u, memory->accept, owner, enabled, memory);
}

void AcknowledgeP2pEvent(UtilityContext& u) { (void)u.os.Set(kZevOidSetP2pEventReady, {1, 0, 0, 0}); }

bool GiveGroupPmk(UtilityContext& u, const std::string& ssid, const std::string& passphrase) {
    const Bytes pmk = kxpeer::PassphraseToPsk(passphrase, Bytes(ssid.begin(), ssid.end()));
    Bytes rec(32 + pmk.size(), 0);  // Length, KeyIndex, KeyLength, BSSID (broadcast), RSC, the key
    rec[0] = static_cast<uint8_t>(rec.size());
    rec[8] = static_cast<uint8_t>(pmk.size());
    std::fill(rec.begin() + 12, rec.begin() + 18, 0xFF);
    std::copy(pmk.begin(), pmk.end(), rec.begin() + 32);
    const OidResult r = u.os.Set(kZevOidSetPmk, rec);
    std::fprintf(u.out, "    the group owner's PMK answered 0x%08x (%s)\n", static_cast<unsigned>(r.status),
                 NdisStatusName(r.status));
    return r.status == 0;
}

P2pEventLook LookAtP2pEvent(UtilityContext& u) {
    P2pEventLook l;
    const OidResult st = u.os.Query(kZevOidQueryP2pStatus, kP2pStatusLength);
    if (st.status == 0 && !st.buffer.empty()) l.event = st.buffer[0];
    if (st.status == 0 && st.buffer.size() > 1) l.errorCode = st.buffer[1];
    const OidResult link = u.os.Query(kZevOidQueryWifiDirectLinkstate, 4);
    if (link.status == 0 && link.buffer.size() >= 4) l.linkState = Le32(link.buffer, 0);
    return l;
}

}  // namespace kxhost
