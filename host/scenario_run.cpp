// The scenario runner.
#include "host/scenario_run.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>

#include "host/dot11_names.h"
#include "host/host.h"
#include "host/native_wifi_os.h"
#include "host/ndis5_os.h"
#include "host/ndis5_softap.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "host/os_softap.h"
#include "host/os_supplicant_session.h"
#include "host/os_timeline.h"
#include "host/run_progress.h"
#include "host/scenario_adapters.h"
#include "host/scenario_shared.h"
#include "host/traffic_theory.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"
#include "sim/peers/ibss_station.h"

namespace kxhost {

namespace {

struct World {
    std::shared_ptr<kxdev::ChipUsbDevice> chip;  // the adapter's emulated chip, for usb-fault
    uint64_t start = 0;                          // virtual time of the scenario's 0 s
    // The links whose signal fades, set on the air once the scenario's 0 s is known (StartFades).
    struct FadingLink {
        kxsim::Medium::RadioId from, to;
        const ScenarioLink* link;
    };
    std::vector<FadingLink> fades;
    std::map<std::string, std::unique_ptr<kxpeer::RadioPeer>> peers;
    std::map<std::string, kxpeer::Mac> addresses;
    TrafficLedger ledger;
    kxpeer::Mac adapter{};  // the adapter's address, as the operating system reads it
    // The operating system's sends of test traffic not yet completed (their indices): only their completions
    // count for the traffic (the supplicant's EAPOL answers are not test traffic).
    std::set<size_t> trafficSends;
    const kxsim::Medium* air = nullptr;  // the air and the adapter's radio on it (the theoretical throughput)
    kxsim::Medium::RadioId adapterRadio = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // timers of the world check it
    StationSends stationSends;                                   // what became of the stations' station-send frames

    kxpeer::RadioPeer* Find(const std::string& name) const { return FindScenarioPeer(peers, name); }
    // A peer name or a MAC address.
    std::optional<kxpeer::Mac> Resolve(const std::string& s) const {
        return s == "adapter" ? adapter : ResolveAddress(addresses, s);
    }
};

bool IsOsAction(const ScenarioAction& a) {
    return a.what == "power" || a.what == "remove" || a.what == "scan" || a.what == "connect" || a.what == "send" ||
           a.what == "disconnect" || a.what == "start-ap";
}

std::string MacText(const kxpeer::Mac& m) {
    char t[18];
    std::snprintf(t, sizeof(t), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The operating system's scan: the request, the wait for its confirmation, the network list read with a
// buffer grown as the miniport asks, and one line per network.
void PerformScan(Host& host, NativeWifiOs& os, std::FILE* out, uint64_t start, OsActionOutcome* o) {
    // Any BSS type, an automatic scan (active or passive as the adapter chooses), the wildcard SSID.
    const OsScanOutcome s = OsScan(host, os, BuildScanRequest(3, 3, {""}), kxsim::Ms(10500));
    ReportNativeScan(out, DoneHead(start, "scan", o->at), s, o);
}

// What the operating system knows of its connection, from the indications it was given: connected (and to
// which access point) after an association completion with success, no longer after a disassociation.
// The network the last connect before `a` asked for (none: empty).
std::string LastConnectTarget(const Scenario& sc, const ScenarioAction& a) {
    std::string target;
    for (const ScenarioAction& b : sc.actions) {
        if (&b == &a) break;
        if (b.what == "connect") target = b.target;
    }
    return target;
}

struct OsLink {
    uint64_t seen = 0;  // NativeWifiOs::IndicationMark after the last indication looked at
    bool connected = false;
    kxpeer::Mac bssid{};

    void Update(const NativeWifiOs& os) { FollowAssociation(os, &seen, &connected, &bssid); }
};

// The operating system's side of a run: its requests and traffic, on the host thread.
struct OsSide {
    Host& host;
    NativeWifiOs& os;
    World& w;
    const Scenario& sc;
    std::FILE* out;
    OsLink link;
    std::shared_ptr<OsSupplicantSession> supplicant;  // the connection's (PSK networks)
    bool accessPoint = false;                         // the adapter runs the OS's access point (start-ap)
    ScenarioOutcome* result = nullptr;
    std::unique_ptr<OsConnectRun> connecting;  // the last connect, taken further as its completions come
    const ScenarioAction* connectAction = nullptr;

    // A step the scenario asked for failed: the run fails, and the report says what and why.
    void Fail(const std::string& what) const {
        if (result != nullptr) result->failures.push_back(what);
    }
};

// A connect still waiting for its completions when the OS does something that ends it (a disconnect, a new
// connect, the end of the run): said, and a failure.
void AbandonConnect(OsSide& side, const char* why) {
    if (!side.connecting || side.connecting->Done() || side.connectAction == nullptr) return;
    const ScenarioAction& a = *side.connectAction;
    const std::string what = "connect to \"" + a.target + "\" (line " + std::to_string(a.line) + ", asked at " +
                             FormatSeconds(Seconds(side.connecting->StartedAt() - side.w.start)) + ")";
    std::fprintf(side.out, "  %.3f s: %s: still waiting for its completions, given up for %s: FAILED\n",
                 Seconds(kxsim::Now() - side.w.start), what.c_str(), why);
    side.Fail(what + ": still waiting for its completions when " + why + " came");
    side.connecting.reset();
}

// What a connect came to, printed when it did: the completions and, on a PSK network, the handshakes; a
// connect that did not end connected with its keys set fails the run, with the reason.
void ReportConnect(OsSide& side, const ScenarioAction& a, const OsConnectOutcome& c, double askedAt, size_t index) {
    std::FILE* out = side.out;
    const double at = Seconds(kxsim::Now() - side.w.start);
    const std::string what = "connect to \"" + a.target + "\" (line " + std::to_string(a.line) + ", asked at " +
                             FormatSeconds(askedAt) + ")";
    std::string why;
    const std::string text = ConnectOutcomeText(c, a.security, &why);
    std::fprintf(out, "  %.3f s: %s: %s", at, what.c_str(), text.c_str());
    // A connect that never got as far as the keys: the access point's refusal, as it logged it, names why.
    if (!why.empty() && !(c.connected && c.connectionStatus == 0)) {
        if (const std::string refusal = ApRefusalOf(side.sc, side.w.peers, side.w.adapter, a.target); !refusal.empty())
            why += ": " + refusal;
    }
    std::fprintf(out, "%s%s\n", why.empty() ? "" : ": FAILED (", why.empty() ? "" : (why + ")").c_str());
    if (!why.empty()) side.Fail(what + ": " + why);
    if (side.result != nullptr && index < side.result->osActions.size()) {
        OsActionOutcome& o = side.result->osActions[index];
        o.confirmed = why.empty();
        o.status = c.connected ? c.connectionStatus : c.associationStatus;
        o.reason = c.endReason;
    }
    // The supplicant stays with the connection and answers the access point's later handshakes (a group
    // rekey, a new access point after a roam): one line for each answer and each key set.
    side.supplicant = c.supplicant;
    if (side.supplicant) {
        const uint64_t start = side.w.start;
        side.supplicant->SetReport([out, start](const std::string& line) {
            std::fprintf(out, "  %.3f s: the OS's supplicant: %s\n", Seconds(kxsim::Now() - start), line.c_str());
        });
    }
}

void PerformDisconnect(OsSide& side, OsActionOutcome* o, bool underWay);

// The operating system's connect: its settings requests and the connect request now; the completions and,
// on a PSK network, the key handshakes as they come, while the OS's other actions go on at their times.
void PerformConnect(OsSide& side, const ScenarioAction& a, OsActionOutcome* o) {
    std::FILE* out = side.out;
    // A new connection has its own supplicant: the last one's ends before the request, and a connect still
    // waiting for its completions is given up.
    side.supplicant.reset();
    AbandonConnect(side, "a new connect");
    // The stack applies a profile to a station that is not connected (settings such as the hidden-network
    // one are taken only then): connected, it leaves its network first, as a user's pick of another network
    // (or of the same one again) does.
    side.link.Update(side.os);
    double requestAt = o->at;
    if (side.link.connected) {
        OsActionOutcome leave;
        leave.at = o->at;
        PerformDisconnect(side, &leave, true);
        side.link.Update(side.os);
        requestAt = Seconds(kxsim::Now() - side.w.start);
    }
    const OsConnectProfile profile = ConnectProfileOf(a);
    auto run = std::make_unique<OsConnectRun>(side.host, side.os, profile, kxsim::Sec(12));
    const bool started = run->Start();
    const OsConnectOutcome& c = run->Outcome();
    std::fprintf(out, "  %.3f s: connect to \"%s\" (%s)", requestAt, a.target.c_str(), a.security.c_str());
    if (!c.requests.empty()) o->status = c.requests.back().result.status;
    if (!started) {
        const OsConnectRequest& r = c.requests.back();
        std::fprintf(out, ": %s answered %s: FAILED\n", OidName(r.oid), NdisStatusText(r.result.status).c_str());
        side.Fail("connect to \"" + a.target + "\" (line " + std::to_string(a.line) + "): " + OidName(r.oid) +
                  " answered " + NdisStatusText(r.result.status));
        return;
    }
    std::fprintf(out, ": OID_DOT11_CONNECT_REQUEST answered %s; the stack waits for the completions\n",
                 NdisStatusText(o->status).c_str());
    const size_t index = side.result != nullptr ? side.result->osActions.size() : 0;
    OsSide* s = &side;
    const double askedAt = o->at;
    run->SetOnDone(
        [s, &a, askedAt, index](const OsConnectOutcome& done) { ReportConnect(*s, a, done, askedAt, index); });
    // The handshakes' answers and keys as they happen.
    const uint64_t runStart = side.w.start;
    run->SetSupplicantReport([out, runStart](const std::string& line) {
        std::fprintf(out, "  %.3f s: the OS's supplicant: %s\n", Seconds(kxsim::Now() - runStart), line.c_str());
    });
    side.connecting = std::move(run);
    side.connectAction = &a;
}

// Frame k of the operating system's test traffic, handed to the miniport as the native stack sends data:
// an 802.11 data frame to the distribution system through the access point it is connected to. Without a
// connection the stack sends nothing.
void PerformSendFrame(OsSide& side, const ScenarioAction& a, uint32_t k) {
    World& w = side.w;
    side.link.Update(side.os);
    const kxpeer::Mac to = a.target == "ds" ? kDsHost : w.Resolve(a.target).value_or(kDsHost);
    if (k == 0) {
        std::fprintf(side.out, "  %.3f s: send: %u frame%s of %u bytes at %g per second to %s (%s)",
                     Seconds(kxsim::Now() - w.start), a.count, a.count == 1 ? "" : "s", a.size, a.rate,
                     a.target == "ds" ? "the distribution system" : a.target.c_str(), MacText(to).c_str());
        if (side.accessPoint) {
            std::fprintf(side.out, " from the adapter's access point\n");
        } else if (side.link.connected) {
            std::fprintf(side.out, " through %s\n", MacText(side.link.bssid).c_str());
        } else {
            std::fprintf(side.out, ": no connection, the stack holds them back\n");
        }
    }
    if (!side.link.connected && !side.accessPoint) {
        w.ledger.NotSent(TrafficDirection::FromOs);
        return;
    }
    const TrafficTag tag{StreamOf(side.sc, a), k};
    const Bytes payload = TrafficPayload(tag.stream, tag.sequence, a.size);
    // As the access point the stack addresses each frame to its station; as a station, to its access point.
    w.trafficSends.insert(
        side.os.Send({side.accessPoint ? FromDsDataFrame(to, w.adapter, w.adapter, kTrafficEtherType, payload)
                                       : ToDsDataFrame(side.link.bssid, w.adapter, to, kTrafficEtherType, payload)}));
    w.ledger.Sent(TrafficDirection::FromOs, tag, a.size, kxsim::Now());
    for (const SendCompletion& c : side.os.TakeSendCompletions())
        if (w.trafficSends.erase(c.index) != 0 && c.status != NDIS_STATUS_SUCCESS)
            w.ledger.SendFailed(TrafficDirection::FromOs);
}

// The operating system's disconnect: the request, its answer, and the disassociation it is then told of. With
// no link up and none being made (`underWay`: a connect the stack still waited for) there is nothing to end.
void PerformDisconnect(OsSide& side, OsActionOutcome* o, bool underWay) {
    NativeWifiOs& os = side.os;
    const std::optional<kxsim::StatusIndicationRecord> lost = LinkLost(os);
    using P = DOT11_DISASSOCIATION_PARAMETERS;
    if (lost) {
        // The driver told the stack of the link's loss already: the stack has no connection left to end and
        // sends no request.
        o->confirmed = true;
        const std::string why = side.connectAction == nullptr
                                    ? std::string()
                                    : ApRefusalOf(side.sc, side.w.peers, side.w.adapter, side.connectAction->target);
        std::fprintf(side.out, "  %.3f s: disconnect: %s\n", o->at,
                     LinkAlreadyDownText(*lost, side.w.start, why, &o->reason).c_str());
        return;
    }
    if (!underWay && !side.accessPoint && LinkNotUp(os)) {
        o->confirmed = true;
        const std::string why = side.connectAction == nullptr
                                    ? std::string()
                                    : ApRefusalOf(side.sc, side.w.peers, side.w.adapter, side.connectAction->target);
        std::fprintf(side.out, "  %.3f s: disconnect: %s\n", o->at,
                     LinkNotUpText("no association completed", why).c_str());
        return;
    }
    const uint64_t from = os.IndicationMark();
    // The request, its answer and the disassociation the stack then waits for, each on its line when it
    // happens (what the OS is told meanwhile comes between).
    std::fprintf(side.out, "  %.3f s: disconnect: OID_DOT11_DISCONNECT_REQUEST\n", o->at);
    const OidResult r = os.Set(kOidDot11DisconnectRequest, {});
    o->status = r.status;
    o->completed = r.completed;
    std::fprintf(side.out, "  %.3f s: disconnect: answered 0x%08x (%s)\n", Seconds(kxsim::Now() - side.w.start),
                 static_cast<unsigned>(r.status), NdisStatusName(r.status));
    const uint64_t until = kxsim::Now() + kxsim::Sec(1);
    while (!o->confirmed) {
        for (const kxsim::StatusIndicationRecord& r : os.IndicationsSince(from)) {
            if (r.code != NDIS_STATUS_DOT11_DISASSOCIATION || r.buffer.size() < sizeof(P)) continue;
            o->confirmed = true;
            std::memcpy(&o->reason, r.buffer.data() + offsetof(P, uReason), sizeof(o->reason));
            kxpeer::Mac peer{};
            std::memcpy(peer.data(), r.buffer.data() + offsetof(P, MacAddr), peer.size());
            std::fprintf(side.out, "  %.3f s: disconnect: disassociation from %s indicated (reason %s)\n",
                         Seconds(r.time - side.w.start), MacText(peer).c_str(), AssocStatusText(o->reason).c_str());
            break;
        }
        if (o->confirmed || kxsim::Now() >= until) break;
        side.host.Run(kxsim::Ms(10));
    }
    if (!o->confirmed)
        std::fprintf(side.out, "  %.3f s: disconnect: no disassociation indicated within 1 s\n",
                     Seconds(kxsim::Now() - side.w.start));
}

// The operating system starts the adapter's own SoftAP (the registry asked for it when the adapter
// started): the requests, then the connection the driver indicates for it.
void PerformStartAp(OsSide& side, const ScenarioAction& a, OsActionOutcome* o) {
    const OsSoftApOutcome r = OsStartSoftAp(side.host, side.os, SoftApProfileOf(a), kxsim::Ms(200));
    o->status = r.requests.empty() ? 0 : r.requests.back().result.status;
    for (const auto& i : r.indications)
        if (i.code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION) o->confirmed = true;
    side.accessPoint = !r.refused && o->confirmed;
    std::fprintf(side.out, "%s: SoftAP \"%s\" on channel %u (%s): ", DoneHead(side.w.start, "start-ap", o->at).c_str(),
                 a.target.c_str(), a.channel, a.security.c_str());
    if (r.refused) {
        std::fprintf(side.out, "request 0x%08x refused with 0x%08x (%s)\n",
                     static_cast<unsigned>(r.requests.back().oid), static_cast<unsigned>(o->status),
                     NdisStatusName(o->status));
    } else {
        std::fprintf(side.out, "%s\n", o->confirmed ? "connection indicated" : "no connection indicated");
    }
    // Where the access point really is: the channel the chip's radio is on.
    if (auto tx = side.host.TxSide(); tx && o->confirmed && tx->Channel() != a.channel) {
        std::fprintf(side.out, "    the adapter's radio is on channel %u, not on the channel %u asked: FAILED\n",
                     tx->Channel(), a.channel);
        side.Fail("start-ap (line " + std::to_string(a.line) + "): the access point is on channel " +
                  std::to_string(tx->Channel()) + ", not on the channel " + std::to_string(a.channel) + " asked");
    }
}

// The operating system's actions, on the host thread.
void PerformOs(OsSide& side, const ScenarioAction& a, ScenarioOutcome* result) {
    Host& host = side.host;
    NativeWifiOs& os = side.os;
    std::FILE* out = side.out;
    OsActionOutcome o;
    o.at = Seconds(kxsim::Now() - side.w.start);
    if (a.what == "disconnect") {
        o.what = "disconnect";
        side.supplicant.reset();  // the operating system's supplicant ends with the connection
        const bool underWay = side.connecting && !side.connecting->Done();
        AbandonConnect(side, "the disconnect");
        PerformDisconnect(side, &o, underWay);
        if (o.status != NDIS_STATUS_SUCCESS || !o.confirmed)
            side.Fail("disconnect (line " + std::to_string(a.line) + "): " +
                      (o.status != NDIS_STATUS_SUCCESS
                           ? "OID_DOT11_DISCONNECT_REQUEST answered " + NdisStatusText(o.status)
                           : std::string("no disassociation indicated within 1 s")));
    } else if (a.what == "scan") {
        o.what = "scan";
        PerformScan(host, os, out, side.w.start, &o);
        if (const std::string why = ScanFailure(a, o, false); !why.empty()) side.Fail(why);
    } else if (a.what == "connect") {
        o.what = "connect";
        PerformConnect(side, a, &o);
    } else if (a.what == "start-ap") {
        o.what = "start-ap";
        PerformStartAp(side, a, &o);
        if (!side.accessPoint)
            side.Fail("start-ap (line " + std::to_string(a.line) + "): " +
                      (o.status != NDIS_STATUS_SUCCESS ? "a request answered " + NdisStatusText(o.status)
                                                       : std::string("no connection indicated")));
    } else if (a.what == "remove") {
        o.what = "remove";
        std::fprintf(out, "  %.3f s: remove: the device is pulled, the driver told (surprise removal)\n", o.at);
        host.SurpriseRemove();
    } else {
        o.what = PowerName(a);
        const OidResult r = os.Set(kOidPnpSetPower, PowerStateValue(a));
        o.status = r.status;
        o.completed = r.completed;
        std::fprintf(out, "  %.3f s: %s\n", o.at, PowerText(a, r.status, r.pending, r.completed).c_str());
        if (r.status != NDIS_STATUS_SUCCESS || !r.completed) side.Fail(PowerFailure(a, r.status, r.completed));
    }
    result->osActions.push_back(o);
}

// The NDIS 5.1 operating system's side of a run (ostrel): the legacy 802.11 requests, the media state it
// was told of, and Ethernet frames through SendPackets.
struct N51Side {
    Host& host;
    Ndis51Os& os;
    World& w;
    const Scenario& sc;
    std::FILE* out;
    uint64_t seen = 0;  // status indications looked at
    bool connected = false;
    uint64_t end = 0;  // the run's end: a connect waits no longer
    // The last media indications as they were made: a disconnect asked after the link went down says when.
    bool mediaUp = false;
    uint64_t mediaDownAt = 0;
    bool asked = false;  // a connect or the utility's SoftAP was asked for: the miniport has an SSID to follow
    void Update() {
        // Only the indications made since the last look are copied.
        std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> fresh;
        const uint64_t start = kxsim::Ndis51HostStatusesSince(host.AdapterHandle(), seen, &fresh);
        for (const auto& st : fresh) {
            if (st.status == kN51MediaConnect) connected = true;
            if (st.status == kN51MediaDisconnect) connected = false;
        }
        seen = start + fresh.size();
    }
    static constexpr NDIS_STATUS kN51MediaConnect = static_cast<NDIS_STATUS>(0x4001000B);
    static constexpr NDIS_STATUS kN51MediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
};

std::string DoneHead(const N51Side& side, const char* what, double askedAt) {
    return kxhost::DoneHead(side.w.start, what, askedAt);
}

void PerformN51Scan(N51Side& side, OsActionOutcome* o) {
    // A wireless configuration service asks for a scan and reads the list a little later.
    ReportN51Scan(side.out, DoneHead(side, "scan", o->at), side.os.Scan(kxsim::Ms(1500)), o);
}

// The NDIS 5.1 steps' view of the one adapter's side.
N51Steps StepsOf(const N51Side& side) {
    return {side.host, side.os, side.out, side.sc, side.w.peers, side.w.start, side.end, side.w.adapter, ""};
}

void PerformN51(N51Side& side, const ScenarioAction& a, ScenarioOutcome* result) {
    OsActionOutcome o;
    o.at = Seconds(kxsim::Now() - side.w.start);
    o.what = a.what;
    if (a.what == "scan") {
        PerformN51Scan(side, &o);
        if (const std::string why = ScanFailure(a, o, true); !why.empty()) result->failures.push_back(why);
    } else if (a.what == "connect") {
        side.asked = true;
        // What the connect came to is counted in its record (the next one) and the run's failures when it ends.
        const auto fail = [result, &a](const OsActionOutcome& done, const std::string& why) {
            if (done.confirmed) return;
            if (a.bss == "ibss") {
                result->failures.push_back("ad hoc connect to \"" + a.target + "\" (line " + std::to_string(a.line) +
                                           "): the adapter joined or started no IBSS: " + why);
            } else {
                result->failures.push_back("connect to \"" + a.target + "\" (line " + std::to_string(a.line) +
                                           ", asked at " + FormatSeconds(done.at) +
                                           "): " + (why.empty() ? "not connected with its keys set" : why));
            }
        };
        const size_t index = result->osActions.size();
        std::string why;
        const bool underWay = PerformN51Connect(
            StepsOf(side), a, &o, &why, [result, index, fail](const OsActionOutcome& done, const std::string& why) {
                if (index < result->osActions.size()) {
                    result->osActions[index].status = done.status;
                    result->osActions[index].confirmed = done.confirmed;
                }
                fail(done, why);
            });
        if (!underWay) fail(o, why);
    } else if (a.what == "disconnect") {
        side.os.GiveUpConnect("the disconnect");
        if (side.mediaDownAt != 0 && !side.mediaUp) {
            // The miniport told of the link's loss already (it takes no disassociate request then): the stack
            // sends none and waits for no second media disconnect.
            const std::string why = ApRefusalOf(side.sc, side.w.peers, side.w.adapter, LastConnectTarget(side.sc, a));
            std::fprintf(side.out, "%s: %s\n", DoneHead(side, "disconnect", o.at).c_str(),
                         MediaAlreadyDownText(side.mediaDownAt, side.w.start, why).c_str());
            o.confirmed = true;
            result->osActions.push_back(o);
            return;
        }
        if (!side.asked && !side.mediaUp) {
            // Nothing was asked of the miniport and it indicated no link: there is nothing to end.
            std::fprintf(side.out, "%s: %s\n", DoneHead(side, "disconnect", o.at).c_str(),
                         LinkNotUpText("no media connect indicated", {}).c_str());
            o.confirmed = true;
            result->osActions.push_back(o);
            return;
        }
        const Ndis51Os::DisconnectOutcome d = side.os.Disconnect(kxsim::Sec(1));
        o.status = d.request.status;
        o.confirmed = d.disconnected;
        std::fprintf(side.out, "%s: OID_802_11_DISASSOCIATE answered 0x%08x (%s), %s\n",
                     DoneHead(side, "disconnect", o.at).c_str(), static_cast<unsigned>(d.request.status),
                     NdisStatusName(d.request.status),
                     d.disconnected ? "media disconnect indicated" : "no media disconnect within 1 s");
        if (d.request.status != NDIS_STATUS_SUCCESS)
            result->failures.push_back("disconnect (line " + std::to_string(a.line) +
                                       "): OID_802_11_DISASSOCIATE answered " + NdisStatusText(d.request.status));
    } else if (a.what == "start-ap") {
        side.asked = true;
        std::string why;
        PerformN51StartAp(StepsOf(side), a, &o, &why);
        side.Update();
        if (!o.confirmed) result->failures.push_back("start-ap (line " + std::to_string(a.line) + "): " + why);
    } else if (a.what == "remove") {
        std::fprintf(side.out,
                     "  %.3f s: remove: the device is pulled, the driver told (NdisDevicePnPEventSurpriseRemoved)\n",
                     o.at);
        side.host.SurpriseRemove();
    } else if (a.what == "power") {
        o.what = PowerName(a);
        PerformN51Power(StepsOf(side), a, &o);
    } else {
        std::fprintf(side.out, "  %.3f s: %s: no NDIS 5.1 counterpart, not run\n", o.at, a.what.c_str());
    }
    result->osActions.push_back(o);
}

// Frame k of the operating system's test traffic as an NDIS 5.1 stack sends it: an Ethernet frame of the
// test EtherType from the adapter's address, through SendPackets.
void PerformN51SendFrame(N51Side& side, const ScenarioAction& a, uint32_t k) {
    World& w = side.w;
    side.Update();
    const kxpeer::Mac to = a.target == "ds" ? kDsHost : w.Resolve(a.target).value_or(kDsHost);
    if (k == 0) {
        std::fprintf(side.out, "  %.3f s: send: %u frame%s of %u bytes at %g per second to %s (%s)%s\n",
                     Seconds(kxsim::Now() - w.start), a.count, a.count == 1 ? "" : "s", a.size, a.rate,
                     a.target == "ds" ? "the distribution system" : a.target.c_str(), MacText(to).c_str(),
                     side.connected ? "" : ": media disconnected, the stack holds them back");
    }
    if (!side.connected) {
        w.ledger.NotSent(TrafficDirection::FromOs);
        return;
    }
    const TrafficTag tag{StreamOf(side.sc, a), k};
    Bytes frame(to.begin(), to.end());
    frame.insert(frame.end(), w.adapter.begin(), w.adapter.end());
    frame.push_back(static_cast<uint8_t>(kTrafficEtherType >> 8));
    frame.push_back(static_cast<uint8_t>(kTrafficEtherType));
    const Bytes payload = TrafficPayload(tag.stream, tag.sequence, a.size);
    frame.insert(frame.end(), payload.begin(), payload.end());
    w.trafficSends.insert(side.os.Send({frame}));
    w.ledger.Sent(TrafficDirection::FromOs, tag, a.size, kxsim::Now());
}

// Frame k of an access point's test traffic from its distribution system to the adapter, then the next at
// its time.
void ApSendFrame(World& w, kxpeer::AccessPoint* ap, const ScenarioAction& a, uint16_t stream, uint32_t k) {
    kxpeer::Msdu m;
    m.da = a.target == "broadcast" ? kxpeer::Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} : w.adapter;
    m.sa = kDsHost;
    m.payload = TrafficMsduBody(stream, k, a.size);
    w.ledger.Sent(TrafficDirection::ToOs, {stream, k}, a.size, kxsim::Now());
    ap->SendFromDs(m);
    if (k + 1 >= a.count) return;
    std::weak_ptr<bool> alive = w.alive;
    World* world = &w;
    kxsim::ScheduleAt(FrameTime(w.start, a, k + 1), [alive, world, ap, a, stream, k] {
        if (!alive.expired()) ApSendFrame(*world, ap, a, stream, k + 1);
    });
}

// Frame k of an IBSS station's test traffic to the adapter, then the next at its time.
void IbssSendFrame(World& w, kxpeer::IbssStation* sta, const ScenarioAction& a, uint16_t stream, uint32_t k) {
    w.ledger.Sent(TrafficDirection::ToOs, {stream, k}, a.size, kxsim::Now());
    sta->SendData(w.adapter, TrafficMsduBody(stream, k, a.size));
    if (k + 1 >= a.count) return;
    std::weak_ptr<bool> alive = w.alive;
    World* world = &w;
    kxsim::ScheduleAt(FrameTime(w.start, a, k + 1), [alive, world, sta, a, stream, k] {
        if (!alive.expired()) IbssSendFrame(*world, sta, a, stream, k + 1);
    });
}

// Test traffic that reached an access point's distribution system; with its echo on, the frame goes back.
void OnDistributionSystem(World& w, bool echo, const kxpeer::Msdu& m) {
    const auto payload = TrafficPayloadOfMsdu(m.payload);
    if (!payload) return;
    w.ledger.Received(TrafficDirection::FromOs, *payload, kxsim::Now());
    const auto tag = ReadTrafficPayload(payload->data(), payload->size());
    if (echo && tag && !kxpeer::IsGroupAddress(m.da))
        w.ledger.Sent(TrafficDirection::ToOs, *tag, w.ledger.SizeOf(TrafficDirection::FromOs, *tag), kxsim::Now());
}

// The fading links' schedules, from the scenario's 0 s.
void StartFades(World& w, kxsim::Medium* air) {
    for (const World::FadingLink& f : w.fades) StartFade(*air, f.from, f.to, *f.link, w.start);
}

void Perform(World& w, const ScenarioAction& a, uint16_t stream, std::FILE* out) {
    if (a.what == "usb-fault") {
        std::fprintf(out, "  %.3f s: %s\n", Seconds(kxsim::Now() - w.start), UsbFaultText(a, w.chip).c_str());
        InjectUsbFault(w.chip, a);
        return;
    }
    kxpeer::RadioPeer* peer = w.Find(a.peer);
    if (peer == nullptr) return;
    if (PerformPeerAction(out, w.start, peer, a, [&w](const std::string& n) { return w.Resolve(n); })) return;
    if (a.what == "peer-send") {
        std::fprintf(out, "    %u frame%s of %u bytes at %g per second to the adapter (%s)\n", a.count,
                     a.count == 1 ? "" : "s", a.size, a.rate, MacText(w.adapter).c_str());
        IbssSendFrame(w, static_cast<kxpeer::IbssStation*>(peer), a, stream, 0);
        return;
    }
    if (a.what == "ap-send") {
        std::fprintf(out, "    %u frame%s of %u bytes at %g per second from the distribution system (%s) to %s (%s)\n",
                     a.count, a.count == 1 ? "" : "s", a.size, a.rate, MacText(kDsHost).c_str(),
                     a.target == "broadcast" ? "the broadcast address" : "the adapter",
                     a.target == "broadcast" ? "ff:ff:ff:ff:ff:ff" : MacText(w.adapter).c_str());
        ApSendFrame(w, static_cast<kxpeer::AccessPoint*>(peer), a, stream, 0);
    }
}

// The scenario's actions from `start` on: the peers' and the chip's as kernel callbacks, the operating
// system's as its timeline, in time order.
OsEventQueue ScheduleActions(World* w, const Scenario& sc, uint64_t start, std::FILE* out) {
    OsEventQueue osEvents(start);
    for (const ScenarioAction& a : sc.actions) {
        if (IsOsAction(a)) {
            osEvents.Add(sc, a);
            continue;
        }
        const uint16_t stream = StreamOf(sc, a);
        kxsim::ScheduleAt(start + static_cast<uint64_t>(a.at * 1e7),
                          [w, a, stream, out] { Perform(*w, a, stream, out); });
    }
    return osEvents;
}

// The end of the operating system's timeline: a run that an action made longer than stated says so, with the
// actions its end left out (`performed` of them ran), then the run's end line.
void SayRunEnd(std::FILE* out, const Scenario& sc, uint64_t end, uint64_t seconds, size_t performed, bool clash) {
    if (clash) {
        std::fprintf(out, "scenario refused: none of its actions ran, no virtual time after the adapter came up\n");
        return;
    }
    size_t asked = 0;
    for (const ScenarioAction& a : sc.actions) asked += IsOsAction(a) && a.what != "send" ? 1 : 0;
    const size_t notRun = asked - performed;
    if (kxsim::Now() > end)
        std::fprintf(out, "the run went %.3f s past its stated %llu s: an action waited for the driver\n",
                     Seconds(kxsim::Now() - end), static_cast<unsigned long long>(seconds));
    if (notRun != 0)
        std::fprintf(out, "%zu operating-system action%s after the run's end (--seconds) not run\n", notRun,
                     notRun == 1 ? "" : "s");
    PrintRunLength(out, seconds);
}

// The traffic figures of both directions, printed. A frame that arrives other than it was sent is the run's
// failure; a lost one is a figure.
void ReportTraffic(World& w, std::FILE* out, ScenarioOutcome* result) {
    if (w.ledger.Empty()) return;
    result->fromOs = w.ledger.Figures(TrafficDirection::FromOs);
    result->toOs = w.ledger.Figures(TrafficDirection::ToOs);
    // Beside each measured figure, what the rate and frame length its sender used could carry at most.
    std::string fromOsTheory, toOsTheory;
    if (w.air != nullptr) {
        std::vector<kxsim::Medium::RadioId> peers;
        for (const auto& [name, peer] : w.peers) peers.push_back(peer->Radio());
        fromOsTheory = TheoreticalThroughputText(*w.air, {w.adapterRadio}, result->fromOs);
        toOsTheory = TheoreticalThroughputText(*w.air, peers, result->toOs);
    }
    PrintTraffic(out, "OS -> air", result->fromOs, fromOsTheory, "no connection");
    PrintTraffic(out, "air -> OS", result->toOs, toOsTheory, "no connection");
    // Test traffic that did not arrive whole fails the run, with what became of it.
    for (const auto& [name, t] : {std::pair<const char*, const TrafficFigures&>{"OS -> air", result->fromOs},
                                  std::pair<const char*, const TrafficFigures&>{"air -> OS", result->toOs}})
        if (std::string why = TrafficFailure(name, t); !why.empty()) result->failures.push_back(why);
    if (result->fromOs.intact != result->fromOs.received || result->toOs.intact != result->toOs.received ||
        result->fromOs.unknown != 0 || result->toOs.unknown != 0)
        result->rc = 1;
}

// Whether each station-send's frame was delivered ("adapter" the adapter's operating system).
void ReportStationSends(const World& w, const Scenario& sc, std::FILE* out, ScenarioOutcome* result) {
    std::map<std::string, kxpeer::Mac> addresses = w.addresses;
    addresses["adapter"] = w.adapter;
    ReportStationConnects(out, sc, w.peers, &result->failures);
    w.stationSends.Report(out, sc, addresses, &result->failures);
}

// A scenario of one adapter that asks the adapters' runner for ad hoc alone: connects with bss = "ibss" and
// the traffic of its IBSS stations.
bool AdhocOfOneAdapter(const Scenario& sc) {
    if (!sc.adapters.empty()) return false;
    for (const ScenarioPeer& p : sc.peers)
        if (!p.wpsRegistrar.empty()) return false;
    for (const ScenarioAction& a : sc.actions) {
        if (a.what == "wps" || a.what == "tdls" || a.what == "dls" || a.what == "p2p" || a.what == "start-ap")
            return false;
        if (a.what != "peer-send") continue;
        const ScenarioPeer* p = nullptr;
        for (const ScenarioPeer& q : sc.peers)
            if (q.name == a.peer) p = &q;
        if (p == nullptr || p->kind != "ibss") return false;
    }
    return true;
}

// Whether the module registers as an NDIS 5.1 miniport: its DriverEntry, run once in a kernel of its own.
bool ModuleIsNdis51(const ScenarioOptions& opt) {
    Host probe(0);
    if (!probe.LoadModule(opt.module, nullptr)) return false;  // the runner says why when it loads it
    const bool ndis51 = NT_SUCCESS(probe.CallDriverEntry()) && probe.Ndis51();
    probe.Unload();
    return ndis51;
}

}  // namespace

RegistryFile RunRegistry(const Scenario& sc, const ScenarioOptions& opt) {
    RegistryFile registry = ParseRegistryText(sc.registryText);
    registry.values.insert(registry.values.end(), opt.registry.values.begin(), opt.registry.values.end());
    return registry;
}

ScenarioOutcome RunScenario(const Scenario& sc, const ScenarioOptions& opt, std::FILE* out) {
    // Several adapters, or what only their runner does: that runner; but one NDIS 5.1 adapter in an IBSS is
    // this runner's, its operating system joining through the legacy requests.
    // A file whose first adapter names ostrel runs each adapter with the driver its entry names.
    const bool ostrelFirst = !sc.adapters.empty() && sc.adapters.front().driver == "ostrel";
    if (UsesAdapterRunner(sc) && !AdhocOfOneAdapter(sc) && !ostrelFirst && ModuleIsNdis51(opt)) {
        // Refused before the run's driver loads and before a capture is written, naming what ostrel lacks.
        std::string needs;
        auto need = [&needs](const std::string& what) {
            if (needs.find(what) == std::string::npos) needs += (needs.empty() ? "" : ", ") + what;
        };
        if (sc.adapters.size() > 1) need(std::to_string(sc.adapters.size()) + " adapters (one OS side plays one)");
        for (const ScenarioPeer& p : sc.peers)
            if (!p.wpsRegistrar.empty()) need("a WPS registrar to enroll with (line " + std::to_string(p.line) + ")");
        for (const ScenarioAction& a : sc.actions)
            if (a.what == "wps" || a.what == "tdls" || a.what == "dls" || a.what == "p2p" || a.what == "peer-send")
                need("'" + a.what + "' (line " + std::to_string(a.line) + ")");
        std::fprintf(stderr,
                     "wlansim: %s: the NDIS 5.1 side (ostrel) plays one adapter and has no WPS, direct-link, Wi-Fi "
                     "Direct or peer-send requests; this scenario needs %s: refused, nothing run\n",
                     sc.source.c_str(), needs.c_str());
        ScenarioOutcome refused;
        refused.rc = 2;
        return refused;
    }
    if (UsesAdapterRunner(sc) && !AdhocOfOneAdapter(sc)) return RunAdapterScenario(sc, opt, out);
    if (UsesAdapterRunner(sc) && !ModuleIsNdis51(opt)) return RunAdapterScenario(sc, opt, out);
    ScenarioOutcome result;
    const uint64_t seconds = opt.seconds.value_or(sc.seconds);
    const uint64_t seed = opt.seed.value_or(sc.seed);
    const std::string pcap = opt.pcap.value_or(sc.pcap);
    auto wallStart = std::chrono::steady_clock::now();
    TraceKeepLevelRestore keepLevelRestore;
    {
        Host host(seed);
        FaultReport faultReport(out);
        kxsim::SetSwitchPoints(opt.switchPoints);
        RegistryFile registry = RunRegistry(sc, opt);
        for (const ScenarioAction& a : sc.actions) {
            if (a.what != "start-ap") continue;
            // The adapter runs its own SoftAP from its start: the key says so, as an installer writes it.
            AddSoftApRegistry(SoftApProfileOf(a), &registry);
        }
        host.SetRegistry(registry);
        if (!opt.firmwarePath.empty()) {
            std::string err;
            if (!host.SetFirmwareFile(opt.firmwarePath, &err)) {
                std::fprintf(stderr, "wlansim: %s\n", err.c_str());
                result.rc = 2;
                return result;
            }
        }
        if (!LoadDriverModule(host, opt, out)) {
            result.rc = 1;
            return result;
        }
        std::fprintf(out, "scenario: %s (%llu s, seed %llu, %zu peers, %zu actions)\n", sc.source.c_str(),
                     static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(seed), sc.peers.size(),
                     sc.actions.size());

        // The air and its peers (destroyed before the host stops the kernel).
        std::unique_ptr<kxsim::Medium> air = OpenAir(sc, seed, pcap);
        if (!air) {
            result.rc = 2;
            return result;
        }
        auto world = std::make_unique<World>();
        world->air = air.get();
        // The adapter's emulated chip is a radio on the same air, on the channel its firmware is tuned to.
        const std::optional<kxsim::Medium::RadioId> adapterRadio = host.AttachAir(air.get());
        if (!adapterRadio) {
            std::fprintf(stderr, "wlansim: the simulator could not put the emulated chip on the air\n");
            result.rc = kExitSimulatorFault;
            return result;
        }
        const kxsim::Medium::RadioId adapter = *adapterRadio;
        world->adapterRadio = adapter;
        struct OffTheAir {  // the chip leaves the air before the air goes, on every way out
            Host& host;
            ~OffTheAir() { host.DetachAir(); }
        } offTheAir{host};
        {
            World* w = world.get();
            ScenarioPeerHooks hooks;
            hooks.apConfig = opt.apConfig;
            hooks.distributionSystem = [w](const kxpeer::Msdu& m, bool echo) { OnDistributionSystem(*w, echo, m); };
            hooks.stationReceived = [w](const kxpeer::Msdu& m) {
                // The operating system's test traffic comes from the adapter's address; a frame another
                // station sent (a station-send the adapter's access point relayed) is not the OS's.
                if (m.sa != w->adapter) return;
                if (auto payload = TrafficPayloadOfMsdu(m.payload))
                    w->ledger.Received(TrafficDirection::FromOs, *payload, kxsim::Now());
            };
            hooks.ibssReceived = hooks.stationReceived;
            hooks.stationSends = &w->stationSends;
            MakeScenarioPeers(*air, sc, hooks, &world->peers, &world->addresses);
        }
        // Each peer's signal and loss on its links to every other radio, then the explicit links.
        for (const auto& p : sc.peers) {
            const auto from = world->Find(p.name)->Radio();
            air->SetLinkFrom(from, {static_cast<int8_t>(p.signalDbm), p.loss, 0});
            // The path between the peer and the adapter, both ways.
            air->SetLink(from, adapter, {static_cast<int8_t>(p.signalDbm), p.loss, 0});
            air->SetLink(adapter, from, {static_cast<int8_t>(p.signalDbm), p.loss, 0});
        }
        for (const auto& l : sc.links) {
            auto id = [&](const std::string& n) { return n == "adapter" ? adapter : world->Find(n)->Radio(); };
            air->SetLink(id(l.from), id(l.to), {static_cast<int8_t>(l.signalDbm), l.loss, kxsim::Us(l.delayUs)});
            if (!l.fade.empty()) world->fades.push_back({id(l.from), id(l.to), &l});
        }

        NTSTATUS s = host.CallDriverEntry();
        std::fprintf(out, "DriverEntry: 0x%08x\n", static_cast<unsigned>(s));
        if (!NT_SUCCESS(s)) {
            result.rc = 1;
            return result;
        }
        const uint64_t allocationsBefore = kxsim::PoolAllocationCount();
        if (opt.failInitializeAllocation != 0) kxsim::PoolFailNth(opt.failInitializeAllocation);
        NDIS_STATUS init = host.InitializeAdapter();
        kxsim::PoolClearFaults();
        result.initialize = static_cast<uint32_t>(init);
        result.initializeAllocations = kxsim::PoolAllocationCount() - allocationsBefore;
        std::fprintf(out, "Initialize: 0x%08x\n", static_cast<unsigned>(init));
        ReportInitialize(out, host, init);
        if (init == NDIS_STATUS_SUCCESS && host.Ndis51()) {
            // An NDIS 5.1 miniport (ostrel): its adapter runs on the air for the scenario's time, and the
            // operating system's actions go through the legacy 802.11 requests and SendPackets.
            const uint64_t start = kxsim::Now();
            SayClock(out, start);
            World* w = world.get();
            w->chip = host.Chip();
            w->start = start;
            StartFades(*w, air.get());
            Ndis51Os os(host);
            const N51Result address = os.Query(kOid8023CurrentAddress, 6);
            if (address.status == NDIS_STATUS_SUCCESS) std::copy_n(address.buffer.begin(), 6, w->adapter.begin());
            // The test traffic the stack is indicated, as it is indicated (the ledger and the outcome keep
            // windows: a long run's memory does not grow with its traffic).
            std::vector<std::vector<uint8_t>>& osTraffic = result.osReceivedTraffic;
            const NDIS_HANDLE handle = host.AdapterHandle();
            const uint64_t receiveObserver = kxsim::Ndis51HostAddReceiveObserver(
                [w, handle, &osTraffic](NDIS_HANDLE adapter, const std::vector<uint8_t>& f) {
                    if (adapter != handle) return;
                    if (f.size() >= 14 && ((f[12] << 8) | f[13]) == kStationTextEtherType)
                        w->stationSends.TookText(w->adapter, std::string(f.begin() + 14, f.end()));
                    if (f.size() < 14 || ((f[12] << 8) | f[13]) != kTrafficEtherType) return;
                    const Bytes payload(f.begin() + 14, f.end());
                    w->ledger.Received(TrafficDirection::ToOs, payload, kxsim::Now());
                    if (osTraffic.size() == 2 * kOutcomeTrafficWindow)
                        osTraffic.erase(osTraffic.begin(), osTraffic.begin() + kOutcomeTrafficWindow);
                    osTraffic.push_back(payload);
                });
            w->stationSends.OnlyItsOsTells(w->adapter);
            const bool clash = RefuseAdapterAddress(sc, {w->adapter});
            if (clash) result.rc = 2;
            OsEventQueue osEvents = clash ? OsEventQueue{} : ScheduleActions(w, sc, start, out);
            if (opt.atStart) opt.atStart(host);
            N51Side side{host, os, *w, sc, out};
            const uint64_t statusObserver =
                kxsim::Ndis51HostAddStatusObserver([&side, handle](NDIS_HANDLE adapter, NDIS_STATUS status) {
                    if (adapter != handle) return;
                    if (status == N51Side::kN51MediaConnect) side.mediaUp = true;
                    if (status == N51Side::kN51MediaDisconnect && side.mediaUp) {
                        side.mediaUp = false;
                        side.mediaDownAt = kxsim::Now();
                    }
                });
            // What the supplicant did after the connect (a group rekey's answer and keys, a roam's handshake),
            // each when it did it; a key the miniport refused fails the run.
            os.SetSessionReport([out, w, &result](const Ndis51Os::SessionEvent& e) {
                std::fprintf(out, "  %.3f s: the OS's supplicant: %s\n", Seconds(e.at - w->start), e.text.c_str());
                if (e.refused) result.failures.push_back("the OS's supplicant: " + e.text);
            });
            side.Update();
            const uint64_t end = clash ? start : start + kxsim::Sec(seconds);
            side.end = end;
            std::optional<RunProgress> progress;
            progress.emplace(start, end);
            // A device pulled in the middle of a transfer is reported to the miniport as surprise removal
            // (its NDIS 5.1 PnP event) as soon as it happens; watched only when the scenario pulls.
            const std::shared_ptr<kxsim::UsbBus> bus = host.Bus();
            const bool mayPull = std::any_of(sc.actions.begin(), sc.actions.end(),
                                             [](const ScenarioAction& a) { return a.fault == "remove-during"; });
            auto runSpan = [&](uint64_t until) {
                if (!mayPull && kxsim::Now() < until) host.Run(until - kxsim::Now());
                while (kxsim::Now() < until) {
                    if (!host.RunUntil([&] { return bus && bus->Removed() && !host.Removed(); }, until - kxsim::Now()))
                        continue;
                    OsActionOutcome o;
                    o.what = "pulled mid-transfer";
                    o.at = Seconds(kxsim::Now() - start);
                    std::fprintf(out,
                                 "  %.3f s: the device was pulled mid-transfer: the driver told (surprise removal)\n",
                                 o.at);
                    host.SurpriseRemove();
                    result.osActions.push_back(o);
                }
            };
            // A connect under way looks for its media connect and handshakes at its times on the way.
            auto runTo = [&](uint64_t until) {
                for (;;) {
                    if (os.Connecting() && kxsim::Now() >= os.ConnectNextLook()) {
                        os.StepConnect();
                        continue;
                    }
                    if (kxsim::Now() >= until) return;
                    runSpan(std::min(until, os.ConnectNextLook()));
                }
            };
            size_t performed = 0;  // operating-system actions other than sends that ran
            for (OsEvent e{}; osEvents.Next(&e);) {
                if (e.at > end) break;
                runTo(e.at);
                if (e.action->what == "send") {
                    if (e.frame == 0) SayLate(out, start, e);
                    PerformN51SendFrame(side, *e.action, e.frame);
                } else {
                    ++performed;
                    SayLate(out, start, e);
                    PerformN51(side, *e.action, &result);
                }
            }
            runTo(end);
            os.GiveUpConnect("the end of the run");
            WaitForSendsBack([&os] { return os.CurrentSendAccount().outstanding; });
            // A packet the miniport completed with a failure never went on the air: failed, not lost.
            for (size_t i : w->trafficSends)
                if (auto s = os.CompletionOf(i); s && *s != NDIS_STATUS_SUCCESS)
                    w->ledger.SendFailed(TrafficDirection::FromOs);
            progress.reset();
            SayRunEnd(out, sc, end, seconds, performed, clash);
            os.SetConnectDone(nullptr);
            kxsim::Ndis51HostRemoveReceiveObserver(receiveObserver);
            kxsim::Ndis51HostRemoveStatusObserver(statusObserver);
            ReportTraffic(*w, out, &result);
            ReportStationSends(*w, sc, out, &result);
            // The halt runs while the operating system's side still holds what it sent, so that every packet
            // it handed the driver is accounted for.
            HaltAndAccount(
                host, "", [&os] { return os.SendAccountAtHalt(); }, out, &result.failures);
        } else if (init == NDIS_STATUS_SUCCESS) {
            // NDIS moves an initialised miniport from paused to running before it hands it any traffic.
            host.Restart();
            const uint64_t start = kxsim::Now();
            SayClock(out, start);
            World* w = world.get();
            w->chip = host.Chip();
            w->start = start;
            StartFades(*w, air.get());
            NativeWifiOs os(host);
            OsTimeline timeline(host, out, start);  // what the stack is told, printed as it happens
            // The test traffic the stack is indicated, as it is (the NDIS model keeps only the last records).
            std::vector<std::vector<uint8_t>>& osTraffic = result.osReceivedTraffic;
            const uint64_t receiveObserver =
                kxsim::NdisHostAddReceiveObserver([w, &host, &osTraffic](const kxsim::ReceiveIndication& ind) {
                    if (host.SharesKernel() && ind.adapter != host.AdapterHandle()) return;
                    for (const Bytes& frame : ind.frames) {
                        const auto v = ReadDataFrame(frame);
                        if (v && v->etherType == kStationTextEtherType)
                            w->stationSends.TookText(w->adapter, std::string(v->payload.begin(), v->payload.end()));
                        if (!v || v->etherType != kTrafficEtherType) continue;
                        w->ledger.Received(TrafficDirection::ToOs, v->payload, ind.time);
                        if (osTraffic.size() == 2 * kOutcomeTrafficWindow)
                            osTraffic.erase(osTraffic.begin(), osTraffic.begin() + kOutcomeTrafficWindow);
                        osTraffic.push_back(v->payload);
                    }
                });
            w->adapter = OsCurrentAddress(os).value_or(kxpeer::Mac{});
            // A peer with the adapter's own address is refused: nothing of the scenario runs.
            w->stationSends.OnlyItsOsTells(w->adapter);
            const bool clash = RefuseAdapterAddress(sc, {w->adapter});
            if (clash) result.rc = 2;
            // The operating system's actions on its timeline: one event per action, one per frame it sends.
            OsEventQueue osEvents = clash ? OsEventQueue{} : ScheduleActions(w, sc, start, out);
            // The stack hands received frames back a millisecond after it takes them.
            os.StartReturning(kxsim::Ms(1));
            if (opt.atStart) opt.atStart(host);
            // Virtual time runs up to each operating-system action, which runs on the host thread (its requests
            // wait for the driver like the OS's). A device pulled in the middle of a transfer is reported to the
            // driver as surprise removal as soon as it happens, as the PnP manager does.
            const std::shared_ptr<kxsim::UsbBus> bus = host.Bus();
            auto pulledUnreported = [&] { return bus && bus->Removed() && !host.Removed(); };
            // Watching for it costs a look every millisecond of virtual time: only when the scenario pulls.
            const bool mayPull = std::any_of(sc.actions.begin(), sc.actions.end(),
                                             [](const ScenarioAction& a) { return a.fault == "remove-during"; });
            auto runTo = [&](uint64_t until) {
                if (!mayPull && kxsim::Now() < until) host.Run(until - kxsim::Now());
                while (kxsim::Now() < until) {
                    if (!host.RunUntil(pulledUnreported, until - kxsim::Now())) continue;
                    OsActionOutcome o;
                    o.what = "pulled mid-transfer";
                    o.at = Seconds(kxsim::Now() - start);
                    std::fprintf(out,
                                 "  %.3f s: the device was pulled mid-transfer: the driver told (surprise removal)\n",
                                 o.at);
                    host.SurpriseRemove();
                    result.osActions.push_back(o);
                }
            };
            // Only what this run's adapter was told counts (the NDIS model keeps the records of earlier runs).
            OsSide side{host, os, *w, sc, out, {}};
            side.result = &result;
            side.link.seen = os.IndicationMark();
            const uint64_t end = clash ? start : start + kxsim::Sec(seconds);
            std::optional<RunProgress> progress;
            progress.emplace(start, end);
            size_t performed = 0;  // operating-system actions other than sends that ran
            for (OsEvent e{}; osEvents.Next(&e);) {
                if (e.at > end) break;
                runTo(e.at);
                if (e.action->what == "send") {
                    if (e.frame == 0) SayLate(out, start, e);
                    PerformSendFrame(side, *e.action, e.frame);
                } else {
                    ++performed;
                    SayLate(out, start, e);
                    PerformOs(side, *e.action, &result);
                }
            }
            runTo(end);
            WaitForSendsBack([&os] { return os.CurrentSendAccount().outstanding; });
            progress.reset();
            AbandonConnect(side, "the end of the run");
            SayRunEnd(out, sc, end, seconds, performed, clash);
            for (const SendCompletion& c : os.TakeSendCompletions())
                if (w->trafficSends.erase(c.index) != 0 && c.status != NDIS_STATUS_SUCCESS)
                    w->ledger.SendFailed(TrafficDirection::FromOs);
            kxsim::NdisHostRemoveReceiveObserver(receiveObserver);
            if (osTraffic.size() > kOutcomeTrafficWindow)
                osTraffic.erase(osTraffic.begin(), osTraffic.end() - kOutcomeTrafficWindow);
            os.StopReturning();
            os.ReturnHeldNow();
            result.osEvents = timeline.Events();
            side.connecting.reset();
            ReportTraffic(*w, out, &result);
            ReportStationSends(*w, sc, out, &result);
            // The halt runs while the operating system's side still holds the NBLs it sent, so that every one
            // is accounted for.
            timeline.Stop();
            HaltAndAccount(
                host, "", [&os] { return os.SendAccountAtHalt(); }, out, &result.failures);
        } else {
            result.rc = 1;
        }
        // The halt runs with the peers still on the air: what the driver sends while it halts is on the air too.
        result.surpriseRemoved = host.Removed();
        if (init == NDIS_STATUS_SUCCESS) host.HaltAdapter();
        if (auto tx = host.TxSide()) {
            result.framesFromAdapter = tx->Engine().GetStats().frames;
            result.adapterChannel = tx->Channel();
            result.adapterViolations = tx->Engine().Violations();
        }
        host.DetachAir();
        ReportPeers(out, sc, world->peers, &result);
        result.framesOnAir = air->GetStats().transmitted;
        PrintAir(out, result.framesOnAir, {{"", result.framesFromAdapter, result.adapterChannel}}, pcap);
        for (const auto& v : result.adapterViolations) std::fprintf(out, "  chip refused a transfer: %s\n", v.c_str());
        if (!result.adapterViolations.empty()) result.rc = 1;
        world.reset();
        air.reset();
        host.Unload();
        if (!ReportHalt(out, host.Report(), &result)) result.rc = 1;
    }
    for (const auto& v : result.adapterViolations) result.failures.push_back("the chip refused a transfer: " + v);
    if (result.driverAllocs != result.driverFrees || result.poolOutstanding != 0)
        result.failures.push_back("the driver left pool blocks behind");
    PrintFailures(out, result.failures);
    if (!result.failures.empty() && result.rc == 0) result.rc = 1;
    PrintSummary(out, result, result.failures.size());
    PrintRunResult(out, wallStart, result.rc);
    return result;
}

}  // namespace kxhost
