// What the scenario runners share (scenario_shared.h).
#include "host/scenario_shared.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>

#include "host/dot11_names.h"
#include "host/ndis5_softap.h"
#include "host/scenario_utility.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "sim/peers/attacker.h"
#include "sim/peers/client_station.h"
#include "sim/peers/ibss_station.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/tdls_station.h"

namespace kxhost {

// Kernel time counts units of 100 ns, so 10,000,000 of them make a second: 15,000,000 gives 1.5.
// Callers pass differences from the adapter's start when they want the report's clock, and the
// bare start for the capture's.
double Seconds(uint64_t t100ns) { return static_cast<double>(t100ns) / 1e7; }

// The number comes from the action's place in the scenario's vector, so `a` must be a reference
// into `sc.actions`; a copy of the action would give a meaningless pointer difference. The first
// action gets 1, and numbers stay distinct for files of up to 65,535 actions because the result is
// 16 bits wide.
uint16_t StreamOf(const Scenario& sc, const ScenarioAction& a) {
    return static_cast<uint16_t>(&a - sc.actions.data() + 1);
}

// Each frame's time is worked out from the send's own start, not from the frame before, so
// rounding does not add up over a long send. A send at 2 s with a rate of 10 has its frame k = 10
// due at 2 + 10 / 10 = 3 s after `start`. The rate must not be zero.
uint64_t FrameTime(uint64_t start, const ScenarioAction& a, uint32_t k) {
    return start + static_cast<uint64_t>((a.at + k / a.rate) * 1e7);
}

// The queue keeps a pointer to the action, so the scenario must outlive the queue and its action
// list must not grow or move meanwhile. A send enters with its first frame alone; Take queues each
// later frame when the one before it is taken. A send of no frames queues nothing.
void OsEventQueue::Add(const Scenario& sc, const ScenarioAction& a) {
    // The run's end on the kernel's clock, in 100 ns units. Take needs it to decide how far a
    // delayed send may still be pushed back.
    end_ = start_ + sc.seconds * 10000000;
    // The place in the file decides between events of the same time, so two actions written for
    // the same second run in the order they were written.
    const size_t order = static_cast<size_t>(&a - sc.actions.data());
    if (a.what != "send") {
        queue_.insert({start_ + static_cast<uint64_t>(a.at * 1e7), &a, 0, order, 0});
    } else if (a.count != 0) {
        queue_.insert({FrameTime(start_, a, 0), &a, 0, order, 0});
    }
}

// Looks and takes in one step, with no event held back. It returns false, and leaves `*e` as it
// was, once the queue is empty.
bool OsEventQueue::Next(OsEvent* e) {
    if (!First(e, [](const OsEvent&) { return false; })) return false;
    Take(*e);
    return true;
}

// Copies out the earliest event that `held` does not keep back and leaves it in the queue, so a
// caller that runs it must then call Take. On false, either the queue is empty or each event in it
// is held, and `*e` is unchanged.
bool OsEventQueue::First(OsEvent* e, const std::function<bool(const OsEvent&)>& held) const {
    for (const OsEvent& x : queue_) {
        // A held event is passed over, not dropped: later events may overtake it, and it is found
        // again by the next call whose `held` lets it go.
        if (held(x)) continue;
        *e = x;
        return true;
    }
    return false;
}

// Removes the event and, for a send with frames left, queues the next frame. It must be called
// when the event really runs, since the current time decides how late the send has become and when
// its next frame goes.
void OsEventQueue::Take(const OsEvent& taken) {
    // A copy first, because the caller may pass a reference to the queue's own element, which the
    // erase destroys while its fields are still needed below.
    const OsEvent e = taken;
    // The element is found through the queue's ordering, so the time, file order and frame number
    // must still be those it was queued with.
    queue_.erase(e);
    if (e.action->what == "send" && e.frame + 1 < e.action->count) {
        // Taken now: a frame whose time has passed goes now, and the send's next frame one interval after it;
        // but no later than leaves the frames after it their intervals before the file's end (as the file's
        // last frame falls inside the run, a send held back near the end sends what is left at once).
        const ScenarioAction& a = *e.action;
        // Worked through: a send at 1 s, one frame a second, 5 frames, in a run of 10 s. Frame 0
        // is taken at 4 s, so it is 3 s late. Frame 1 was due at 2 s, three frames follow it and
        // need 3 s, so it may go at 7 s at the latest. It is queued for min(2 + 3, 7) = 5 s, one
        // interval after frame 0.
        const uint64_t now = kxsim::Now();
        // Lateness adds up: what the frame already carried when it was queued, plus how far the
        // clock has passed its queued time. A frame taken on time hands on just what it carried.
        const uint64_t late = e.late + (now > e.at ? now - e.at : 0);
        const uint64_t due = FrameTime(start_, a, e.frame + 1);
        // The time the frames after the next one need at their normal spacing. The subtraction
        // cannot wrap, because this branch runs only while `e.frame + 1` is below the count.
        const uint64_t after = static_cast<uint64_t>((a.count - 1 - (e.frame + 1)) / a.rate * 1e7);
        // When the remaining frames need more time than the clock has reached at the run's end,
        // the limit becomes 0 instead of wrapping round to a huge value.
        const uint64_t latest = end_ > after ? end_ - after : 0;
        // The outer max keeps a frame from going before its own scheduled time, even when the
        // limit lies earlier. When the limit lies before the current time, the frame is already
        // due and goes at once: taken at 8 s in the example above, frame 0 would put frame 1 at 7
        // s.
        const uint64_t at = std::max(due, std::min(due + late, latest));
        // The delay still in force travels with the event as `at - due`, which the max above keeps
        // from going negative. The frame after it then starts from that delay and does not fall
        // back to the original timetable.
        queue_.insert({at, e.action, e.frame + 1, e.order, at - due});
    }
}

// Time first, then the place in the file, then the frame number. The delay a frame carries takes
// no part, so it cannot change which event goes first or which element an erase finds.
bool OsEventQueue::Earlier::operator()(const OsEvent& x, const OsEvent& y) const {
    return std::tie(x.at, x.order, x.frame) < std::tie(y.at, y.order, y.frame);
}

namespace {

// The run's output while a FaultReport exists, null otherwise. It is one variable for the whole
// process, so two reports alive at once would share the later one's output.
std::FILE* g_faultOut = nullptr;

// Nothing of the run is torn down: the state is not to be trusted.
[[noreturn]] void SimulatorFault(const std::string& what) {
    // Only the first line of the text is reported. Without a line break `find` returns npos, and
    // substr then yields the whole text.
    const std::string first = what.substr(0, what.find('\n'));
    // The run's own output gets the verdict as well, so that a saved report does not simply stop.
    // When that output is stderr this part is skipped, or the fault would be said there twice.
    if (g_faultOut != nullptr && g_faultOut != stderr) {
        std::fprintf(g_faultOut, "simulator fault: %s\nresult SIMULATOR FAULT (exit %d): no verdict on the driver\n",
                     first.c_str(), kExitSimulatorFault);
        // Needed before `_Exit`, which gives no promise to write out buffered output: the last
        // lines of a report sent to a file could otherwise be lost.
        std::fflush(g_faultOut);
    }
    std::fprintf(stderr,
                 "wlansim: simulator fault: the simulated kernel stopped the run: %s\n"
                 "wlansim: reported by the simulator, not a verdict on the driver under test (exit %d)\n",
                 first.c_str(), kExitSimulatorFault);
    std::fflush(stderr);
    // `_Exit` runs no destructors and no exit handlers, so no host, driver or peer code runs again
    // on a kernel that has stopped. The exit code sets this end apart from a failed driver run (1)
    // and a refused input (2).
    std::_Exit(kExitSimulatorFault);
}

}  // namespace

// Routes both kinds of stop the simulated kernel can report into SimulatorFault, which ends the
// process, so neither handler ever returns to the kernel. `out` is kept as a bare pointer and must
// stay open as long as this object lives.
FaultReport::FaultReport(std::FILE* out) {
    g_faultOut = out;
    kxsim::SetBugHandler([](const std::string& what) { SimulatorFault(what); });
    kxsim::SetBugCheckHandler([](const std::string& what) { SimulatorFault(what); });
}

FaultReport::~FaultReport() {
    kxsim::SetBugCheckHandler(nullptr);
    g_faultOut = nullptr;
}

// The level is read at construction, so this object has to be made before LoadDriverModule, which
// sets the run's own level. Made afterwards, it would restore the run's level instead of the one
// in force before.
TraceKeepLevelRestore::TraceKeepLevelRestore() : level_(kxsim::TraceKeepLevel()) {}
TraceKeepLevelRestore::~TraceKeepLevelRestore() { kxsim::TraceSetKeepLevel(level_); }

// Sets the trace levels before the module is loaded, so that they hold from the module's first
// message. On false the reason has already gone to stderr and the caller has only to end the run.
bool LoadDriverModule(Host& host, const ScenarioOptions& opt, std::FILE* out) {
    kxsim::TraceSetEchoLevel(opt.traceEcho);
    // The kept level is never below the echoed one: keep 2 with echo 4 gives 4. ReportInitialize
    // later reads the kept records for the driver's errors, so a level below errors would leave a
    // failed initialize unexplained.
    kxsim::TraceSetKeepLevel(std::max(opt.traceKeep, opt.traceEcho));
    std::string err;
    if (!host.LoadModule(opt.module, &err)) {
        std::fprintf(stderr, "wlansim: cannot load %s: %s\n", opt.module.c_str(), err.c_str());
        return false;
    }
    std::fprintf(out, "wlansim: loaded %s\n", opt.module.c_str());
    return true;
}

// Turns a link's fade, written in seconds after the adapter's start, into points on the medium's
// clock, which counts microseconds. Levels go into a signed 8-bit value, so they must lie between
// -128 and 127 dBm.
void StartFade(kxsim::Medium& air, kxsim::Medium::RadioId from, kxsim::Medium::RadioId to, const ScenarioLink& link,
               uint64_t start) {
    std::vector<kxsim::Medium::FadePoint> points;
    // `start` is in 100 ns units, so a tenth of it is microseconds. With a start of 25,000,000
    // (2.5 s) and a point at 1.5 s, the point lands at 2,500,000 + 1,500,000 = 4,000,000
    // microseconds.
    for (const auto& [at, dbm] : link.fade)
        points.push_back({start / 10 + static_cast<uint64_t>(at * 1e6), static_cast<int8_t>(dbm)});
    air.SetFade(from, to, std::move(points), link.fadeRamp);
}

// Returns null when the capture file cannot be opened, with the reason on stderr; the caller must
// check before it puts a radio on the medium. The capture is opened before any radio can join, so
// it covers the run from its first frame. An empty path means no capture.
std::unique_ptr<kxsim::Medium> OpenAir(const Scenario& sc, uint64_t seed, const std::string& pcap) {
    auto air = std::make_unique<kxsim::Medium>(seed);
    air->SetJitter(kxsim::Us(sc.jitterUs));
    if (!pcap.empty() && !air->OpenPcap(pcap)) {
        std::fprintf(stderr, "wlansim: cannot write %s\n", pcap.c_str());
        return nullptr;
    }
    return air;
}

// Counts a frame only when it carries the station text's own EtherType, so ordinary test traffic
// and handshake frames pass by. Receivers in `adapters_` are left out here; TookText counts
// without that check, for a caller that has the text itself.
void StationSends::Took(const kxpeer::Mac& receiver, const kxpeer::Msdu& m) {
    const kxpeer::Bytes head = kxpeer::Snap(kStationTextEtherType);
    // The length is compared first, since `std::equal` would otherwise read beyond a payload
    // shorter than the header.
    if (m.payload.size() < head.size() || !std::equal(head.begin(), head.end(), m.payload.begin())) return;
    if (adapters_.count(receiver) != 0) return;
    TookText(receiver, std::string(m.payload.begin() + static_cast<long>(head.size()), m.payload.end()));
}

// The key is receiver and text, with no sender in it. Two stations sending the same text to one
// receiver therefore share a count, which Report allows for.
void StationSends::TookText(const kxpeer::Mac& receiver, const std::string& text) { ++took_[{receiver, text}]; }

// Goes through the file's station-sends at the end of the run and looks each up by resolved
// address and text in what was counted. A frame that never came and one that came too often both
// become failures; an address belonging to no radio of the run is only mentioned, since nobody
// there could have recorded it.
void StationSends::Report(std::FILE* out, const Scenario& sc, const std::map<std::string, kxpeer::Mac>& addresses,
                          std::vector<std::string>* failures) const {
    for (const ScenarioAction& a : sc.actions) {
        if (a.what != "station-send") continue;
        const std::optional<kxpeer::Mac> to = ResolveAddress(addresses, a.target);
        if (!to) continue;
        // A target written as a bare hex address resolves even when no radio has it, so the
        // address is compared with those of the run's radios as well.
        bool known = false;
        for (const auto& [name, mac] : addresses) known = known || mac == *to;
        char head[160];
        std::snprintf(head, sizeof(head), "station-send %s to %s (line %d, at %.3f s)", a.peer.c_str(),
                      a.target.c_str(), a.line, a.at);
        if (!known) {
            std::fprintf(out, "%s: to an address no radio of the run has, not followed\n", head);
        } else if (auto it = took_.find({*to, a.text}); it != took_.end()) {
            // The same text sent to the same receiver by as many station-sends arrives as often, not more.
            const auto sent = std::count_if(sc.actions.begin(), sc.actions.end(), [&](const ScenarioAction& b) {
                // Targets are compared after resolving, so a name and the hex address of the same
                // radio count as one receiver. Two sends of "hi" to one station allow two
                // arrivals; a third arrival marks both lines as delivered 3 times and fails the
                // run.
                return b.what == "station-send" && b.text == a.text && ResolveAddress(addresses, b.target) == to;
            });
            if (it->second <= static_cast<unsigned>(sent)) {
                std::fprintf(out, "%s: delivered\n", head);
            } else {
                std::fprintf(out, "%s: delivered %u times\n", head, it->second);
                failures->push_back(std::string(head) + ": the frame arrived " + std::to_string(it->second) + " times");
            }
        } else {
            std::fprintf(out, "%s: not delivered\n", head);
            failures->push_back(std::string(head) + ": the frame was not delivered");
        }
    }
}

// Judges each station-connect by the station's event log. One "connected" entry at any time in the
// run satisfies every station-connect of that station, even if the link was lost later; a peer
// that was never made is passed over.
void ReportStationConnects(std::FILE* out, const Scenario& sc, const ScenarioPeers& peers,
                           std::vector<std::string>* failures) {
    for (const ScenarioAction& a : sc.actions) {
        if (a.what != "station-connect") continue;
        const kxpeer::RadioPeer* sta = FindScenarioPeer(peers, a.peer);
        if (sta == nullptr) continue;
        // The station's own record: connected, or why it refused to connect.
        std::string refusal;
        bool connected = false;
        // The whole log is read, so when a station was refused several times the last refusal is
        // the one given. 17 is the length of "connect refused: ", which leaves the bare reason.
        for (const std::string& e : sta->Events()) {
            connected = connected || e == "connected";
            if (e.starts_with("connect refused: ")) refusal = e.substr(17);
        }
        char head[160];
        std::snprintf(head, sizeof(head), "station-connect %s to \"%s\" (line %d, at %.3f s)", a.peer.c_str(),
                      a.target.c_str(), a.line, a.at);
        if (connected) {
            std::fprintf(out, "%s: connected\n", head);
            continue;
        }
        const std::string why = refusal.empty() ? "not connected" : "not connected: " + refusal;
        std::fprintf(out, "%s: %s\n", head, why.c_str());
        failures->push_back(std::string(head) + ": " + why);
    }
}

// Builds the scenario's peers on the medium and records their addresses by name. The hooks are
// copied into the peers' observers, and `stationSends` is captured as a bare pointer, so the
// record and whatever the hooks refer to must live as long as the peers do.
void MakeScenarioPeers(kxsim::Medium& air, const Scenario& sc, const ScenarioPeerHooks& given, ScenarioPeers* peers,
                       std::map<std::string, kxpeer::Mac>* addresses) {
    // What a peer takes in goes to the observers given, and a station's text to the station sends' record.
    ScenarioPeerHooks hooks = given;
    if (StationSends* sends = given.stationSends) {
        // The text is credited to the frame's destination address, which is the address a
        // station-send names, and not to the radio that reported it.
        const auto wrap = [sends](ScenarioPeerHooks::Taken next) {
            return [sends, next](const kxpeer::Mac& receiver, const kxpeer::Msdu& m) {
                sends->Took(m.da, m);
                // After wrapping, the hook is set even when the caller gave none, so that texts
                // are still recorded; the caller's own observer, if there is one, is called
                // second.
                if (next) next(receiver, m);
            };
        };
        hooks.stationReceived = wrap(given.stationReceived);
        hooks.ibssReceived = wrap(given.ibssReceived);
        // An access point reports what reached its distribution system, where the receiver passed
        // along is the access point itself. Using `m.da` credits a text to the address it was
        // meant for.
        hooks.distributionSystem = [sends, next = given.distributionSystem](const kxpeer::Mac& ap,
                                                                            const kxpeer::Msdu& m, bool echo) {
            sends->Took(m.da, m);
            if (next) next(ap, m, echo);
        };
    }
    for (size_t i = 0; i < sc.peers.size(); ++i) {
        const ScenarioPeer& p = sc.peers[i];
        // The address can depend on the peer's index in the file. RefuseAdapterAddress makes the
        // same call with the same index, and both must stay alike, or a clash would be checked
        // against an address the peer does not use.
        const kxpeer::Mac mac = ScenarioPeerAddress(p, i);
        (*addresses)[p.name] = mac;
        if (p.kind == "ap") {
            kxpeer::ApConfig c;
            c.ssid = p.ssid;
            c.bssid = mac;
            c.channel = p.channel;
            c.beaconIntervalTu = p.beaconIntervalTu;
            c.dtimPeriod = p.dtimPeriod;
            c.hidden = p.hidden;
            c.wps = p.wps;
            c.security = p.Security();
            c.dsEcho = p.echo;
            if (!p.wpsRegistrar.empty()) c.wpsRegistrar = WpsRegistrarOf(p, &c.wpsSelectedRegistrar);
            c.wpsIdentityFirst = p.wpsIdentityFirst;
            // Runs after every value from the file is in place and before the access point is
            // built from `c`. Earlier, its changes could be overwritten; later, they would alter a
            // configuration already handed over.
            if (hooks.apConfig) hooks.apConfig(c);
            auto ap = std::make_unique<kxpeer::AccessPoint>(air, c);
            if (hooks.distributionSystem)
                ap->SetDsObserver(
                    [ds = hooks.distributionSystem, echo = p.echo, mac](const kxpeer::Msdu& m) { ds(mac, m, echo); });
            (*peers)[p.name] = std::move(ap);
        } else if (p.kind == "ibss") {
            kxpeer::IbssConfig c;
            c.name = p.name;
            c.ssid = p.ssid;
            c.address = mac;
            // The first octet 0x02 marks a locally administered, individual address, and flipping
            // the top bit of the last octet makes the BSSID differ from the station's own address.
            // A station 02:11:22:33:44:05 gets the BSSID 02:11:22:33:44:85.
            c.bssid = {0x02, mac[1], mac[2], mac[3], mac[4], static_cast<uint8_t>(mac[5] ^ 0x80)};
            c.channel = p.channel;
            c.beaconIntervalTu = p.beaconIntervalTu;
            auto sta = std::make_unique<kxpeer::IbssStation>(air, c);
            if (hooks.ibssReceived)
                sta->SetReceiveObserver([h = hooks.ibssReceived, mac](const kxpeer::Msdu& m) { h(mac, m); });
            (*peers)[p.name] = std::move(sta);
        } else if (p.kind == "attacker") {
            (*peers)[p.name] = std::make_unique<kxpeer::Attacker>(air, p.name, mac, p.channel);
        } else if (p.kind == "p2p") {
            kxpeer::P2pDeviceConfig c;
            c.name = p.name;
            c.deviceName = p.name;
            c.address = mac;
            c.listenChannel = p.channel;
            // One setting of the file governs both the group formation frames and service
            // discovery: a device told not to answer stays silent to both, and ReportPeers then
            // notes that it answers nothing.
            c.answerActions = p.answers;
            c.answerServiceDiscovery = p.answers;
            c.answerDelayUs = uint64_t{p.answerDelayMs} * 1000;
            auto device = std::make_unique<kxpeer::P2pDevice>(air, c);
            device->Listen();
            (*peers)[p.name] = std::move(device);
        } else {
            // Every kind not named above becomes a client station, so a new kind of peer needs its
            // branch before this one.
            kxpeer::StationConfig c;
            c.name = p.name;
            c.address = mac;
            c.channel = p.channel;
            c.security = p.Security();
            c.elementLie = p.elementLie;
            std::unique_ptr<kxpeer::ClientStation> sta;
            // A station becomes a direct-link station only when the file says so and the caller
            // asks for direct links. Otherwise it is made a plain client, and code that wants to
            // use it for TDLS must not assume the derived type.
            if (p.tdls && hooks.tdls) {
                auto t = std::make_unique<kxpeer::TdlsStation>(air, c);
                // The direct observer and the receive observer set further down feed the same
                // hook, so the recorder sees a station's traffic the same way by either path. This
                // one has to be set before the pointer is moved into the base type, which is all
                // that remains afterwards.
                if (hooks.stationReceived)
                    t->SetDirectObserver([h = hooks.stationReceived, mac](const kxpeer::Msdu& m) { h(mac, m); });
                sta = std::move(t);
            } else {
                sta = std::make_unique<kxpeer::ClientStation>(air, c);
            }
            if (hooks.stationReceived)
                sta->SetReceiveObserver([h = hooks.stationReceived, mac](const kxpeer::Msdu& m) { h(mac, m); });
            (*peers)[p.name] = std::move(sta);
        }
    }
}

// Returns true when the run must be refused because a peer shares an adapter's address. The loop
// goes on after the first clash, so one attempt names every peer that has to change.
bool RefuseAdapterAddress(const Scenario& sc, const std::vector<kxpeer::Mac>& adapters) {
    bool clash = false;
    for (size_t i = 0; i < sc.peers.size(); ++i) {
        const ScenarioPeer& p = sc.peers[i];
        const kxpeer::Mac mine = ScenarioPeerAddress(p, i);
        if (std::find(adapters.begin(), adapters.end(), mine) == adapters.end()) continue;
        // Points at the line of the peer's `address` when the file gave one, else at the peer's
        // own line, as a derived address can clash too.
        std::fprintf(stderr, "wlansim: %s:%d: 'address' of peer '%s' is the adapter's own address %s\n",
                     sc.source.c_str(), p.addressLine != 0 ? p.addressLine : p.line, p.name.c_str(),
                     kxpeer::MacText(mine).c_str());
        clash = true;
    }
    if (clash) std::fprintf(stderr, "wlansim: scenario refused, nothing run\n");
    return clash;
}

// The pointer stays owned by the map and is good only while the peer remains in it. An unknown
// name gives null, which callers have to check.
kxpeer::RadioPeer* FindScenarioPeer(const ScenarioPeers& peers, const std::string& name) {
    auto it = peers.find(name);
    return it == peers.end() ? nullptr : it->second.get();
}

// Names come first, so a peer whose name happens to read as hex digits is found as the peer.
// Anything else must decode to exactly six bytes; other text gives nullopt, not a shortened or
// padded address.
std::optional<kxpeer::Mac> ResolveAddress(const std::map<std::string, kxpeer::Mac>& addresses, const std::string& s) {
    if (auto it = addresses.find(s); it != addresses.end()) return it->second;
    kxpeer::Bytes b = kxpeer::FromHex(s);
    if (b.size() != 6) return std::nullopt;
    kxpeer::Mac m;
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

namespace {

// An attacker's forged frame, said on the timeline. A frame it could not send (nothing heard to replay, a
// name that is no radio) is logged by the attacker as refused: the run fails for it at the end.
void Forge(std::FILE* out, kxpeer::Attacker* attacker, const ScenarioAction& a,
           const std::function<std::optional<kxpeer::Mac>(const std::string&)>& resolve) {
    // Without `as` the attacker speaks under its own address. A name given but not known leaves
    // this empty, and the forge is refused below instead of going out from a wrong sender.
    const std::optional<kxpeer::Mac> as =
        a.as.empty() ? std::optional<kxpeer::Mac>(attacker->Address()) : resolve(a.as);
    const std::optional<kxpeer::Mac> to = a.target.empty() || a.target == "broadcast"
                                              ? std::optional<kxpeer::Mac>(kxpeer::kBroadcastMac)
                                              : resolve(a.target);
    const std::string line = " (line " + std::to_string(a.line) + ")";
    if (!as || !to) {
        // Nothing is thrown or returned: the refusal goes into the attacker's event log, where
        // ReportPeers finds it after the run and turns it into a failure.
        attacker->Refused("forge " + a.frame + line + ": no such radio");
        return;
    }
    const std::string from = a.as.empty() ? "itself" : a.as + " " + kxpeer::MacText(*as);
    const std::string dest = a.target.empty() ? "everyone" : a.target + " " + kxpeer::MacText(*to);
    // A replay of which nothing was heard is refused, naming what it looked for.
    auto nothingHeard = [&](const char* kind) {
        attacker->Refused("forge " + a.frame + line + ": no " + kind + " of " + from + " to " + dest + " was heard");
    };
    bool sent = false;
    std::string what;
    if (a.frame == "deauth" || a.frame == "disassoc") {
        // The BSS is the sender's when it claims to be the access point, else the receiver's.
        const bool fromAp = a.as != "adapter" || a.target.empty();
        // The fourth address is the BSSID. With `as` "adapter" and target "ap1" it is ap1's
        // address, as a station leaving its access point would send it; with `as` "ap1" and target
        // "adapter" it is ap1's again, this time because ap1 is the claimed sender.
        sent = attacker->ForgeLeave(a.frame == "deauth" ? kxpeer::kDeauth : kxpeer::kDisassoc, *as, *to,
                                    fromAp ? *as : *to, a.reason);
        what = "an unprotected " + std::string(a.frame == "deauth" ? "deauthentication" : "disassociation") + ", " +
               ReasonText(a.reason);
    } else if (a.frame == "replay") {
        // A replay needs a frame heard earlier from this sender to this receiver. Having none is
        // reported as its own reason and returns at once, so the check at the end cannot mistake
        // it for an attacker that is off the air.
        sent = attacker->Replay(*as, *to, &what);
        if (!sent) return nothingHeard("protected data frame");
        what = "again " + what;
    } else if (a.frame == "replay-qos" || a.frame == "replay-no-qos") {
        // A priority of -1 asks for the frame without a QoS field; otherwise the action's own
        // `tid` is put in.
        sent = attacker->ReplayWithQos(*as, *to, a.frame == "replay-qos" ? a.tid : -1, &what);
        if (!sent) return nothingHeard("protected data frame");
    } else if (a.frame == "eapol-msg1-in-bss") {
        const std::optional<kxpeer::Mac> bssid = resolve(a.bssid);
        if (!bssid) {
            attacker->Refused("forge " + a.frame + line + ": no such radio");
            return;
        }
        sent = attacker->ForgeEapolMsg1InBss(*as, *to, *bssid);
        what = "an EAPOL-Key message 1 of a four-way handshake, neither To DS nor From DS, BSSID " +
               kxpeer::MacText(*bssid);
    } else if (a.frame == "truncated-action") {
        sent = attacker->ForgeTruncatedAction(*as, *to, *as);
        what = "an ADDBA Request cut after its category and action";
    } else if (a.frame == "p2p-invitation") {
        sent = attacker->ForgeP2pInvitation(*as, *to, attacker->Channel());
        what = "a Wi-Fi Direct Invitation Request to join group DIRECT-ev (BSSID 02:ee:ee:00:00:01)";
    } else if (a.frame == "oversized-element") {
        sent = attacker->ForgeOversizedElementBeacon(*as, a.as);
        what = "a beacon whose vendor element says 255 bytes where 8 remain";
    } else if (a.frame == "data") {
        const kxpeer::Bytes body(64, 0xA5);
        // The test traffic's EtherType without a test tag: one that reached the operating system would be
        // counted as unrecognised test traffic, which fails the run.
        sent = attacker->ForgeData(*as, *to, kTrafficEtherType, body);
        what =
            "a plaintext data frame (64 bytes of the test traffic's EtherType, no test tag) to the distribution system";
    } else if (a.frame == "eapol-msg1" || a.frame == "eapol-lying") {
        // From the sender as the access point of its own BSS (itself unless `as` names another).
        const bool lying = a.frame == "eapol-lying";
        // Both frames come from one call and differ only in the flag. The text in `what` must
        // follow the same flag, since it is what the timeline tells the reader was sent.
        sent = attacker->ForgeEapolKey(*as, *to, lying);
        what = lying ? "an EAPOL-Key message 3 whose key data length says 255 bytes where 8 follow"
                     : "an EAPOL-Key message 1 of a four-way handshake";
    } else if (a.frame == "eapol-group-msg1") {
        sent = attacker->ForgeGroupMsg1(*as, *to);
        what = "an EAPOL-Key message 1 of a group key handshake (a MIC and key data it cannot have made)";
    } else if (a.frame == "eapol-group-early") {
        // Nothing goes on the air yet: the frame follows when the attacker hears the handshake it
        // waits for. The branch prints its own line and returns, because `sent` is still false and
        // the check below would log a refusal.
        attacker->ArmGroupMsg1(*as, *to);
        std::fprintf(out, "    armed as %s to %s: a group key message 1 once it hears their four-way message 1\n",
                     from.c_str(), dest.c_str());
        return;
    } else if (a.frame == "eapol-msg3-replay") {
        sent = attacker->ReplayMsg3(*as, *to, &what);
        if (!sent) return nothingHeard("message 3");
    }
    // The replays that heard nothing have returned already, so for the frames made from scratch a
    // false answer is put down to the attacker's radio being off.
    if (!sent) {
        attacker->Refused("forge " + a.frame + line + ": the attacker is off the air");
        return;
    }
    std::fprintf(out, "    forged as %s to %s: %s\n", from.c_str(), dest.c_str(), what.c_str());
}

}  // namespace

// Runs one timed action on a peer. False means the action is none of a peer's, so the caller can
// look elsewhere; true also covers an action that did nothing because its target did not resolve.
// The casts are unchecked, so the peer must be of the kind its action needs: an access point for
// `rekey`, a client station for `station-send`.
bool PerformPeerAction(std::FILE* out, uint64_t start, kxpeer::RadioPeer* peer, const ScenarioAction& a,
                       const std::function<std::optional<kxpeer::Mac>(const std::string&)>& resolve) {
    std::fprintf(out, "  %.3f s: %s %s\n", Seconds(kxsim::Now() - start), a.what.c_str(), a.peer.c_str());
    if (a.what == "peer-off") {
        peer->SwitchOff();
    } else if (a.what == "peer-on") {
        peer->SwitchOn();
    } else if (a.what == "peer-channel") {
        peer->SetChannel(a.channel);
    } else if (a.what == "rekey") {
        static_cast<kxpeer::AccessPoint*>(peer)->RekeyGroup();
    } else if (a.what == "deauth" || a.what == "disassoc") {
        auto sta = resolve(a.target);
        if (!sta) return true;
        auto* ap = static_cast<kxpeer::AccessPoint*>(peer);
        if (a.what == "deauth") {
            ap->Deauthenticate(*sta, a.reason);
        } else {
            ap->Disassociate(*sta, a.reason);
        }
    } else if (a.what == "forge") {
        Forge(out, static_cast<kxpeer::Attacker*>(peer), a, resolve);
    } else if (a.what == "service-query") {
        // A query for all services (protocol 0, transaction 1) in a GAS Initial Request to the adapter.
        auto to = resolve(a.target);
        if (!to) return true;
        auto* device = static_cast<kxpeer::P2pDevice*>(peer);
        kxpeer::ServiceDiscovery query;
        query.tlvs.push_back({0, 1, std::nullopt, {}});
        // The token is taken once and kept, so the request on the air and the line printed for it
        // carry the same number and can be matched in a capture.
        const uint8_t token = device->NextGasToken();
        device->SendGas(*to, *to, kxpeer::GasInitialRequestBody(token, kxpeer::ServiceDiscoveryAnqp(query)));
        std::fprintf(out, "    %s asks %s for its services (GAS Initial Request, dialog token %u)\n", a.peer.c_str(),
                     kxpeer::MacText(*to).c_str(), token);
    } else if (a.what == "station-connect") {
        auto* sta = static_cast<kxpeer::ClientStation*>(peer);
        // The station scans channels 1 to 11 before it connects, so that it can find the network
        // by name. A station already on, say, channel 36 has 36 added as a twelfth.
        std::vector<unsigned> channels;
        for (unsigned c = 1; c <= 11; ++c) channels.push_back(c);
        // A station placed on a 5 GHz channel scans that channel too, after the 2.4 GHz ones.
        if (sta->Channel() > 14) channels.push_back(sta->Channel());
        sta->Scan(channels, 40);
        const std::string ssid = a.target;
        // The scan takes virtual time, so the connect is put on the timeline for after it: 40 ms
        // for each channel and 10 ms more, which is 450 ms for 11 channels and 490 ms for 12. The
        // callback holds the bare station pointer, so the station must still exist then, and its
        // own copy of the SSID.
        kxsim::ScheduleAfter(kxsim::Ms(40 * static_cast<int64_t>(channels.size()) + 10),
                             [sta, ssid] { sta->Connect(ssid); });
    } else if (a.what == "station-doze" || a.what == "station-wake") {
        static_cast<kxpeer::ClientStation*>(peer)->SetPowerSave(a.what == "station-doze");
    } else if (a.what == "station-send") {
        auto to = resolve(a.target);
        if (!to) return true;
        // A station that is not connected (its connect refused, or it was sent away) has no link to send on:
        // it sends nothing rather than a frame in the clear into a network it is not part of.
        auto* sta = static_cast<kxpeer::ClientStation*>(peer);
        if (!sta->Connected()) return true;
        // Its own EtherType: never the operating system's test traffic.
        kxpeer::Bytes payload = kxpeer::Snap(kStationTextEtherType);
        // The text follows the SNAP header directly, which is the layout StationSends::Took
        // expects: it compares the header and takes the rest as the text.
        payload.insert(payload.end(), a.text.begin(), a.text.end());
        sta->SendData(*to, payload);
    } else {
        return false;
    }
    return true;
}

// Turns a connect action into the profile the operating-system side takes. Only the fields of the
// action are carried over; nothing is checked here, so a passphrase or key unfit for the security
// must have been refused before.
OsConnectProfile ConnectProfileOf(const ScenarioAction& a) {
    OsConnectProfile p;
    p.ssid = a.target;
    p.security = a.security;
    p.passphrase = a.passphrase;
    p.wepKey.assign(a.wepKey.begin(), a.wepKey.end());
    // These are the native Wi-Fi BSS types: 1 is infrastructure, 2 is independent (ad hoc). Any
    // `bss` other than "ibss" means infrastructure.
    p.bssType = a.bss == "ibss" ? 2 : 1;
    p.hidden = a.hidden;
    p.sharedKey = a.sharedKey;
    return p;
}

OsSoftApProfile SoftApProfileOf(const ScenarioAction& a) {
    OsSoftApProfile p;
    p.ssid = a.target;
    p.channel = a.channel;
    p.security = a.security;
    p.passphrase = a.passphrase;
    return p;
}

// Brings the caller's view of the link up to date from the indications not read yet. It is meant
// to be called again and again with the same `seen`, `connected` and `bssid`. After a
// disassociation `bssid` keeps the last access point's address, so it means something only while
// `*connected` is true.
void FollowAssociation(const NativeWifiOs& os, uint64_t* seen, bool* connected, kxpeer::Mac* bssid) {
    using P = DOT11_ASSOCIATION_COMPLETION_PARAMETERS;
    for (const kxsim::StatusIndicationRecord& r : os.IndicationsSince(*seen)) {
        *seen = r.number + 1;
        if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION && r.buffer.size() >= sizeof(P)) {
            // The status is copied out byte by byte because the buffer is plain bytes with no
            // promise of the structure's alignment. A failed association leaves `*connected` as it
            // was, since no link came of it.
            uint32_t status = 0;
            std::memcpy(&status, r.buffer.data() + offsetof(P, uStatus), sizeof(status));
            if (status != 0) continue;
            *connected = true;
            std::memcpy(bssid->data(), r.buffer.data() + offsetof(P, MacAddr), bssid->size());
        } else if (r.code == NDIS_STATUS_DOT11_DISASSOCIATION) {
            *connected = false;
        }
    }
}

// Replays the whole history of indications and returns the disassociation that ended the latest
// association. It returns nothing when the link is up and also when there never was one; LinkNotUp
// tells those two apart.
std::optional<kxsim::StatusIndicationRecord> LinkLost(const NativeWifiOs& os) {
    std::optional<kxsim::StatusIndicationRecord> lost;
    bool associated = false;
    for (kxsim::StatusIndicationRecord& r : os.IndicationsSince(0)) {
        if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION &&
            r.buffer.size() >= sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS)) {
            uint32_t status = 0;
            std::memcpy(&status, r.buffer.data() + offsetof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS, uStatus),
                        sizeof(status));
            if (status != 0) continue;
            associated = true;
            // A later successful association makes an earlier loss history, so only a loss with no
            // association after it is returned.
            lost.reset();
        } else if (r.code == NDIS_STATUS_DOT11_DISASSOCIATION && associated &&
                   r.buffer.size() >= sizeof(DOT11_DISASSOCIATION_PARAMETERS)) {
            // Clearing the flag means that a second disassociation in a row is ignored, so the
            // record kept is the one that really ended the link and carries its reason.
            associated = false;
            lost = std::move(r);
        }
    }
    return lost;
}

// True only when there is nothing to act on: no association, no successful connection and no
// connect under way. A start without its completion gives false, so a request made during a
// connect is not refused as having no link.
bool LinkNotUp(const NativeWifiOs& os) {
    bool associated = false, connected = false, starting = false;
    for (const kxsim::StatusIndicationRecord& r : os.IndicationsSince(0)) {
        if (r.code == NDIS_STATUS_DOT11_CONNECTION_START) {
            starting = true;
            // A new connect sets aside the result of the one before, so an earlier success cannot
            // hide that the latest attempt failed.
            connected = false;
        } else if (r.code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION &&
                   r.buffer.size() >= sizeof(DOT11_CONNECTION_COMPLETION_PARAMETERS)) {
            uint32_t status = 0;
            std::memcpy(&status, r.buffer.data() + offsetof(DOT11_CONNECTION_COMPLETION_PARAMETERS, uStatus),
                        sizeof(status));
            starting = false;
            connected = status == 0;
        } else if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION &&
                   r.buffer.size() >= sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS)) {
            uint32_t status = 0;
            std::memcpy(&status, r.buffer.data() + offsetof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS, uStatus),
                        sizeof(status));
            if (status == 0) associated = true;
        } else if (r.code == NDIS_STATUS_DOT11_DISASSOCIATION) {
            // Only the association is cleared. After a successful connect that was later lost,
            // `connected` stays true and the function returns false; that case belongs to
            // LinkLost, which also has the time and the reason.
            associated = false;
        }
    }
    return !associated && !connected && !starting;
}

// Builds the report for a request that was held back: `never` says what did not happen, and `why`
// adds the cause when one is known.
std::string LinkNotUpText(const char* never, const std::string& why) {
    return std::string("the link was not up: ") + never + (why.empty() ? "" : ": " + why) + "; no request sent";
}

std::string FormatSeconds(double s) {
    char t[32];
    std::snprintf(t, sizeof(t), "%.3f s", s);
    return t;
}

namespace {

// A native Wi-Fi association status that says the peer deauthenticated or disassociated the adapter.
bool EndedByPeer(uint32_t status) {
    // The upper 16 bits of a native Wi-Fi association status select its range: 0x0001 stands for a
    // deauthentication by the peer, 0x0002 for a disassociation by it, with the 802.11 reason in
    // the lower bits. So 0x0001000F masks to 0x00010000 and counts as ended by the peer.
    const uint32_t range = status & 0xFFFF0000u;
    return range == 0x00010000u || range == 0x00020000u;
}

// printf into a string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // Text beyond 255 characters is cut, not overrun, so longer output should not be sent through
    // this helper.
    char text[256];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

}  // namespace

// Names the requests a native connect makes, for messages. Whatever is not listed is called a key
// OID, so a new request in the connect sequence needs a case here or it will be reported as a key.
const char* OidName(NDIS_OID oid) {
    switch (oid) {
        case kOidDot11DesiredBssType:
            return "OID_DOT11_DESIRED_BSS_TYPE";
        case kOidDot11EnabledAuthenticationAlgorithm:
            return "OID_DOT11_ENABLED_AUTHENTICATION_ALGORITHM";
        case kOidDot11EnabledUnicastCipherAlgorithm:
            return "OID_DOT11_ENABLED_UNICAST_CIPHER_ALGORITHM";
        case kOidDot11EnabledMulticastCipherAlgorithm:
            return "OID_DOT11_ENABLED_MULTICAST_CIPHER_ALGORITHM";
        case kOidDot11DesiredSsidList:
            return "OID_DOT11_DESIRED_SSID_LIST";
        case kOidDot11ExcludedMacAddressList:
            return "OID_DOT11_EXCLUDED_MAC_ADDRESS_LIST";
        case kOidDot11ConnectRequest:
            return "OID_DOT11_CONNECT_REQUEST";
        case kOidDot11HiddenNetworkEnabled:
            return "OID_DOT11_HIDDEN_NETWORK_ENABLED";
        default:
            return "a key OID";
    }
}

// Returns the text for the timeline and puts the reason for a failure in `*why`, which must be
// empty on entry: the later checks fill it only while it is empty, so the earliest cause is kept.
// It stays empty when the connect succeeded with its keys.
std::string ConnectOutcomeText(const OsConnectOutcome& c, const std::string& security, std::string* why) {
    std::string out;
    const auto& b = c.bssid;
    // Statuses that were really reported are taken before anything that is missing. When the
    // association completion never came but the connection completed with a failure, the reason
    // names that failure and not the 12 s wait.
    if (c.associated && c.associationStatus != 0) {
        *why = "the association failed: " + AssocStatusText(c.associationStatus);
    } else if (c.connected && c.connectionStatus != 0) {
        *why = "the connection failed: " + AssocStatusText(c.connectionStatus);
    }
    if (!c.associated) {
        out += "no association completion";
        if (why->empty()) *why = "no association completion within 12 s";
    } else {
        out += Format("association completed %s with %02x:%02x:%02x:%02x:%02x:%02x",
                      AssocStatusText(c.associationStatus).c_str(), b[0], b[1], b[2], b[3], b[4], b[5]);
        if (c.associationStatus != 0 && why->empty())
            *why = "the association failed: " + AssocStatusText(c.associationStatus);
    }
    if (!c.connected) {
        out += ", no connection completion within 12 s";
        if (why->empty()) *why = "no connection completion within 12 s";
    } else {
        out += Format(", connection completed %s", AssocStatusText(c.connectionStatus).c_str());
        if (c.connectionStatus != 0 && why->empty())
            *why = "the connection failed: " + AssocStatusText(c.connectionStatus);
    }
    // Keys are looked at only for a protected network whose connection succeeded. On an open
    // network there are none, and after a failed connection their absence is a consequence and
    // would hide the real reason.
    if (security != "open" && c.connected && c.connectionStatus == 0) {
        out += Format(", %zu EAPOL frames answered, keys %s", c.eapolAnswered, c.keysSet ? "set" : "not set");
        if (!c.keysSet) {
            // The first key request that was refused is remembered, as later ones may fail because
            // of it. It is blamed only when the link did not end during the handshake, since a
            // lost link explains more than a key status does.
            NDIS_STATUS refused = NDIS_STATUS_SUCCESS;
            for (NDIS_STATUS k : c.keyStatuses)
                if (k != NDIS_STATUS_SUCCESS && refused == NDIS_STATUS_SUCCESS) refused = k;
            if (c.handshakeEnded && EndedByPeer(c.endReason)) {
                *why = "keys not set: the access point ended the handshake (" + AssocStatusText(c.endReason) + ")";
            } else if (c.handshakeEnded) {
                *why =
                    "keys not set: the link ended before the handshake was done (" + AssocStatusText(c.endReason) + ")";
            } else if (refused != NDIS_STATUS_SUCCESS) {
                *why = "keys not set: a key request was refused with " + NdisStatusText(static_cast<uint32_t>(refused));
            } else {
                *why = "keys not set: the handshakes did not complete within 12 s";
            }
        }
    }
    return out;
}

// `lost` must be a record LinkLost returned: that function has checked the buffer's length, and
// the copies here do not check it again. The reason also goes out through `*reason` for the
// outcome's record.
std::string LinkAlreadyDownText(const kxsim::StatusIndicationRecord& lost, uint64_t start, const std::string& why,
                                uint32_t* reason) {
    using P = DOT11_DISASSOCIATION_PARAMETERS;
    std::memcpy(reason, lost.buffer.data() + offsetof(P, uReason), sizeof(*reason));
    kxpeer::Mac peer{};
    std::memcpy(peer.data(), lost.buffer.data() + offsetof(P, MacAddr), peer.size());
    char head[160];
    std::snprintf(head, sizeof(head), "the link was already down: disassociation from %s indicated at %.3f s (reason ",
                  kxpeer::MacText(peer).c_str(), Seconds(lost.time - start));
    return head + AssocStatusText(*reason) + ")" + (why.empty() ? "" : ": " + why) + "; no request sent";
}

// The NDIS 5.1 side has only the time of the media disconnect to go by, so the cause has to come
// from the access point's log through `why`. With none found, the text says that the log has no
// deauthentication, so the reader does not look for one there.
std::string MediaAlreadyDownText(uint64_t downAt, uint64_t start, const std::string& why) {
    char head[96];
    std::snprintf(head, sizeof(head), "the link was already down: media disconnect indicated at %.3f s",
                  Seconds(downAt - start));
    return head + (why.empty() ? " (the access point logged no deauthentication of the adapter)" : ": " + why) +
           "; no request sent";
}

void PrintTraffic(std::FILE* out, const char* direction, const TrafficFigures& t, const std::string& theory,
                  const char* notSentWhy) {
    // One line is put together from several prints and ended only at the bottom. Optional parts
    // appear when their count is not zero, and throughput and latency only when something was
    // received, since without a frame there is nothing to measure.
    std::fprintf(out, "traffic %s: %llu frame%s (%llu bytes) sent, %llu received (%llu bytes, %llu intact), %llu lost",
                 direction, static_cast<unsigned long long>(t.sent), t.sent == 1 ? "" : "s",
                 static_cast<unsigned long long>(t.sentBytes), static_cast<unsigned long long>(t.received),
                 static_cast<unsigned long long>(t.receivedBytes), static_cast<unsigned long long>(t.intact),
                 static_cast<unsigned long long>(t.lost));
    if (t.received != 0)
        std::fprintf(out, "; %.3f Mb/s over %.3f s, latency mean %.3f ms, max %.3f ms%s",
                     t.throughputBitsPerSecond / 1e6, t.seconds, t.latencyMeanMs, t.latencyMaxMs, theory.c_str());
    // A frame to a group address reached several radios: each took it once (a duplicate is a second copy at one).
    if (t.receivers > 1)
        std::fprintf(out, "; %llu receptions by %llu receivers (%llu intact)",
                     static_cast<unsigned long long>(t.receptions), static_cast<unsigned long long>(t.receivers),
                     static_cast<unsigned long long>(t.receptionsIntact));
    if (t.duplicates != 0) std::fprintf(out, "; %llu duplicates", static_cast<unsigned long long>(t.duplicates));
    if (t.unknown != 0) std::fprintf(out, "; %llu unrecognised", static_cast<unsigned long long>(t.unknown));
    if (t.notSent != 0)
        std::fprintf(out, "; %llu not sent (%s)", static_cast<unsigned long long>(t.notSent), notSentWhy);
    if (t.sendFailed != 0)
        std::fprintf(out, "; %llu sends completed with a failure", static_cast<unsigned long long>(t.sendFailed));
    std::fprintf(out, "\n");
}

// Prints what became of each peer and moves it into the outcome. Every peer in the file must be in
// the map, because `at` throws for a missing one. This is also where events logged during the run,
// such as a refused forge or a station that never connected, become failures.
void ReportPeers(std::FILE* out, const Scenario& sc, const ScenarioPeers& peers, ScenarioOutcome* result) {
    for (const auto& p : sc.peers) {
        const kxpeer::RadioPeer* peer = peers.at(p.name).get();
        // The frames are copied into the outcome, so they can still be examined after the peers
        // are gone.
        if (p.kind == "ap") result->dsSinks[p.name] = static_cast<const kxpeer::AccessPoint*>(peer)->DsSink();
        std::fprintf(out, "peer %s (%s, channel %u): %zu event%s\n", p.name.c_str(), p.kind.c_str(), peer->Channel(),
                     peer->Events().size(), peer->Events().size() == 1 ? "" : "s");
        for (const auto& e : peer->Events()) result->peerEvents.push_back(p.name + ": " + e);
        // What a Wi-Fi Direct device was sent and answered: its group formation frames and GAS frames.
        if (p.kind == "p2p") {
            const auto* device = static_cast<const kxpeer::P2pDevice*>(peer);
            // Only initial responses that can be parsed and have status 0 are counted, so the line
            // separates GAS frames that merely arrived from queries that were answered with
            // success.
            size_t gasResponses = 0;
            for (const auto& g : device->GasReceived())
                if (const auto f = kxpeer::ParseGas(g.body.data(), g.body.size());
                    f && f->action == kxpeer::kGasInitialResponse && f->status == 0)
                    ++gasResponses;
            std::fprintf(out,
                         "  p2p device %s: %zu public action frame%s, %zu GAS frame%s (%zu initial response%s "
                         "of status 0) received, %zu negotiation%s answered%s\n",
                         p.name.c_str(), device->ActionFrames().size(), device->ActionFrames().size() == 1 ? "" : "s",
                         device->GasReceived().size(), device->GasReceived().size() == 1 ? "" : "s", gasResponses,
                         gasResponses == 1 ? "" : "s", device->Negotiations().size(),
                         device->Negotiations().size() == 1 ? "" : "s", p.answers ? "" : " (it answers nothing)");
        }
        // The Michael failure reports an access point took from its stations, and its countermeasures.
        if (p.kind == "ap") {
            for (const auto& e : peer->Events())
                if (e.starts_with("michael failure report") || e.starts_with("countermeasures"))
                    std::fprintf(out, "  access point %s: %s\n", p.name.c_str(), e.c_str());
        }
        // What an attacker was told (a deauthentication of its own frames) and the forges it could not make.
        if (p.kind == "attacker") {
            for (const auto& e : peer->Events()) {
                std::fprintf(out, "  attacker %s: %s\n", p.name.c_str(), e.c_str());
                // `rfind` with position 0 tests whether the event begins with the marker. The
                // marker is then cut off, leaving the reason that was handed over when the forge
                // could not be made.
                if (e.rfind(kxpeer::Attacker::kRefused, 0) == 0)
                    result->failures.push_back("attacker " + p.name + ": " +
                                               e.substr(std::strlen(kxpeer::Attacker::kRefused)));
            }
        }
        // A station the scenario connects must get there: the run names the one that never did.
        const bool connectAsked = std::any_of(sc.actions.begin(), sc.actions.end(), [&](const ScenarioAction& a) {
            // Only stations with a station-connect in the file are held to this; one that was
            // placed but never told to connect may stay unconnected without failing the run.
            return a.what == "station-connect" && a.peer == p.name;
        });
        const auto& events = peer->Events();
        if (p.kind == "station" && connectAsked &&
            std::find(events.begin(), events.end(), "connected") == events.end()) {
            const std::string last = events.empty() ? "nothing" : events.back();
            std::fprintf(out, "  station %s: its connect did not complete (its last event: %s)\n", p.name.c_str(),
                         last.c_str());
            result->failures.push_back("station " + p.name + ": its connect did not complete (" + last + ")");
        }
    }
}

// Starts a line for a step that may have finished later than it was asked for. Asked at 5 s and
// done at 5.02 s, it reads "5.020 s: scan (asked at 5.000 s)"; done at 5.0002 s, just "5.000 s:
// scan".
std::string DoneHead(uint64_t start, const char* what, double askedAt) {
    char at[32], asked[48] = "";
    const double now = Seconds(kxsim::Now() - start);
    // Half a millisecond is half the last digit printed. A smaller difference would show as two
    // equal times, so it is treated as none.
    const bool late = now - askedAt >= 0.0005;
    std::snprintf(at, sizeof(at), "  %.3f s: ", late ? now : askedAt);
    if (late) std::snprintf(asked, sizeof(asked), " (asked at %.3f s)", askedAt);
    return at + std::string(what) + asked;
}

// Describes the fault as asked for, for example "usb-fault no-data on endpoint 0x84, 2 transfers".
// Endpoint 0 is the control pipe, and the lying lengths are counted in buffers, as they alter what
// is delivered and not how a transfer ends.
std::string UsbFaultText(const ScenarioAction& a, const std::shared_ptr<kxdev::ChipUsbDevice>& chip) {
    char pipe[24] = "the control pipe";
    if (a.endpoint != 0) std::snprintf(pipe, sizeof(pipe), "endpoint 0x%02x", a.endpoint);
    return "usb-fault " + a.fault + " on " + pipe + ", " + std::to_string(a.count) +
           (a.fault.starts_with("lie-") ? " buffer" : " transfer") + (a.count == 1 ? "" : "s") +
           (chip == nullptr ? " (no emulated chip: nothing done)" : "");
}

void InjectUsbFault(const std::shared_ptr<kxdev::ChipUsbDevice>& chip, const ScenarioAction& a) {
    if (chip == nullptr) return;
    if (a.fault.starts_with("lie-")) {
        // Any other name beginning with "lie-" falls to the last choice, the frame's own length,
        // so a new kind of lie needs its name added to this chain. The same holds for the faults
        // below, where the last choice is a plain error.
        chip->InjectRxLie(a.fault == "lie-zero"             ? kxdev::RxLie::ZeroCount
                          : a.fault == "lie-past-transfer"  ? kxdev::RxLie::PastTransfer
                          : a.fault == "lie-past-aggregate" ? kxdev::RxLie::PastAggregate
                                                            : kxdev::RxLie::FrameLength,
                          a.count);
        return;
    }
    const kxdev::UsbFault kind = a.fault == "no-data"         ? kxdev::UsbFault::NoData
                                 : a.fault == "no-answer"     ? kxdev::UsbFault::NoAnswer
                                 : a.fault == "slow"          ? kxdev::UsbFault::Slow
                                 : a.fault == "remove-during" ? kxdev::UsbFault::RemoveDuring
                                                              : kxdev::UsbFault::Error;
    // The control pipe and the bulk endpoints have separate calls. The delay is passed on for
    // every kind of fault, whichever of them make use of it.
    if (a.endpoint == 0) {
        chip->InjectControlFault(kind, a.count, kxsim::Us(a.delayUs));
    } else {
        chip->InjectBulkFault(a.endpoint, kind, a.count, kxsim::Us(a.delayUs));
    }
}

// These are running totals, not what one fault caused. A caller takes one set before the first
// fault, and ReportUsbFaultHits subtracts it from a set taken at the end.
UsbRecoveryCounts UsbRecoveryCountsOf(const Host& host) {
    UsbRecoveryCounts c;
    if (const auto chip = host.Chip()) {
        c.chipResets = chip->ResetCount();
        c.pipeResets = chip->AllPipeResets();
        c.portCycles = chip->PortCycles();
    }
    c.hangs = host.HangsReported();
    c.osResets = host.Resets();
    return c;
}

namespace {

// Tells one hit as a sentence: when, on which pipe, how it was answered, and what followed. For
// instance: "12.000 s: bulk-out of 64 bytes on endpoint 0x02: never answered, still held at the
// run's end, its bytes never sent again".
std::string FaultHitText(const kxdev::ChipUsbDevice::FaultHit& h, uint64_t start) {
    char pipe[64];
    if (h.endpoint == 0) {
        std::snprintf(pipe, sizeof(pipe), "control transfer of %u bytes", static_cast<unsigned>(h.length));
    } else {
        // Bit 7 of a USB endpoint address gives the direction: set means towards the host. So 0x84
        // is bulk-in and 0x04 is bulk-out.
        std::snprintf(pipe, sizeof(pipe), "%s of %u bytes on endpoint 0x%02x",
                      (h.endpoint & 0x80) ? "bulk-in" : "bulk-out", static_cast<unsigned>(h.length), h.endpoint);
    }
    std::string what = FormatSeconds(Seconds(h.time - start)) + ": " + pipe + ": ";
    switch (h.fault) {
        case kxdev::UsbFault::NoData:
        case kxdev::UsbFault::Error:
            what += "answered with an error";
            break;
        case kxdev::UsbFault::Slow:
            what += "answered late";
            break;
        case kxdev::UsbFault::NoAnswer:
            what += "never answered";
            break;
        case kxdev::UsbFault::RemoveDuring:
            what += "the device pulled during it";
            break;
    }
    // A held transfer has no answer of its own, so what matters is whether the host gave it up. A
    // pulled device is left out, since its transfers end with the removal.
    if (h.held && h.fault != kxdev::UsbFault::RemoveDuring)
        what += h.endedAt ? ", ended by the host at " + FormatSeconds(Seconds(*h.endedAt - start))
                          : ", still held at the run's end";
    // Whether the same bytes came again is asked only for bulk-out, where the host's data was at
    // stake. A slow transfer did arrive, and a pulled device cannot receive a repeat, so neither
    // is judged.
    if (h.endpoint != 0 && (h.endpoint & 0x80) == 0 && h.fault != kxdev::UsbFault::Slow &&
        h.fault != kxdev::UsbFault::RemoveDuring)
        what += h.sentAgainAt ? ", its bytes sent again at " + FormatSeconds(Seconds(*h.sentAgainAt - start))
                              : ", its bytes never sent again";
    return what;
}

// How the pipes whose held transfers the host ended went on, one line for each endpoint: when they were ended
// (by the OS's reset when that is when it asked for one) and, on a bulk-out pipe, the transfers the chip took on
// it after the last of them.
void ReportHeldTransfersEnded(std::FILE* out, const std::string& prefix, uint64_t start,
                              const std::vector<kxdev::ChipUsbDevice::FaultHit>& hits,
                              const std::vector<uint64_t>& resets) {
    // Gathers each endpoint that had a held transfer ended by the host, once, in the order of the
    // hits. Every endpoint in the list therefore has at least one matching hit, which the loop
    // below relies on.
    std::vector<uint8_t> endpoints;
    for (const auto& h : hits)
        if (h.held && h.endedAt && std::find(endpoints.begin(), endpoints.end(), h.endpoint) == endpoints.end())
            endpoints.push_back(h.endpoint);
    for (const uint8_t ep : endpoints) {
        size_t ended = 0;
        // Starts at the largest value so that the first matching hit replaces it; it is never
        // printed as it stands.
        uint64_t after = UINT64_MAX;
        std::vector<uint64_t> times;
        bool atResets = true;
        for (const auto& h : hits) {
            if (h.endpoint != ep || !h.held || !h.endedAt) continue;
            ++ended;
            // The transfer ended last has the fewest transfers after it, so the smallest count is
            // the one since the last of them. Counts of 5, 4 and 4 give 4.
            after = std::min(after, h.takenAfterEnd);
            // Several transfers are often ended together, so each time is listed once: three ended
            // at 12 s show one time beside the count of 3.
            if (std::find(times.begin(), times.end(), *h.endedAt) == times.end()) times.push_back(*h.endedAt);
            // The OS's reset is named as the cause only when every end falls at exactly the time
            // of a reset. One transfer ended at another moment is enough to leave the remark out.
            atResets = atResets && std::find(resets.begin(), resets.end(), *h.endedAt) != resets.end();
        }
        std::string when;
        for (const uint64_t t : times) when += (when.empty() ? "" : ", ") + FormatSeconds(Seconds(t - start));
        if (atResets) when += times.size() == 1 ? " (the OS's reset)" : " (the OS's resets)";
        char pipe[32];
        std::snprintf(pipe, sizeof(pipe), ep == 0 ? "the control pipe" : "endpoint 0x%02x", ep);
        std::string line = prefix + "  " + pipe + ": " + std::to_string(ended) + " held transfer" +
                           (ended == 1 ? "" : "s") + " ended by the host at " + when;
        if (ep != 0 && (ep & 0x80) == 0)
            line += "; " + std::to_string(after) + " transfer" + (after == 1 ? "" : "s") + " on it after that";
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace

// Compares the chip's and the host's totals now with those in `before`, so `before` must have been
// taken ahead of the first fault or recoveries will be missing from the differences. Without an
// emulated chip there are no records and nothing is printed.
void ReportUsbFaultHits(std::FILE* out, const std::string& prefix, uint64_t start, const Host& host,
                        const UsbRecoveryCounts& before) {
    const auto chip = host.Chip();
    if (chip == nullptr) return;
    constexpr size_t kNamed = 8;
    const std::vector<kxdev::ChipUsbDevice::FaultHit> hits = chip->FaultHits();
    // The total is asked for separately from the list. Eight hits at most are written out, so with
    // 11 of them the report shows 8 and "and 3 more".
    const uint64_t count = chip->FaultHitCount();
    std::fprintf(out, "%susb faults (the emulated chip's records): %llu transfer%s hit\n", prefix.c_str(),
                 static_cast<unsigned long long>(count), count == 1 ? "" : "s");
    for (size_t i = 0; i < hits.size() && i < kNamed; ++i)
        std::fprintf(out, "%s  %s\n", prefix.c_str(), FaultHitText(hits[i], start).c_str());
    if (count > kNamed)
        std::fprintf(out, "%s  and %llu more\n", prefix.c_str(), static_cast<unsigned long long>(count - kNamed));
    const UsbRecoveryCounts now = UsbRecoveryCountsOf(host);
    const auto n = [](uint32_t v, const char* one, const char* many) {
        return std::to_string(v) + " " + (v == 1 ? one : many);
    };
    std::fprintf(out, "%s  after the first fault: %s to the OS and %s by it; the chip saw %s, %s, %s\n", prefix.c_str(),
                 n(now.hangs - before.hangs, "hang reported", "hangs reported").c_str(),
                 n(now.osResets - before.osResets, "reset asked", "resets asked").c_str(),
                 n(now.chipResets - before.chipResets, "chip reset", "chip resets").c_str(),
                 n(now.pipeResets - before.pipeResets, "pipe reset", "pipe resets").c_str(),
                 n(now.portCycles - before.portCycles, "port cycle", "port cycles").c_str());
    ReportHeldTransfersEnded(out, prefix, start, hits, host.ResetTimes());
}

// NDIS numbers the device power states from 1 for D0 to 4 for D3, so 4 is printed as "power D3".
std::string PowerName(const ScenarioAction& a) { return "power D" + std::to_string(a.powerState - 1); }

// The request carries the state as a 32-bit little-endian number, written out byte by byte so that
// it does not depend on the machine: D3 (4) becomes 04 00 00 00.
Bytes PowerStateValue(const ScenarioAction& a) {
    const uint32_t state = a.powerState;
    return {static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state >> 16),
            static_cast<uint8_t>(state >> 24)};
}

std::string PowerText(const ScenarioAction& a, NDIS_STATUS status, bool pending, bool completed) {
    char t[160];
    std::snprintf(t, sizeof(t), "%s: OID_PNP_SET_POWER answered 0x%08x (%s%s)%s", PowerName(a).c_str(),
                  static_cast<unsigned>(status), NdisStatusName(status), pending ? ", after pending" : "",
                  completed ? "" : ", never completed");
    return t;
}

void PrintPowerAnswer(std::FILE* out, uint64_t start, double askedAt, const std::string& prefix,
                      const ScenarioAction& a, NDIS_STATUS status, bool pending, bool completed) {
    // Said when the answer came (what the OS was told meanwhile printed before it), with the time it was asked
    // when that was earlier.
    const double now = Seconds(kxsim::Now() - start);
    std::string text = PowerText(a, status, pending, completed);
    // PowerText begins with the name PowerName gives, so inserting at that length places the
    // remark between the name and the colon: "power D3 (asked at 5.000 s): ...". Changing how
    // PowerText begins would misplace it.
    if (now - askedAt >= 0.0005) text.insert(PowerName(a).size(), " (asked at " + FormatSeconds(askedAt) + ")");
    std::fprintf(out, "  %.3f s: %s%s\n", std::max(now, askedAt), prefix.c_str(), text.c_str());
}

std::string PowerFailure(const ScenarioAction& a, NDIS_STATUS status, bool completed) {
    return PowerName(a) + " (line " + std::to_string(a.line) + "): OID_PNP_SET_POWER " +
           (completed ? "answered " + NdisStatusText(status) : std::string("never completed"));
}

// Lets virtual time run until no send is outstanding or the limit is reached. The result is not
// looked at: a driver that keeps its sends is halted all the same, and the send account taken at
// the halt shows what became of them.
void WaitForSendsBack(const std::function<size_t()>& outstanding) {
    kxsim::RunUntil([&outstanding] { return outstanding() == 0; }, kSendsBackBeforeHalt);
}

// Halts the adapter and then reports on it. The account is passed as a function because it must be
// taken after the halt, which can itself hand sends back; figures taken before the call would miss
// those.
void HaltAndAccount(Host& host, const std::string& prefix, const std::function<SendAccount()>& accountAtHalt,
                    std::FILE* out, std::vector<std::string>* failures) {
    host.HaltAdapter();
    std::fprintf(out, "%shalt: %s\n", prefix.c_str(), host.Removed() ? "surprise removed" : "device disabled");
    if (auto chip = host.Chip(); chip != nullptr && chip->RxLiesSent() != 0)
        std::fprintf(out, "%schip: %u bulk-in buffers sent with a lying length\n", prefix.c_str(),
                     static_cast<unsigned>(chip->RxLiesSent()));
    const Host::HaltBulkOut usb = host.LastHaltBulkOut();
    std::fprintf(out,
                 "%shalt's bulk-out transfers: %llu answered by the device, %llu cancelled (the halt took %llu ms)\n",
                 prefix.c_str(), static_cast<unsigned long long>(usb.answered),
                 static_cast<unsigned long long>(usb.cancelled), static_cast<unsigned long long>(usb.millis));
    // The reports on hang checks and sends print their own lines without knowing the adapter, so
    // the prefix is written just ahead of each.
    std::fprintf(out, "%s", prefix.c_str());
    ReportHangChecks(out, host.HangChecks(), host.HangsReported(), host.Resets());
    std::fprintf(out, "%s", prefix.c_str());
    // Collected in a list of their own first, so that the adapter's prefix can be put before each
    // one and failures already in the caller's list are left as they are.
    std::vector<std::string> accountFailures;
    ReportSendAccount(out, accountAtHalt(), &accountFailures);
    for (const std::string& f : accountFailures) failures->push_back(prefix + f);
}

namespace {

// "N frames" / "1 frame"; "R of them retransmissions" / "1 of them a retransmission".
std::string Frames(uint64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }
std::string OfThemRetries(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " of them a retransmission" : " of them retransmissions");
}

}  // namespace

void PrintAir(std::FILE* out, const kxsim::Medium::Sent& onAir, const std::vector<AdapterOnAir>& adapters,
              const std::string& pcap) {
    kxsim::Medium::Sent byAdapters;
    std::string where;
    // Adds up the adapters' share of the frames on the air. A nameless adapter gives just "on
    // channel 6"; named ones give "a: 120 on channel 6, b: 80 on channel 11", so the total can
    // still be told apart.
    for (const AdapterOnAir& a : adapters) {
        byAdapters.frames += a.frames;
        byAdapters.retries += a.retries;
        where += (where.empty() ? "" : ", ") +
                 (a.name.empty() ? std::string() : a.name + ": " + std::to_string(a.frames) + " ") + "on channel " +
                 std::to_string(a.channel);
    }
    std::fprintf(out, "air: %s sent, %s; %llu by the adapter%s, %s%s%s%s%s%s\n", Frames(onAir.frames).c_str(),
                 OfThemRetries(onAir.retries).c_str(), static_cast<unsigned long long>(byAdapters.frames),
                 adapters.size() == 1 ? "" : "s", OfThemRetries(byAdapters.retries).c_str(), where.empty() ? "" : " (",
                 where.c_str(), where.empty() ? "" : " at the end)", pcap.empty() ? "" : ", pcap ", pcap.c_str());
}

void PrintAirOverflow(std::FILE* out, const kxsim::Medium::Stats& air) {
    // A run in which every frame got its turn says nothing here, so the line appearing at all
    // means that the medium was overloaded.
    if (air.superseded == 0 && air.dropped == 0 && air.unstarted == 0) return;
    std::fprintf(out,
                 "air overflow: %s replaced by the next, %s dropped with a full queue, %s not on the air by the end\n",
                 (std::to_string(air.superseded) + (air.superseded == 1 ? " beacon" : " beacons")).c_str(),
                 Frames(air.dropped).c_str(), Frames(air.unstarted).c_str());
}

// The capture runs on the kernel's clock, the report from the adapter's start. With a start of
// 25,000,000 (2.5 s), an event the report puts at 3 s is found at 5.5 s in the capture.
void SayClock(std::FILE* out, uint64_t start) {
    std::fprintf(out, "times are from the adapter's start: the report's 0 s is %.3f s of the capture's clock\n",
                 Seconds(start));
}

void PrintRunLength(std::FILE* out, uint64_t seconds) {
    std::fprintf(out, "ran %llu s of virtual time (%llu timer expiries, %llu hand-overs)\n",
                 static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(kxsim::TimerExpiryCount()),
                 static_cast<unsigned long long>(kxsim::HandOverCount()));
}

void PrintSummary(std::FILE* out, const ScenarioOutcome& result, size_t failed) {
    // The operating system's steps, then those of the maker's utility (WPS, Wi-Fi Direct, direct links).
    std::string ran[2];
    size_t count[2] = {0, 0};
    for (const OsActionOutcome& o : result.osActions) {
        // The bool serves as an index: 0 collects the operating system's steps, 1 the utility's. A
        // new utility step has to be recognised here by its name, or it is counted among the
        // operating system's.
        const bool utility = o.what.starts_with("p2p") || o.what == "wps" || o.what == "tdls" || o.what == "dls";
        char t[96];
        std::snprintf(t, sizeof(t), "%s%s at %.3f s", ran[utility].empty() ? "" : ", ", o.what.c_str(), o.at);
        ran[utility] += t;
        if (!o.then.empty()) ran[utility] += " (" + o.then + ")";
        ++count[utility];
    }
    std::fprintf(out, "summary: %zu operating-system step%s ran%s%s", count[0], count[0] == 1 ? "" : "s",
                 ran[0].empty() ? "" : " (", ran[0].empty() ? "" : (ran[0] + ")").c_str());
    if (count[1] != 0)
        std::fprintf(out, "; %zu utility step%s ran (%s)", count[1], count[1] == 1 ? "" : "s", ran[1].c_str());
    if (!result.p2pGroups.empty()) std::fprintf(out, "; %s", result.p2pGroups.c_str());
    // The pairs hold references to the outcome's figures, so nothing is copied and both directions
    // go through the same lines.
    for (const auto& [name, t] : {std::pair<const char*, const TrafficFigures&>{"OS -> air", result.fromOs},
                                  std::pair<const char*, const TrafficFigures&>{"air -> OS", result.toOs}}) {
        // Frames that were never sent for want of a connection count as asked for. With 8 sent,
        // all intact, and 2 not sent, the summary says 8 of 10 and not 8 of 8.
        const uint64_t asked = t.sent + t.notSent;
        if (asked != 0)
            std::fprintf(out, "; traffic %s: %llu of %llu frames intact", name,
                         static_cast<unsigned long long>(t.intact), static_cast<unsigned long long>(asked));
    }
    if (failed == 0) {
        std::fprintf(out, "; nothing failed\n");
    } else {
        std::fprintf(out, "; %zu failed (the lines above)\n", failed);
    }
}

void PrintRunResult(std::FILE* out, std::chrono::steady_clock::time_point wallStart, int rc) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::fprintf(out, "wall time %.3f s, result %s\n", wall, rc == 0 ? "ok" : "FAILED");
}

// Prints the scan and its list, and fills the step's record: the request's status, whether the
// confirmation came, and the networks. ScanFailure judges the step from that record afterwards, so
// all of it must be set even when the request was refused.
void ReportNativeScan(std::FILE* out, const std::string& head, const OsScanOutcome& s, OsActionOutcome* o) {
    o->status = s.request.status;
    std::fprintf(out, "%s: OID_DOT11_SCAN_REQUEST answered 0x%08x (%s)", head.c_str(),
                 static_cast<unsigned>(s.request.status), NdisStatusName(s.request.status));
    if (s.request.status == NDIS_STATUS_SUCCESS) {
        if (s.confirmed) {
            std::fprintf(out, ", confirmed 0x%08x after %.3f s\n", static_cast<unsigned>(s.confirmStatus),
                         Seconds(s.confirmAfter));
        } else {
            // Here `confirmAfter` is printed as the time waited in vain, while above it is the
            // time the confirmation took.
            std::fprintf(out, ", no confirmation within %.3f s\n", Seconds(s.confirmAfter));
        }
    } else {
        std::fprintf(out, "\n");
    }
    std::string sizes;
    for (uint32_t b : s.listBufferSizes) sizes += (sizes.empty() ? "" : ", ") + std::to_string(b);
    std::fprintf(
        out,
        "    OID_DOT11_ENUM_BSS_LIST answered 0x%08x (%s), %u bytes written (buffers of %s bytes): %zu network%s\n",
        static_cast<unsigned>(s.list.status), NdisStatusName(s.list.status), s.list.bytesWritten, sizes.c_str(),
        s.networks.size(), s.networks.size() == 1 ? "" : "s");
    o->confirmed = s.confirmed;
    // A hidden network has an empty name, so its entry is just "@6"; only the printed table shows
    // "(hidden)".
    for (const ListedNetwork& n : s.networks) o->networks.push_back(n.ssid + "@" + std::to_string(n.channel));
    if (s.networks.empty()) return;
    std::fprintf(out, "    %-32s  %-17s  %3s  %4s  %7s  %s\n", "SSID", "BSSID", "ch", "MHz", "signal", "security");
    for (const ListedNetwork& n : s.networks) {
        std::fprintf(out, "    %-32s  %s  %3u  %4u  %3d dBm  %s%s\n", n.ssid.empty() ? "(hidden)" : n.ssid.c_str(),
                     kxpeer::MacText(n.bssid).c_str(), n.channel, n.frequencyMhz, n.rssi, n.security.c_str(),
                     n.bssType == 2 ? " (IBSS)" : "");
    }
}

// The legacy request has no confirmation of its own, so `confirmed` is used for the list having
// been answered with success and read without an error. ScanFailure words its message by that
// meaning when told the side is NDIS 5.1.
void ReportN51Scan(std::FILE* out, const std::string& head, const Ndis51Os::ScanOutcome& s, OsActionOutcome* o) {
    o->status = s.scan.status;
    o->confirmed = s.list.status == NDIS_STATUS_SUCCESS && s.error.empty();
    std::fprintf(out,
                 "%s: OID_802_11_BSSID_LIST_SCAN answered 0x%08x (%s); after 1.5 s OID_802_11_BSSID_LIST "
                 "answered 0x%08x (%s), %u bytes: %zu network%s%s%s\n",
                 head.c_str(), static_cast<unsigned>(s.scan.status), NdisStatusName(s.scan.status),
                 static_cast<unsigned>(s.list.status), NdisStatusName(s.list.status), s.list.bytesDone,
                 s.networks.size(), s.networks.size() == 1 ? "" : "s",
                 s.error.empty() ? "" : ", unreadable: ", s.error.c_str());
    if (s.networks.empty()) return;
    std::fprintf(out, "    %-32s  %-17s  %3s  %4s  %7s  %s\n", "SSID", "BSSID", "ch", "MHz", "signal", "privacy");
    for (const N51Bss& n : s.networks) {
        // The configuration gives the frequency in kHz. 2,437,000 becomes 2437 MHz and (2437 -
        // 2407) / 5 = channel 6; 5180 MHz becomes (5180 - 5000) / 5 = 36. Channel 14 at 2484 MHz
        // does not follow the 5 MHz steps and is named directly.
        const unsigned mhz = n.dsConfig / 1000;
        const unsigned channel = mhz == 2484 ? 14 : mhz < 2484 ? (mhz - 2407) / 5 : (mhz - 5000) / 5;
        o->networks.push_back(n.ssid + "@" + std::to_string(channel));
        std::fprintf(out, "    %-32s  %s  %3u  %4u  %3d dBm  %s\n", n.ssid.empty() ? "(hidden)" : n.ssid.c_str(),
                     kxpeer::MacText(n.mac).c_str(), channel, mhz, n.rssi, n.privacy != 0 ? "protected" : "open");
    }
}

// Returns one sentence with everything wrong in this direction, or an empty string when nothing
// is, which callers take as success. Kinds with a count of zero are left out.
std::string TrafficFailure(const char* direction, const TrafficFigures& t) {
    std::string why;
    auto add = [&why](uint64_t n, const char* what) {
        if (n == 0) return;
        why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(t.lost, "lost");
    add(t.notSent, "not sent (no connection)");
    add(t.sendFailed, "completed with a failure");
    add(t.received - t.intact, "arrived damaged");
    // A further receiver's damaged copy (the first receiver's is counted just above).
    const uint64_t damaged = t.receptions - std::min(t.receptions, t.receptionsIntact);
    // With 10 frames received, 9 of them intact, and 20 receptions, 17 of them intact, 3
    // receptions were damaged. One is already counted as a damaged frame, so 2 are reported here.
    // Both `min` calls keep the unsigned subtractions from wrapping.
    add(damaged - std::min(damaged, t.received - t.intact), "reached a further receiver damaged");
    // A frame handed up twice (a retransmission or a replay the receiver took again) is a fault of its own.
    add(t.duplicates, "arrived twice");
    add(t.unknown, "unrecognised");
    if (why.empty()) return {};
    return "traffic " + std::string(direction) + ": of " + std::to_string(t.sent) + " frames " + why;
}

std::string ScanFailure(const ScenarioAction& a, const OsActionOutcome& o, bool ndis51) {
    if (o.status == NDIS_STATUS_SUCCESS && o.confirmed) return {};
    const std::string head = "scan (line " + std::to_string(a.line) + "): ";
    if (o.status != NDIS_STATUS_SUCCESS)
        return head + (ndis51 ? "OID_802_11_BSSID_LIST_SCAN" : "OID_DOT11_SCAN_REQUEST") + " answered " +
               NdisStatusText(o.status);
    return head + (ndis51 ? "the network list (OID_802_11_BSSID_LIST) was not read whole" : "no scan confirmation");
}

// Explains a network that was not found when the adapter's registry keeps it off the network's
// channel. It answers for the first access point of that SSID found to be out of reach, and with
// an empty string when the registry explains nothing.
std::string ChannelHint(const Scenario& sc, const RegistryFile& registry, const std::string& ssid) {
    bool fiveGhz = false;
    uint32_t region = 0;  // CountryRegion's default: channels 1 to 11
    // Later values replace earlier ones, so a value set again further down the list is the one
    // that counts. Names are compared in lower case, as registry names do not depend on case; the
    // cast to unsigned char is needed because `tolower` is undefined for negative values.
    for (const RegistryValue& v : registry.values) {
        std::string name = v.name;
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "channelmode" && v.isDword && v.dword == 1) fiveGhz = true;
        if (name == "countryregion" && v.isDword) region = v.dword;
    }
    // The 2.4 GHz channels of CountryRegion 0 to 7 (first, last).
    constexpr std::pair<unsigned, unsigned> kRegions[] = {{1, 11},  {1, 13}, {10, 11}, {10, 13},
                                                          {14, 14}, {1, 14}, {3, 9},   {5, 13}};
    for (const ScenarioPeer& p : sc.peers) {
        if (p.kind != "ap" || p.ssid != ssid) continue;
        if (p.channel > 14 && !fiveGhz)
            return "the network is on channel " + std::to_string(p.channel) +
                   " (5 GHz): the adapter scans 5 GHz only with the registry's ChannelMode = 1";
        // A 5 GHz channel that passed the check above has nothing more to explain, and a region
        // outside the table gives no hint, since its channels are not known here and the table
        // must not be read beyond its end.
        if (p.channel > 14 || region >= std::size(kRegions)) continue;
        // With region 0 and an access point on channel 13, the range is 1 to 11, so the hint names
        // it and suggests CountryRegion 1. For channel 14 it suggests 5, because 1 ends at 13.
        const auto [first, last] = kRegions[region];
        if (p.channel >= first && p.channel <= last) continue;
        return "the network is on channel " + std::to_string(p.channel) + ", outside the adapter's region: its " +
               "registry's CountryRegion = " + std::to_string(region) + " allows channels " + std::to_string(first) +
               (first == last ? "" : " to " + std::to_string(last)) +
               "; CountryRegion = " + (p.channel == 14 ? "5 allows 1 to 14" : "1 allows 1 to 13");
    }
    return {};
}

// Tells a network that was never received from one that was heard and still not joined. Every
// access point with the SSID is listed, since one may be out of range while another is not;
// `heard` gives the count for a BSSID.
std::string HeardHint(const Scenario& sc, const ScenarioPeers& peers,
                      const std::function<uint64_t(const kxpeer::Mac&)>& heard, const std::string& ssid) {
    std::string out;
    for (const ScenarioPeer& p : sc.peers) {
        if (p.kind != "ap" || p.ssid != ssid) continue;
        const kxpeer::RadioPeer* ap = FindScenarioPeer(peers, p.name);
        if (ap == nullptr) continue;
        const uint64_t n = heard(ap->Address());
        out += (out.empty() ? "" : "; ") + p.name + " (" + kxpeer::MacText(ap->Address()) + ") " +
               (n == 0 ? std::string("was never heard by the adapter")
                       : "was heard by the adapter (" + std::to_string(n) +
                             (n == 1 ? " beacon or probe response)" : " beacons and probe responses)"));
    }
    return out;
}

std::string ApRefusalOf(const Scenario& sc, const ScenarioPeers& peers, const kxpeer::Mac& adapter,
                        const std::string& ssid) {
    // Log entries about a station end with its address. The leading space makes the whole last
    // word match, so entries about other stations are passed over.
    const std::string tail = " " + kxpeer::MacText(adapter);
    for (const ScenarioPeer& p : sc.peers) {
        if (p.kind != "ap" || p.ssid != ssid) continue;
        const kxpeer::RadioPeer* ap = FindScenarioPeer(peers, p.name);
        if (ap == nullptr) continue;
        const auto& events = ap->Events();
        // Read from the newest entry backwards, so that after several attempts the latest refusal
        // is given and not one from an earlier connect.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (!it->ends_with(tail)) continue;
            constexpr std::string_view kDeauth = "deauth reason ", kAlgorithm = "auth refused: algorithm ";
            if (it->starts_with(kDeauth)) {
                // `atoi` reads the digits right behind the prefix and stops at the first other
                // character, so the address at the end of the entry does no harm.
                const auto reason = static_cast<uint16_t>(std::atoi(it->c_str() + kDeauth.size()));
                return "the access point " + p.name + " deauthenticated the adapter: " + ReasonText(reason);
            }
            if (it->starts_with(kAlgorithm)) {
                const int algorithm = std::atoi(it->c_str() + kAlgorithm.size());
                // The entry holds only the algorithm's number. The status shown is always 13,
                // which in 802.11 says that the authentication algorithm is not supported.
                return "the access point " + p.name + " refused the adapter's authentication (algorithm " +
                       std::to_string(algorithm) +
                       (algorithm == 0   ? ", open system"
                        : algorithm == 1 ? ", shared key"
                                         : "") +
                       "): " + StatusCodeText(13);
            }
        }
    }
    return {};
}

void SayLate(std::FILE* out, uint64_t start, const OsEvent& e, const std::string& prefix) {
    // One millisecond of grace keeps ordinary scheduling from being reported. An action due at 5 s
    // that runs at 5.0005 s is not mentioned; at 7 s it is, with both times.
    if (kxsim::Now() > e.at + kxsim::Ms(1))
        std::fprintf(out,
                     "  %.3f s: %s%s (line %d) asked for %.3f s runs now: the stack waited for the action before\n",
                     Seconds(kxsim::Now() - start), prefix.c_str(), e.action->what.c_str(), e.action->line,
                     Seconds(e.at - start));
}

// The firmware's state and its complaints are printed after every initialize. The driver's error
// records follow only when initialize failed, as on success they would suggest a failure that did
// not happen.
void ReportInitialize(std::FILE* out, const Host& host, NDIS_STATUS init, const std::string& prefix) {
    if (auto fw = host.Firmware()) {
        const kxdev::FirmwareState st = fw->State();
        std::fprintf(out, "%sfirmware: %zu-byte image, %s (%u image%s started, %zu protocol violations)\n",
                     prefix.c_str(), host.FirmwareImage().size(), st.running ? "running" : "not running", st.runs,
                     st.runs == 1 ? "" : "s", fw->Violations().size());
        // The boot loader's and firmware's own reasons (a refused image's CRC or length) reach the user.
        for (const auto& v : fw->Violations()) std::fprintf(out, "  %sfirmware: %s\n", prefix.c_str(), v.c_str());
    }
    if (init == NDIS_STATUS_SUCCESS) return;
    // Why the driver gave up (its own check of the image, a device that did not answer): its errors.
    for (const auto& rec : kxsim::TraceRecords())
        if (rec.level != 0 && rec.level <= TRACE_LEVEL_ERROR) {
            // Driver messages often bring their own line break. One at the end is left out of the
            // printed length, as the format adds its own and an empty line would follow.
            const std::string& t = rec.text;
            std::fprintf(out, "  %sdriver: %.*s\n", prefix.c_str(),
                         static_cast<int>(t.size() - (t.ends_with('\n') ? 1 : 0)), t.c_str());
        }
}

void PrintFailures(std::FILE* out, const std::vector<std::string>& failures) {
    for (const std::string& f : failures) std::fprintf(out, "failed: %s\n", f.c_str());
}

// Returns true only when the driver gave back everything. Both checks are needed: allocation and
// free counts can agree while a block is still held, and the caller fails the run on either. The
// figures are copied to the outcome whatever the result.
bool ReportHalt(std::FILE* out, const HaltReport& report, ScenarioOutcome* result) {
    std::fprintf(out, "trace: %s\n", report.traceSummary.c_str());
    std::fprintf(out, "halt report: driver allocations %llu, frees %llu\n",
                 static_cast<unsigned long long>(report.driverAllocs),
                 static_cast<unsigned long long>(report.driverFrees));
    std::fprintf(out, "pool blocks still allocated: %llu\n", static_cast<unsigned long long>(report.poolOutstanding));
    for (const auto& t : report.leakedTags)
        std::fprintf(out, "  leak: tag %s allocs %llu frees %llu bytes %llu\n", kxsim::TagName(t.tag).c_str(),
                     static_cast<unsigned long long>(t.allocs), static_cast<unsigned long long>(t.frees),
                     static_cast<unsigned long long>(t.bytesOutstanding));
    result->driverAllocs = report.driverAllocs;
    result->driverFrees = report.driverFrees;
    result->poolOutstanding = report.poolOutstanding;
    return report.driverAllocs == report.driverFrees && report.poolOutstanding == 0;
}

namespace {

const char* N51OidName(NDIS_OID oid) {
    switch (oid) {
        case kOid80211InfrastructureMode:
            return "OID_802_11_INFRASTRUCTURE_MODE";
        case kOid80211AuthenticationMode:
            return "OID_802_11_AUTHENTICATION_MODE";
        case kOid80211EncryptionStatus:
            return "OID_802_11_ENCRYPTION_STATUS";
        case kOid80211BssidListScan:
            return "OID_802_11_BSSID_LIST_SCAN";
        case kOid80211BssidList:
            return "OID_802_11_BSSID_LIST";
        default:
            return "OID_802_11_SSID";
    }
}

// Why the legacy connect may not find its network, as the run knows it (empty: nothing): it hides its SSID, or
// beacons where the adapter does not look; and whether the adapter heard it at all.
std::string N51UnseenCause(const N51Steps& side, const ScenarioAction& a) {
    // Each part brings its own separator, so the result can be added directly to a finished
    // sentence and an empty result changes nothing. The adapter's having heard the network comes
    // last, as it helps to weigh the causes before it.
    std::string cause;
    if (a.hidden)
        cause +=
            " (the network hides its SSID: the NDIS 5.1 requests have no way to ask the miniport to probe for it "
            "by name)";
    if (const std::string five = ChannelHint(side.sc, side.host.Registry(), a.target); !five.empty())
        cause += " (" + five + ")";
    const Host& host = side.host;
    const std::string heard = HeardHint(
        side.sc, side.peers, [&host](const kxpeer::Mac& bssid) { return host.HeardFromBss(bssid); }, a.target);
    if (!heard.empty()) cause += "; " + heard;
    return cause;
}

// What a connect came to, said when it did: `o` confirmed when it ended connected (with its keys set), else
// `why` says what failed.
void ReportN51Connect(const N51Steps& side, const ScenarioAction& a, uint64_t wait, bool toTheEnd,
                      const Ndis51Os::PskOutcome& p, OsActionOutcome* o, std::string* why) {
    // One name covers both PSK securities here: what matters is that a handshake must complete
    // after the media connect, which open, WEP and ad hoc networks do not have.
    const bool wpa2 = a.security == "wpa2-psk" || a.security == "wpa-psk";
    const bool adhoc = a.bss == "ibss";
    const Ndis51Os::ConnectOutcome& c = p.connect;
    if (!c.requests.empty()) o->status = c.requests.back().second.status;
    // Prints the first half of the line; each branch below has to finish it, with its own text and
    // the line break.
    std::fprintf(side.out, "  %.3f s: %sconnect to \"%s\" (line %d, asked at %.3f s)%s",
                 Seconds(kxsim::Now() - side.start), side.name.c_str(), a.target.c_str(), a.line, o->at,
                 c.leftLast ? ": media disconnect (the last network left)" : "");
    // For the PSK networks a media connect alone is not enough: it comes before the handshakes, so
    // the step succeeds only once `complete` says that they are done as well.
    o->confirmed = !c.refused && p.givenUp.empty() && c.connected && (!wpa2 || p.complete);
    if (c.refused) {
        // The requests stop at the first refusal, so the last one in the list is the one that was
        // refused and its status is the reason given.
        const auto& [oid, r] = c.requests.back();
        std::fprintf(side.out, ": %s answered 0x%08x (%s)\n", N51OidName(oid), static_cast<unsigned>(r.status),
                     NdisStatusName(r.status));
        *why = std::string(N51OidName(oid)) + " answered " + NdisStatusText(r.status);
    } else if (!p.givenUp.empty() && p.givenUp != "the end of the run" && !c.connected) {
        // What the removal ended is the removal's doing, not the step's failure.
        std::fprintf(side.out, ": still waiting for the media connect, given up for %s%s\n", p.givenUp.c_str(),
                     p.givenUp == "the removal" ? "" : ": FAILED");
        *why = "still waiting for the media connect when " + p.givenUp + " came" + N51UnseenCause(side, a);
    } else if (!c.connected && c.requests.empty() && !p.error.empty()) {
        // The stack made no request at all (its Michael failure countermeasures hold).
        std::fprintf(side.out, ": not asked: %s\n", p.error.c_str());
        *why = "not asked: " + p.error;
    } else if (!c.connected) {
        std::fprintf(side.out, ": no media connect within %.3f s%s\n", Seconds(wait),
                     toTheEnd ? ", given up for the end of the run" : "");
        char text[96];
        std::snprintf(text, sizeof(text), "no media connect within %.3f s of the SSID request", Seconds(wait));
        *why = text;
        // An access point that turned the adapter away logged why, which says more than the
        // expired wait. The other causes are added after it, as neither rules out the other.
        if (const std::string refusal = ApRefusalOf(side.sc, side.peers, side.adapter, a.target); !refusal.empty())
            *why += ": " + refusal;
        *why += N51UnseenCause(side, a);
    } else if (adhoc) {
        // The BSSID is asked of the driver because in an IBSS it may be the adapter's own creation
        // and not one the scenario knows. An answer that fails or is too short is shown as all
        // zeros.
        const N51Result b = side.os.Query(kOid80211Bssid, 6);
        const kxpeer::Mac bssid =
            b.status == NDIS_STATUS_SUCCESS && b.buffer.size() >= 6
                ? kxpeer::Mac{b.buffer[0], b.buffer[1], b.buffer[2], b.buffer[3], b.buffer[4], b.buffer[5]}
                : kxpeer::Mac{};
        std::fprintf(side.out, ": media connect indicated, in the IBSS %s (%s)\n", kxpeer::MacText(bssid).c_str(),
                     c.listed ? "the scan listed it" : "the scan listed none of the SSID: the adapter's own");
    } else if (!wpa2) {
        std::fprintf(side.out, ": media connect indicated\n");
    } else {
        const std::string givenUp = p.givenUp.empty() ? "" : ", given up for " + p.givenUp;
        std::fprintf(side.out,
                     ": media connect indicated; %zu EAPOL answer%s sent, %zu key%s set (OID_802_11_ADD_KEY)%s%s%s%s\n",
                     p.eapolAnswered, p.eapolAnswered == 1 ? "" : "s", p.keys.size(), p.keys.size() == 1 ? "" : "s",
                     p.complete ? ", handshakes complete" : ": ", p.error.c_str(),
                     !p.complete && !p.mediaDisconnect && toTheEnd && p.givenUp.empty() ? " by the end of the run" : "",
                     givenUp.c_str());
        // `why` is filled only for an unfinished handshake. The text a give-up leaves goes to the
        // reason too, so the failure says both what was missing and what cut it short.
        if (!p.complete) *why = p.error + givenUp;
        if (p.mediaDisconnect) {
            // What ended it: the access point's deauthentication of the adapter, as the access point logged it.
            const std::string deauth = ApRefusalOf(side.sc, side.peers, side.adapter, a.target);
            std::fprintf(side.out, "  %.3f s: %smedia disconnect indicated%s%s\n", Seconds(p.disconnectAt - side.start),
                         side.name.c_str(), deauth.empty() ? "" : ": ", deauth.c_str());
            if (!deauth.empty()) *why += ": " + deauth;
        }
    }
}

}  // namespace

// Starts a connect and returns at once, while the waiting goes on in virtual time. True means it
// is under way and its end will come through `done`; false means it has ended already, with `*o`
// and `*why` filled. `a` is held by reference until the end, so the scenario must outlive the
// connect.
bool PerformN51Connect(const N51Steps& side, const ScenarioAction& a, OsActionOutcome* o, std::string* why,
                       N51ConnectDone done) {
    // The connect before, still under way, is given up (and said) as its own.
    side.os.GiveUpConnect("a new connect");
    std::fprintf(side.out, "  %.3f s: %sconnect to \"%s\" (%s)", o->at, side.name.c_str(), a.target.c_str(),
                 a.security.c_str());
    const bool wpa2 = a.security == "wpa2-psk" || a.security == "wpa-psk";
    if (a.security != "open" && a.security != "wep" && !wpa2) {
        std::fprintf(side.out,
                     ": this build's legacy connect takes open, WEP, WPA-PSK and WPA2-PSK networks; not asked\n");
        *why = "the NDIS 5.1 side's legacy connect takes no \"" + a.security + "\" network";
        return false;
    }
    const bool adhoc = a.bss == "ibss";
    std::fprintf(side.out, "%s: the stack waits for the media connect\n", adhoc ? ", ad hoc (Ndis802_11IBSS)" : "");
    const uint64_t now = kxsim::Now();
    // The wait is 10 s, or what is left of the run if that is less: with the end at 25 s and the
    // clock at 20 s it is 5 s and `toTheEnd` is set, so the report blames the end of the run. Past
    // the end it is 0, not a wrapped value.
    uint64_t wait = std::min<uint64_t>(kxsim::Sec(10), side.end > now ? side.end - now : 0);
    const bool toTheEnd = wait < kxsim::Sec(10);
    Ndis51Os::ConnectRequest request;
    if (adhoc) {
        // The service scans first (1.5 s), then sets the network: the media connect has the rest.
        const uint64_t scan = kxsim::Ms(1500);
        // Ad hoc spends 1.5 s of the wait on its scan, so a full wait leaves 8.5 s for the media
        // connect. `toTheEnd` was settled before this, so the shorter wait is not mistaken for the
        // run's end.
        wait = wait > scan ? wait - scan : 0;
        request = Ndis51Os::AdhocRequest(a.target, scan);
    } else if (wpa2) {
        request = Ndis51Os::PskRequest(a.target, a.passphrase, a.security == "wpa-psk");
    } else if (a.security == "wep") {
        request = Ndis51Os::WepRequest(a.target, a.wepKey, a.sharedKey);
    } else {
        request = Ndis51Os::OpenRequest(a.target);
    }
    // A connect that ends while its requests are made (one refused) is said and recorded here; one that goes
    // on, through `done` when it ends.
    struct Starting {
        bool on = true;
        bool ended = false;
    };
    // Shared with the callback, which can run long after this function has returned; a local
    // variable would be gone by then.
    auto starting = std::make_shared<Starting>();
    // A copy of the record as it was when the connect was asked. The late report builds on it,
    // because `o` and `why` belong to the caller's step and may no longer exist when the connect
    // ends.
    const OsActionOutcome asked = *o;
    // Must be set before StartConnect, since a refused request ends the connect inside that call.
    // It must also come after the give-up at the top, so that the connect before is reported by
    // its own callback and not by this one.
    side.os.SetConnectDone(
        [side, &a, wait, toTheEnd, starting, asked, o, why, done = std::move(done)](const Ndis51Os::PskOutcome& p) {
            if (starting->on) {
                starting->ended = true;
                ReportN51Connect(side, a, wait, toTheEnd, p, o, why);
                return;
            }
            OsActionOutcome record = asked;
            std::string what;
            ReportN51Connect(side, a, wait, toTheEnd, p, &record, &what);
            if (done) done(record, what);
        });
    side.os.StartConnect(request, wait);
    // From here on an end is a late one and goes through `done`. Left set, the flag would make the
    // callback write through pointers whose step is over.
    starting->on = false;
    return !starting->ended;
}

// The maker's utility starts the adapter's own SoftAP (the registry asked for it when the adapter started):
// each request with its answer, then the media connect and where the radio beacons.
void PerformN51StartAp(const N51Steps& side, const ScenarioAction& a, OsActionOutcome* o, std::string* why) {
    // The requests are made in order and the call then waits up to 500 ms of virtual time for the
    // media connect, so the lines below tell what has already happened. The step's head therefore
    // comes from DoneHead, which shows both times.
    const N51SoftApOutcome r = N51StartSoftAp(side.os, SoftApProfileOf(a), kxsim::Ms(500));
    std::fprintf(side.out, "%s: SoftAP \"%s\" on channel %u (%s) through the utility's requests:\n",
                 DoneHead(side.start, (side.name + "start-ap").c_str(), o->at).c_str(), a.target.c_str(), a.channel,
                 a.security.c_str());
    for (const N51SoftApRequest& q : r.requests)
        std::fprintf(side.out, "    %s (0x%08x, %s) answered 0x%08x (%s)\n", N51SoftApOidName(q.oid),
                     static_cast<unsigned>(q.oid), q.query ? "query" : "set", static_cast<unsigned>(q.result.status),
                     q.result.completed ? NdisStatusName(q.result.status) : "never completed");
    // The last request's status stands for the whole step. It is the refused one when there was a
    // refusal, as the list ends there.
    if (!r.requests.empty()) o->status = r.requests.back().result.status;
    if (r.refused) {
        const N51SoftApRequest& q = r.requests.back();
        *why = std::string(N51SoftApOidName(q.oid)) + " answered " + NdisStatusText(q.result.status);
        return;
    }
    std::fprintf(side.out, "    %s\n", r.connected ? "media connect indicated" : "no media connect within 0.5 s");
    if (!r.connected) {
        *why = "the access point did not start (no media connect within 0.5 s of ZP_OID_802_11_SSID)";
        return;
    }
    // Where the access point really is: the channel the chip's radio is on.
    if (auto tx = side.host.TxSide(); tx && tx->Channel() != a.channel) {
        // A driver can report success and still beacon elsewhere, so the chip's radio is asked for
        // its channel. Without a transmit side to ask, the check is left out and the media connect
        // decides.
        std::fprintf(side.out, "    the adapter's radio is on channel %u, not on the channel %u asked: FAILED\n",
                     tx->Channel(), a.channel);
        *why = "the access point is on channel " + std::to_string(tx->Channel()) + ", not on the channel " +
               std::to_string(a.channel) + " asked";
        return;
    }
    // Reached only when no request was refused, the media connect came and no wrong channel was
    // found; every earlier return leaves `confirmed` as it was and a reason in `*why`.
    o->confirmed = true;
}

// The request is made and its answer recorded before anything is printed, so the line can show how
// long the driver took. A request that pended and never completed is kept as such in `completed`,
// since its status alone would not tell.
void PerformN51Power(const N51Steps& side, const ScenarioAction& a, OsActionOutcome* o) {
    const N51Result r = side.os.Set(kOidPnpSetPower, PowerStateValue(a));
    o->status = r.status;
    o->completed = r.completed;
    PrintPowerAnswer(side.out, side.start, o->at, side.name, a, r.status, r.pending, r.completed);
}

}  // namespace kxhost
