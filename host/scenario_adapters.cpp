// The runner of scenarios with several adapters (scenario_adapters.h).
#include "host/scenario_adapters.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "host/dot11_names.h"
#include "host/host.h"
#include "host/native_wifi_os.h"
#include "host/ndis5_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "host/os_softap.h"
#include "host/os_supplicant_session.h"
#include "host/os_timeline.h"
#include "host/run_progress.h"
#include "host/scenario_p2p.h"
#include "host/scenario_shared.h"
#include "host/scenario_utility.h"
#include "host/traffic_theory.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/ndis51_host.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"
#include "sim/peers/ibss_station.h"
#include "sim/peers/tdls_station.h"

namespace kxhost {

namespace {

// What an adapter's operating system has of its network: nothing, a connection to an access point, an
// IBSS, or its own SoftAP.
enum class Mode { None, Infrastructure, Ibss, SoftAp };

struct Adapter;
struct World;

// An adapter's operating-system side, as its driver's NDIS version offers it: the native Wi-Fi stack of
// NDIS 6 (pennoc) or the NDIS 5.1 stack with its legacy 802.11 requests (ostrel). The run asks every adapter
// the same through it.
class AdapterOs {
  public:
    virtual ~AdapterOs() = default;
    // Reads the adapter's address and starts taking its stack's received frames; the line that says so.
    virtual void Open(World& w, Adapter& a) = 0;
    // The link state from what the stack was told since the last look.
    virtual void Update(Adapter& a) = 0;
    // Hands down one test frame on the adapter's network; false when it has none.
    virtual bool SendTest(World& w, Adapter& a, const kxpeer::Mac& to, TrafficTag tag, const Bytes& payload,
                          size_t size) = 0;
    // One step of the stack or the utility (what a side lacks is refused before the run), into its record `o`
    // (its place among the run's steps: `record`, where a step that ends later says what it came to).
    virtual void Perform(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record) = 0;
    // How a test send goes, said behind its line: the way its frames take (" through 02:4b:58:a0:00:01"), or
    // why the stack holds them back.
    virtual std::string SendRoute(const Adapter& a, bool sent) const = 0;
    // The stack's sends the driver has not completed yet.
    virtual size_t OutstandingSends() = 0;
    // At the run's end: the sends that failed and the test traffic the stack took, counted.
    virtual void Collect(World& w, Adapter& a, ScenarioOutcome* result) = 0;
    // Once counted: the stack gives back what it still holds.
    virtual void Finish() {}
    // Right before its halt: what the adapter indicated since (while the other adapters halted) goes back too,
    // as NDIS halts no miniport whose receive indications are still out.
    virtual void ReturnHeld() {}
    // A step still under way beside the run (an NDIS 5.1 connect): the virtual time it looks again at
    // (UINT64_MAX: none), and that look.
    virtual uint64_t NextLook() const { return UINT64_MAX; }
    virtual void Look() {}
    // The run's end or the device's removal (`why`): a step still under way beside it is given up.
    virtual void GiveUp(const char* /*why*/) {}
    virtual SendAccount SendAccountAtHalt() const = 0;
};

struct Adapter {
    ScenarioAdapter def;
    // What its lines and failures start with: its name ("b: "), or nothing as the one adapter of its run.
    std::string prefix;
    Host* host = nullptr;
    std::unique_ptr<Host> owned;      // every adapter but the first
    std::unique_ptr<AdapterOs> side;  // its operating system, once the adapter is up
    NativeWifiOs* os = nullptr;       // the NDIS 6 stack of `side`, for its own steps (none under NDIS 5.1)
    std::shared_ptr<OsSupplicantSession> supplicant;
    kxpeer::Mac address{};
    Mode mode = Mode::None;
    bool connected = false;  // infrastructure: associated, as the indications said
    kxpeer::Mac bssid{};     // the access point, the IBSS or the adapter's own SoftAP
    std::string network;     // the SSID the last connect asked for
    // The native stack's association as its indications tell it, whatever the step under way (a connect that
    // waits for its handshakes has an association up): a new connect leaves it first.
    uint64_t associationSeen = 0;
    bool associated = false;
    kxpeer::Mac associatedWith{};
    uint64_t seen = 0;  // indications read for the link state (a mark)
    bool up = false;
    bool p2pOn = false;  // the utility turned Wi-Fi Direct on
    // Its group's beacons as the air counted them when the runner last saw the count grow, and when.
    uint64_t groupBeacons = 0, groupBeaconAt = 0;
    bool groupHadClient = false;       // an adapter of the run joined its group
    long groupClients = 0;             // adapters of the run in its group at the last look
    kxsim::Medium::RadioId radio = 0;  // its chip's radio on the air (the air counts its frames after it left)
    P2pUtilityMemory p2p;
    // The device pulled (a `remove`, or a transfer that met "remove-during"): when, and that the driver was
    // told. Its operating system's steps end then; later ones are not run.
    std::optional<uint64_t> removedAt;
    std::set<const ScenarioAction*> sendsCut;  // sends said not run (or cut short) after its removal
    // Its chip's recovery counts when the run's first usb-fault was put on it (none: no fault).
    std::optional<UsbRecoveryCounts> faultBase;
    // The native stack's last connect, taken further as its completions and handshakes come while the run's
    // other steps go on; what it is said as ("b: connect to \"kx\" (line 14, asked at 0.500 s)") and its step's
    // record among the run's steps (none: a connect the utility made).
    std::unique_ptr<OsConnectRun> connecting;
    std::string connectHead;
    std::optional<size_t> connectRecord;
    // The utility waits for the outcome of `connecting`, the connect it made with a credential: it is the
    // utility's step, whose record says only whether it went through.
    bool utilityWaits = false;
    bool utilityConnect = false;
    // A scan of its stack going on beside the run (its own, or the one an IBSS connect makes first): the virtual
    // time of its next look (UINT64_MAX: none under way), that look, and what it is said as when the device goes
    // before it ends ("b: scan (line 12, asked at 2.000 s)", in the step's record `scanRecord`).
    uint64_t scanLook = UINT64_MAX;
    std::function<void()> scanStep;
    std::string scanHead;
    size_t scanRecord = 0;

    // Its later steps wait: its stack cannot take them before the scan under way ends, nor its utility before
    // the connect it waits for.
    bool Busy() const { return scanLook != UINT64_MAX || (utilityWaits && connecting && !connecting->Done()); }

    // The link state from the indications since the last look.
    void Update() { side->Update(*this); }
};

// A connect of the adapter's stack still waiting for its completions when the stack does something that ends
// it (a disconnect, a new connect, the device's removal, the end of the run): said, and a failure.
void AbandonConnect(World& w, Adapter& a, const char* why);

// What became of one traffic step's frames: handed over (each frame once), held back for want of a network,
// taken by the far end (each frame once) and, of those, taken byte for byte as sent.
struct StreamCount {
    uint64_t sent = 0, notSent = 0, received = 0, intact = 0;
    uint64_t firstSent = 0;  // when its first frame was handed over or held back (a step that ran late)
};

struct World {
    World(const Scenario& s, std::FILE* o) : sc(s), out(o) {}
    const Scenario& sc;
    std::FILE* out;
    const kxsim::Medium* air = nullptr;  // the run's air, once it is up
    uint64_t start = 0, end = 0;
    std::vector<std::unique_ptr<Adapter>> adapters;
    std::map<std::string, std::unique_ptr<kxpeer::RadioPeer>> peers;
    std::map<std::string, kxpeer::Mac> addresses;  // peers and adapters
    TrafficLedger ledger;
    std::map<std::pair<int, uint16_t>, StreamCount> streams;
    // Data frames on the air without distribution-system bits between two adapters (from, to): direct links
    // and IBSS traffic, as a listener on the air heard them.
    std::map<std::pair<kxpeer::Mac, kxpeer::Mac>, uint64_t> direct;
    std::map<std::pair<kxpeer::Mac, kxpeer::Mac>, uint64_t> directFirst;  // of them first transmissions (no Retry bit)
    // Data frames (first transmissions) a radio sent to its access point for a destination (source, destination).
    std::map<std::pair<kxpeer::Mac, kxpeer::Mac>, uint64_t> throughAp;
    // In a run with direct links: each send from one adapter to another, with the pair's direct count when its first
    // frame went, so the report says which path its frames took.
    struct SendPath {
        const ScenarioAction* act;
        std::string by;
        std::pair<kxpeer::Mac, kxpeer::Mac> pair;
        uint64_t directAtStart, throughApAtStart;
        uint64_t at;
    };
    std::vector<SendPath> sendPaths;
    // DLS teardowns an adapter sent (through its access point), as a listener on the air heard them.
    struct Teardown {
        uint64_t at;
        kxpeer::Mac from, peer;
        uint16_t reason;
    };
    std::vector<Teardown> teardowns;
    std::vector<std::string> failures;
    std::vector<OsActionOutcome> osActions;
    // The utility's Wi-Fi Direct steps waiting for the driver's event: the adapter, the step, the event code
    // before it and how long it waits.
    struct P2pWatch {
        Adapter* adapter;
        const ScenarioAction* action;
        uint8_t before;
        uint64_t deadline;
        size_t record = SIZE_MAX;  // the step's place among the run's steps (none: the utility's own answer)
    };
    // The utility steps whose credential the operating system connected with: by their place among the run's
    // steps, what the summary says of that connect.
    std::map<size_t, std::string> credentialConnects;
    std::vector<std::string> groupOwners;  // the adapters that owned a Wi-Fi Direct group during the run
    void NoteCredentialConnect(size_t record, const std::string& what) {
        if (record < osActions.size() && credentialConnects.count(record) == 0)
            credentialConnects[record] = what + " at " + FormatSeconds(Now());
    }
    std::vector<P2pWatch> p2pWatches;
    bool watching = false;
    uint64_t lastP2pLook = 0;
    std::function<void(World&, const P2pWatch&, uint8_t)> onP2pEvent;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    StationSends stationSends;  // what became of the stations' station-send frames
    // The run has one adapter: its lines carry no name, and virtual time runs for its host alone.
    bool lone = false;
    // The test payloads the operating systems were indicated, in order (the last kOutcomeTrafficWindow of
    // them are kept for the outcome).
    std::vector<Bytes> osTraffic;
    void TookOsTraffic(const Bytes& payload) {
        if (osTraffic.size() == 2 * kOutcomeTrafficWindow)
            osTraffic.erase(osTraffic.begin(), osTraffic.begin() + kOutcomeTrafficWindow);
        osTraffic.push_back(payload);
    }
    // The scenario's removals (`remove` of an adapter), in time order: each runs at its time even while an
    // operating-system step (a WPS exchange, a Wi-Fi Direct formation) waits for the driver.
    struct Removal {
        uint64_t at;
        Adapter* adapter;
        const ScenarioAction* action;
    };
    std::vector<Removal> removals;
    bool mayPull = false;  // a usb-fault may pull a device mid-transfer: each chunk looks
    // WPS steps already run with another adapter's asked at the same time.
    std::set<const ScenarioAction*> wpsTaken;

    Adapter* FindAdapter(const std::string& name) const {
        for (const auto& a : adapters)
            if (a->def.name == name) return a.get();
        return adapters.empty() ? nullptr : adapters.front().get();
    }
    kxpeer::RadioPeer* FindPeer(const std::string& name) const { return FindScenarioPeer(peers, name); }
    // A peer or adapter name ("adapter": the first adapter, as everywhere in a scenario), "ds" or an address.
    std::optional<kxpeer::Mac> Resolve(const std::string& s) const {
        if (s == "adapter" && !adapters.empty() && addresses.count(s) == 0) return adapters.front()->address;
        if (s == "broadcast" && addresses.count(s) == 0) return kxpeer::Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        return s == "ds" ? kDsHost : ResolveAddress(addresses, s);
    }
    double Now() const { return Seconds(kxsim::Now() - start); }
    // A step an adapter's later steps waited for ended (a scan, a connect its utility waited for).
    bool stepEnded = false;
    bool AnyBusy() const {
        return std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a->Busy(); });
    }
    // The next look of the steps under way on an adapter (an NDIS 5.1 connect, a scan); UINT64_MAX: none.
    static uint64_t LookOf(const Adapter& a) { return std::min(a.side ? a.side->NextLook() : UINT64_MAX, a.scanLook); }
    // Runs virtual time to `until`, each adapter's host in turn for a few milliseconds, so that every
    // operating system's services (its supplicant) do their work as it comes.
    // A step under way on an adapter (an NDIS 5.1 connect, a scan) looks at its times; the hosts run in turn
    // between its looks too, so that the other adapters' stacks (their own connects, their supplicants) go on
    // meanwhile. `untilStepEnds`: it returns as soon as a step that an adapter's later steps wait for ended.
    void RunTo(uint64_t until, bool untilStepEnds = false) {
        for (;;) {
            if (untilStepEnds && stepEnded) return;
            Adapter* looking = nullptr;
            for (auto& a : adapters)
                if (LookOf(*a) != UINT64_MAX && (looking == nullptr || LookOf(*a) < LookOf(*looking)))
                    looking = a.get();
            if (looking != nullptr && kxsim::Now() >= LookOf(*looking)) {
                if (kxsim::Now() >= looking->scanLook) {
                    const std::function<void()> step = looking->scanStep;
                    step();
                } else {
                    looking->side->Look();
                }
                continue;
            }
            if (kxsim::Now() >= until) return;
            uint64_t stop = removals.empty() ? until : std::min(until, removals.front().at);
            if (looking != nullptr) stop = std::min(stop, LookOf(*looking));
            // An owner whose invitation into its group waits for its end is followed in turns too.
            const bool invites =
                std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a->p2p.invitedIntoGroup; });
            if (lone && p2pWatches.empty() && !invites) {
                // One adapter: its host runs the whole span; a device pulled mid-transfer is told as soon as
                // the host thread has it back, the end of a connect its utility waits for as soon as it came.
                Adapter& a = *adapters.front();
                if (!mayPull && untilStepEnds && a.utilityWaits && a.connecting && !a.connecting->Done()) {
                    a.host->RunUntil([this] { return stepEnded; }, stop - kxsim::Now());
                } else if (!mayPull) {
                    a.host->Run(stop - kxsim::Now());
                } else if (a.host->RunUntil([&a] { return Pulled(a); }, stop - kxsim::Now())) {
                    TellPulled();
                }
            } else {
                // While a stack waits for its connect's completions and handshakes, the turns are a millisecond
                // (its supplicant answers a handshake's message within one, as when its stack runs alone).
                const uint64_t turn = std::any_of(adapters.begin(), adapters.end(),
                                                  [](const auto& a) { return a->connecting && !a->connecting->Done(); })
                                          ? kxsim::Ms(1)
                                          : kxsim::Ms(5);
                for (auto& a : adapters) {
                    const uint64_t now = kxsim::Now();
                    if (now >= stop) break;
                    a->host->Run(std::min<uint64_t>(turn, stop - now));
                }
                // A span shorter than the turns (up to a look) leaves some hosts without one: their stacks still
                // do what they were woken for meanwhile.
                for (auto& a : adapters) a->host->Run(0);
            }
            if (mayPull) TellPulled();
            if (!removals.empty() && kxsim::Now() >= removals.front().at) {
                const Removal r = removals.front();
                removals.erase(removals.begin());
                // The removal is one of the operating system's steps the summary names.
                if (Remove(*r.adapter, r.at)) {
                    OsActionOutcome o;
                    o.what = "remove";
                    o.at = Now();
                    o.confirmed = true;
                    osActions.push_back(o);
                }
            }
            if (!p2pWatches.empty() || AnyServesGroup()) LookForP2pEvents();
        }
    }
    // An adapter's utility owns a running Wi-Fi Direct group: it follows the driver's events to see it end.
    bool AnyServesGroup() const {
        return std::any_of(adapters.begin(), adapters.end(),
                           [](const auto& a) { return a->p2p.servesGroup && !a->removedAt && a->up; });
    }
    // A group owner whose driver ended its group by itself (its last client gone): the utility reads the event
    // and the link state, and from then on the adapter owns no group (a later invite forms a new one).
    void FollowGroupEnds();
    // An adapter's device is gone: the driver is told as the PnP manager tells it (surprise removal).
    // A removal asked for at a time a request of the driver ran past runs as soon as that request is done.
    // False when the adapter was gone or not up already (nothing done).
    bool Remove(Adapter& a, uint64_t askedAt) {
        if (a.removedAt || !a.up) return false;
        a.removedAt = kxsim::Now();
        std::fprintf(out, "%s: the device is pulled, the driver told (%s)\n",
                     DoneHead(start, (a.prefix + "remove").c_str(), Seconds(askedAt - start)).c_str(),
                     a.host->Ndis51() ? "NdisDevicePnPEventSurpriseRemoved" : "surprise removal");
        a.host->SurpriseRemove();
        // A connect or a scan its stack still waited for ends with the device.
        AbandonConnect(*this, a, "the removal");
        a.side->GiveUp("the removal");
        AbandonScan(a);
        return true;
    }
    static bool Pulled(const Adapter& a) {
        const std::shared_ptr<kxsim::UsbBus> bus = a.host->Bus();
        return bus && bus->Removed() && !a.host->Removed();
    }
    // A device a transfer pulled ("remove-during") is reported as soon as the run looks, and counted among
    // the operating system's steps as the PnP manager's report.
    void TellPulled() {
        for (auto& a : adapters) {
            if (!Pulled(*a) || a->removedAt || !a->up) continue;
            a->removedAt = kxsim::Now();
            std::fprintf(out, "  %.3f s: %sthe device was pulled mid-transfer: the driver told (surprise removal)\n",
                         Now(), a->prefix.c_str());
            a->host->SurpriseRemove();
            OsActionOutcome o;
            o.what = "pulled mid-transfer";
            o.at = Now();
            osActions.push_back(o);
            AbandonConnect(*this, *a, "the removal");
            a->side->GiveUp("the removal");
            AbandonScan(*a);
        }
    }
    // A scan still under way when the adapter's device went: it ends with it (said, the removal's doing).
    void AbandonScan(Adapter& a) {
        if (a.scanLook == UINT64_MAX) return;
        a.scanLook = UINT64_MAX;
        a.scanStep = nullptr;
        stepEnded = true;
        if (a.scanRecord < osActions.size()) osActions[a.scanRecord].confirmed = false;
        Fail(a.scanHead + ": still waiting for its confirmation when the removal came");
    }
    // The utilities waiting for a Wi-Fi Direct event look at their records every 100 ms (the event object
    // the driver signals stands for that look); a step whose wait ends without one failed.
    void LookForP2pEvents();
    void Fail(const std::string& what) {
        // What a removed adapter's steps could not do after its removal is the removal's doing, not a fault.
        for (const auto& a : adapters) {
            if (!a->removedAt || what.rfind(a->prefix, 0) != 0) continue;
            std::fprintf(out, "    ended by the removal at %.3f s: %s\n", Seconds(*a->removedAt - start), what.c_str());
            return;
        }
        failures.push_back(what);
        std::fprintf(out, "    FAILED: %s\n", what.c_str());
    }
    // The direction of a stream's frames (the operating systems' own, or the air's towards them).
    TrafficDirection DirectionOf(uint16_t stream, const Adapter* receiver) const {
        if (stream == 0 || stream > sc.actions.size()) return TrafficDirection::ToOs;
        const ScenarioAction& a = sc.actions[stream - 1];
        const bool fromOs = a.what == "send" || a.what == "tdls" || a.what == "dls";
        // An access point's echo brings a stream back to the adapter that sent it (an action that names no
        // adapter is the first one's).
        if (fromOs && receiver != nullptr && FindAdapter(a.adapter) == receiver && a.target != receiver->def.name)
            return TrafficDirection::ToOs;
        return fromOs ? TrafficDirection::FromOs : TrafficDirection::ToOs;
    }
    StreamCount& StepOf(TrafficDirection d, TrafficTag tag) {
        StreamCount& count = streams[{static_cast<int>(d), tag.stream}];
        if (count.sent + count.notSent == 0) count.firstSent = kxsim::Now();
        return count;
    }
    void Sent(TrafficDirection d, TrafficTag tag, size_t size) {
        const uint64_t before = ledger.Figures(d).sent;
        ledger.Sent(d, tag, size, kxsim::Now());
        // A second send of one frame (an echo of a duplicate) is no frame of its own.
        if (ledger.Figures(d).sent != before) ++StepOf(d, tag).sent;
    }
    void NotSent(TrafficDirection d, TrafficTag tag) {
        ledger.NotSent(d);
        ++StepOf(d, tag).notSent;
    }
    // A payload a radio (`receiver`, its address) took.
    void Received(TrafficDirection d, const std::vector<uint8_t>& payload, uint64_t time, const kxpeer::Mac& receiver) {
        uint64_t key = 0;
        for (uint8_t b : receiver) key = key << 8 | b;
        const TrafficFigures before = ledger.Figures(d);
        ledger.Received(d, payload, time, key);
        const TrafficFigures after = ledger.Figures(d);
        // Only a frame's first copy counts for its step (a further one is the direction's duplicate), and only
        // a step that sent (a damaged header names none).
        if (auto tag = ReadTrafficPayload(payload.data(), payload.size())) {
            if (auto it = streams.find({static_cast<int>(d), tag->stream}); it != streams.end()) {
                it->second.received += after.received - before.received;
                it->second.intact += after.intact - before.intact;
            }
        }
    }
};

// A test frame handed down by an adapter's operating system in the form its network takes: to the
// distribution system through its access point, or straight to a member of its IBSS or a station of its
// SoftAP. False when it has no network to send on.
bool SendTestFrame(World& w, Adapter& a, const kxpeer::Mac& to, TrafficTag tag, size_t size) {
    a.Update();
    return a.side->SendTest(w, a, to, tag, TrafficPayload(tag.stream, tag.sequence, size), size);
}

// The native stack's test frame: an 802.11 data frame in the form its network takes.
// `testSends` holds the frames of test traffic whose completion has not come yet: only a failed one of them is a
// failed send of the test traffic (the supplicant's handshake frames go through the same stack).
bool SendNativeTestFrame(World& w, Adapter& a, const kxpeer::Mac& to, TrafficTag tag, const Bytes& payload, size_t size,
                         std::set<size_t>* testSends) {
    Bytes frame;
    switch (a.mode) {
        case Mode::Infrastructure:
            if (!a.connected) return false;
            frame = ToDsDataFrame(a.bssid, a.address, to, kTrafficEtherType, payload);
            break;
        case Mode::Ibss:
            frame = AdhocDataFrame(to, a.address, a.bssid, kTrafficEtherType, payload);
            break;
        case Mode::SoftAp:
            frame = AdhocDataFrame(to, a.address, a.address, kTrafficEtherType, payload);
            break;
        case Mode::None:
            // A connect under way whose association completed: the stack sends to its access point already
            // (the driver holds the frames back until the keys are set, or refuses them).
            if (!a.connecting || !a.associated) return false;
            frame = ToDsDataFrame(a.associatedWith, a.address, to, kTrafficEtherType, payload);
            break;
    }
    testSends->insert(a.os->Send({frame}));
    w.Sent(TrafficDirection::FromOs, tag, size);
    for (const SendCompletion& c : a.os->TakeSendCompletions())
        if (testSends->erase(c.index) != 0 && c.status != NDIS_STATUS_SUCCESS)
            w.ledger.SendFailed(TrafficDirection::FromOs);
    return true;
}

// Whether an adapter's step runs: a removed adapter's operating system asks nothing more of it (said, once for a
// send), whether it is the run's one adapter or one of several.
bool RunsAfterRemoval(World& w, Adapter& a, const ScenarioAction& act, bool say) {
    if (!a.removedAt) return true;
    if (say)
        std::fprintf(w.out, "  %.3f s: %s%s (line %d): not run, the adapter was removed at %.3f s\n", w.Now(),
                     a.prefix.c_str(), act.what.c_str(), act.line, Seconds(*a.removedAt - w.start));
    return false;
}

void PerformSendFrame(World& w, Adapter& a, const ScenarioAction& act, uint32_t k) {
    const kxpeer::Mac to = w.Resolve(act.target).value_or(kDsHost);
    if (!RunsAfterRemoval(w, a, act, k == 0)) {
        // A send under way when the device went: the frames it had still to send are not sent, said once (a
        // send that had not begun is said not run at its first frame).
        if (a.sendsCut.insert(&act).second && k != 0)
            std::fprintf(w.out,
                         "  %.3f s: %ssend (line %d): its other %u frames not run, the adapter was removed at %.3f s\n",
                         w.Now(), a.prefix.c_str(), act.line, act.count - k, Seconds(*a.removedAt - w.start));
        return;
    }
    const TrafficTag tag{StreamOf(w.sc, act), k};
    const bool sent = SendTestFrame(w, a, to, tag, act.size);
    const bool directLinks = std::any_of(w.sc.actions.begin(), w.sc.actions.end(),
                                         [](const ScenarioAction& x) { return x.what == "tdls" || x.what == "dls"; });
    if (k == 0 && sent && directLinks && act.target != "ds" && act.target != "broadcast" &&
        a.mode == Mode::Infrastructure) {
        const auto pair = std::make_pair(a.address, to);
        w.sendPaths.push_back({&act, a.def.name, pair, w.directFirst[pair], w.throughAp[pair], kxsim::Now()});
    }
    if (k == 0) {
        std::fprintf(w.out, "  %.3f s: %ssend: %u frame%s of %u bytes at %g per second to %s (%s)%s\n", w.Now(),
                     a.prefix.c_str(), act.count, act.count == 1 ? "" : "s", act.size, act.rate,
                     act.target == "ds" ? "the distribution system" : act.target.c_str(), kxpeer::MacText(to).c_str(),
                     a.side->SendRoute(a, sent).c_str());
    }
    if (!sent) w.NotSent(TrafficDirection::FromOs, tag);
    if (!sent && k == 0) w.Fail(a.prefix + "send to " + act.target + ": no network to send on");
}

// A scan of the adapter's stack goes on beside the run from now on: `look` at each of its looks (it gives the time
// of the next, UINT64_MAX once the scan ended), then `ended`. The adapter's later steps wait for it; the other
// adapters' steps run at their times meanwhile. `head` says it when the device goes before it ends, `record` is
// its step's place among the run's steps.
void ScanBesideRun(World& w, Adapter& a, uint64_t firstLook, const std::string& head, size_t record,
                   std::function<uint64_t()> look, std::function<void()> ended) {
    a.scanHead = head;
    a.scanRecord = record;
    a.scanLook = firstLook;
    World* wp = &w;
    Adapter* ap = &a;
    a.scanStep = [wp, ap, look = std::move(look), ended = std::move(ended)] {
        ap->scanLook = look();
        if (ap->scanLook != UINT64_MAX) return;
        wp->stepEnded = true;
        // The step is copied by the run before it runs: it may end itself here.
        ap->scanStep = nullptr;
        ended();
    };
}

// What a step asked at `askedAt` is said as until it ends ("b: scan (line 12, asked at 2.000 s)").
std::string StepHead(const Adapter& a, const char* what, int line, double askedAt) {
    return a.prefix + what + " (line " + std::to_string(line) + ", asked at " + FormatSeconds(askedAt) + ")";
}

// The operating system's scan: the request at its time, then the wait for its confirmation while the run goes on,
// the network list read with a buffer grown as the miniport asks, and one line per network when it came (with the
// time it was asked). Any BSS type, an automatic scan (active or passive as the adapter chooses), the wildcard
// SSID.
void PerformScan(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record) {
    auto run = std::make_shared<OsScanRun>(*a.os, BuildScanRequest(3, 3, {""}), kxsim::Ms(10500));
    run->Start();
    World* wp = &w;
    Adapter* ap = &a;
    const ScenarioAction* step = &act;
    const double askedAt = o->at;
    const auto report = [wp, ap, step, askedAt, run](OsActionOutcome* into) {
        ReportNativeScan(wp->out, DoneHead(wp->start, (ap->prefix + "scan").c_str(), askedAt), run->Outcome(), into);
        if (const std::string why = ScanFailure(*step, *into, false); !why.empty()) wp->Fail(ap->prefix + why);
    };
    if (run->Done()) {
        report(o);
        return;
    }
    ScanBesideRun(
        w, a, run->NextLook(), StepHead(a, "scan", act.line, askedAt), record,
        [run] {
            run->Look();
            return run->NextLook();
        },
        [wp, record, report] { report(&wp->osActions[record]); });
}

// The request line of a native connect (an access point's network, or an IBSS through the ad hoc profile), at
// the time it was made (`at`: after the network it left, when it left one); its answer follows. The head its
// outcome is said under, with the time the step was asked ("b: connect to \"kx\" (line 14, asked at 0.500 s)").
std::string SayConnectRequest(World& w, Adapter& a, const OsConnectProfile& profile, const std::string& what, int line,
                              double at, double askedAt) {
    std::fprintf(w.out, "  %.3f s: %s%s \"%s\" (%s%s)", at, a.prefix.c_str(), what.c_str(), profile.ssid.c_str(),
                 profile.security.c_str(), profile.bssType == 2 ? ", IBSS" : "");
    return a.prefix + what + " \"" + profile.ssid + "\" (line " + std::to_string(line) + ", asked at " +
           FormatSeconds(askedAt) + ")";
}

// The answer of a connect's requests: a refused one fails the connect (false), else the stack waits for the
// completions.
bool SayConnectAnswer(World& w, const OsConnectOutcome& c, const std::string& head) {
    if (c.refused) {
        const OsConnectRequest& r = c.requests.back();
        std::fprintf(w.out, ": %s answered %s: FAILED\n", OidName(r.oid), NdisStatusText(r.result.status).c_str());
        w.Fail(head + ": " + OidName(r.oid) + " answered " + NdisStatusText(r.result.status));
        return false;
    }
    std::fprintf(w.out, ": OID_DOT11_CONNECT_REQUEST answered %s; the stack waits for the completions\n",
                 NdisStatusText(c.requests.empty() ? NDIS_STATUS_SUCCESS : c.requests.back().result.status).c_str());
    return true;
}

// The OS's supplicant's lines (each answer and each key set, as it makes them), behind the adapter's prefix.
std::function<void(const std::string&)> SupplicantReport(const World& w, const Adapter& a) {
    const uint64_t start = w.start;
    std::FILE* out = w.out;
    const std::string prefix = a.prefix;
    return [out, start, prefix](const std::string& s) {
        std::fprintf(out, "  %.3f s: %sthe OS's supplicant: %s\n", Seconds(kxsim::Now() - start), prefix.c_str(),
                     s.c_str());
    };
}

// What a native connect came to, said when it came under its `head`: the completions and, on a protected
// network, the handshakes; the link it leaves the adapter with (its access point, its IBSS) and its supplicant,
// which stays with the connection. A connect that did not end connected with its keys set fails the run; its
// step's record (when it has one) says what it came to.
bool ReportConnectDone(World& w, Adapter& a, const OsConnectProfile& profile, const std::string& head,
                       const OsConnectOutcome& c) {
    std::string why;
    const std::string text = ConnectOutcomeText(c, profile.security, &why);
    // An IBSS the adapter starts itself has no station to associate with: its connection completing is the link.
    if (profile.bssType == 2 && !c.associated && c.connected && c.connectionStatus == 0 &&
        (profile.security == "open" || c.keysSet))
        why.clear();
    const bool ok = why.empty();
    // A connect that never got as far as the keys: the access point's refusal, as it logged it, names why.
    if (!ok && !(c.connected && c.connectionStatus == 0)) {
        if (const std::string refusal = ApRefusalOf(w.sc, w.peers, a.address, profile.ssid); !refusal.empty())
            why += ": " + refusal;
        if (const std::string five = ChannelHint(w.sc, a.host->Registry(), profile.ssid); !five.empty())
            why += " (" + five + ")";
        const Host* host = a.host;
        const std::string heard = HeardHint(
            w.sc, w.peers, [host](const kxpeer::Mac& bssid) { return host->HeardFromBss(bssid); }, profile.ssid);
        if (!heard.empty()) why += "; " + heard;
    }
    std::fprintf(w.out, "  %.3f s: %s: %s%s%s\n", w.Now(), head.c_str(), text.c_str(), ok ? "" : ": FAILED (",
                 ok ? "" : (why + ")").c_str());
    if (a.connectRecord && *a.connectRecord < w.osActions.size()) {
        OsActionOutcome& o = w.osActions[*a.connectRecord];
        if (!a.utilityConnect) {
            o.confirmed = ok;
            o.status = c.connected ? c.connectionStatus : c.associationStatus;
            o.reason = c.endReason;
        } else if (!ok) {
            // The utility's step (WPS) went through only when its connect did.
            o.confirmed = false;
            o.status = NDIS_STATUS_FAILURE;
        }
    }
    a.connectRecord.reset();
    a.supplicant = c.supplicant;
    if (a.supplicant) a.supplicant->SetReport(SupplicantReport(w, a));
    a.Update();
    if (profile.bssType == 2) {
        a.mode = Mode::Ibss;
        a.Update();
        if (auto b = OsAdhocBssid(*a.os)) std::fprintf(w.out, "    in the IBSS %s\n", kxpeer::MacText(*b).c_str());
    } else {
        a.mode = Mode::Infrastructure;
        a.connected = ok;
        a.bssid = c.bssid;
    }
    if (!ok) w.Fail(head + ": " + why);
    return ok;
}

void PerformDisconnect(World& w, Adapter& a, OsActionOutcome* o, bool held);

// Before a connect the stack leaves the network it is connected to (it applies a profile only to a station
// that is not connected, as a user's pick of another network, or of the same one again, does); a connect still
// waiting for its completions is given up.
void LeaveForConnect(World& w, Adapter& a) {
    a.supplicant.reset();
    AbandonConnect(w, a, "a new connect");
    FollowAssociation(*a.os, &a.associationSeen, &a.associated, &a.associatedWith);
    if (!a.associated) return;
    OsActionOutcome leave;
    leave.at = w.Now();
    PerformDisconnect(w, a, &leave, true);
}

void StartConnect(World& w, Adapter& a, const OsConnectProfile& profile, const std::string& what, int line,
                  OsActionOutcome* o, std::optional<size_t> record, bool utility = false);

// A connect the utility makes with a credential it was given (WPS, a Wi-Fi Direct group): its requests now, then
// its completions and handshakes as they come while the other adapters' steps run at their times; the utility
// (and so the adapter's later steps) waits for its outcome, said as the operating system's connect is. `record`:
// the utility's step, which went through only when the connect did.
void Connect(World& w, Adapter& a, const OsConnectProfile& profile, const std::string& what, int line,
             std::optional<size_t> record) {
    AbandonConnect(w, a, "a new connect");
    a.supplicant.reset();
    OsActionOutcome asked;
    asked.at = w.Now();
    StartConnect(w, a, profile, what, line, &asked, record, true);
    if (record && *record < w.osActions.size() && asked.status != NDIS_STATUS_SUCCESS) {
        w.osActions[*record].confirmed = false;
        w.osActions[*record].status = NDIS_STATUS_FAILURE;
    }
}

void AbandonConnect(World& w, Adapter& a, const char* why) {
    if (a.utilityWaits) w.stepEnded = true;
    a.utilityWaits = false;
    if (!a.connecting || a.connecting->Done()) return;
    std::fprintf(w.out, "  %.3f s: %s: still waiting for its completions, given up for %s%s\n", w.Now(),
                 a.connectHead.c_str(), why, a.removedAt ? "" : ": FAILED");
    // What the removal ended is the removal's doing (World::Fail says so), not the step's failure.
    if (!a.removedAt && a.connectRecord && *a.connectRecord < w.osActions.size())
        w.osActions[*a.connectRecord].confirmed = false;
    a.connectRecord.reset();
    w.Fail(a.connectHead + ": still waiting for its completions when " + why + " came");
    a.connecting.reset();
}

// The operating system's connect: its requests and the connect request at its time; the completions and, on a
// protected network, the handshakes then as they come, while the run's other steps (this adapter's and the
// others') go on at their times. What it came to is said when it came, and into the step's record `o` (its
// place among the run's steps: `record`).
void StartConnect(World& w, Adapter& a, const OsConnectProfile& profile, const std::string& what, int line,
                  OsActionOutcome* o, std::optional<size_t> record, bool utility) {
    a.network = profile.ssid;
    a.utilityConnect = utility;
    // The stack has no network to send on until the connect comes to its end.
    a.mode = Mode::None;
    a.connected = false;
    const double at = w.Now();
    auto run = std::make_unique<OsConnectRun>(*a.host, *a.os, profile, kxsim::Sec(12));
    run->Start();
    const std::string head = SayConnectRequest(w, a, profile, what, line, at, o->at);
    if (!run->Outcome().requests.empty()) o->status = run->Outcome().requests.back().result.status;
    if (!SayConnectAnswer(w, run->Outcome(), head)) return;
    a.connectHead = head;
    a.connectRecord = record;
    a.utilityWaits = utility;
    World* wp = &w;
    Adapter* ap = &a;
    run->SetOnDone([wp, ap, profile, head](const OsConnectOutcome& c) {
        if (ap->utilityWaits) wp->stepEnded = true;
        ap->utilityWaits = false;
        ReportConnectDone(*wp, *ap, profile, head, c);
    });
    // The handshakes' answers and keys as they happen (the utility's connect says them with its outcome).
    if (!utility) run->SetSupplicantReport(SupplicantReport(w, a));
    a.connecting = std::move(run);
}

void PerformConnect(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record) {
    const OsConnectProfile p = ConnectProfileOf(act);
    LeaveForConnect(w, a);
    if (p.bssType != 2) {
        StartConnect(w, a, p, "connect to", act.line, o, record);
        return;
    }
    // The stack looks for the network before it joins one, or starts its own: the scan goes on beside the run,
    // and the connect's requests go when it ended.
    const double at = w.Now();
    auto run = std::make_shared<OsScanRun>(*a.os, BuildScanRequest(3, 1, {p.ssid}), kxsim::Sec(11));
    run->Start();
    World* wp = &w;
    Adapter* ap = &a;
    const int line = act.line;
    const auto then = [wp, ap, p, at, line, run](OsActionOutcome* into, size_t record) {
        World& w = *wp;
        Adapter& a = *ap;
        size_t seen = 0;
        for (const ListedNetwork& n : run->Outcome().networks) seen += n.ssid == p.ssid && n.bssType == 2;
        // Alone, nothing else of the run speaks while its stack scans; among several adapters the others' lines
        // come between, and the line says when it was asked.
        const std::string what = a.prefix + "scan for \"" + p.ssid + "\"";
        char head[48];
        std::snprintf(head, sizeof(head), "  %.3f s: ", at);
        std::fprintf(w.out, "%s: %zu IBSS%s listed\n",
                     w.lone ? (head + what).c_str() : DoneHead(w.start, what.c_str(), at).c_str(), seen,
                     seen == 1 ? "" : "s");
        StartConnect(w, a, p, "connect to", line, into, record);
    };
    if (run->Done()) {
        then(o, record);
        return;
    }
    ScanBesideRun(
        w, a, run->NextLook(), StepHead(a, "connect's scan", act.line, o->at), record,
        [run] {
            run->Look();
            return run->NextLook();
        },
        [wp, record, then] { then(&wp->osActions[record], record); });
}

// The stack's disconnect: the request, its answer, and the disassociation it is then told of, each on its line
// when it happens (what the OS is told meanwhile comes between). With no link up and none being made there is
// nothing to end. `held`: the driver holds a link the stack was not told of (a registration's, which the stack
// ends before it connects with the credential; the link a new connect leaves): the request goes out whatever
// the indications said.
void PerformDisconnect(World& w, Adapter& a, OsActionOutcome* o, bool held = false) {
    a.supplicant.reset();
    // A connect still waiting for its completions ends here (said as its own); the link it was making is ended
    // with the request.
    const bool underWay = a.connecting && !a.connecting->Done();
    AbandonConnect(w, a, "the disconnect");
    const auto down = [&a] {
        a.Update();
        a.mode = Mode::None;
        a.connected = false;
    };
    if (const std::optional<kxsim::StatusIndicationRecord> lost = LinkLost(*a.os)) {
        // The driver told the stack of the link's loss already: the stack has no connection left to end and
        // sends no request.
        o->confirmed = true;
        const std::string why = ApRefusalOf(w.sc, w.peers, a.address, a.network);
        std::fprintf(w.out, "  %.3f s: %sdisconnect: %s\n", o->at, a.prefix.c_str(),
                     LinkAlreadyDownText(*lost, w.start, why, &o->reason).c_str());
        down();
        return;
    }
    if (!held && !underWay && a.mode != Mode::SoftAp && LinkNotUp(*a.os)) {
        // No link up and none being made (nothing asked, or the last connect failed): nothing to end.
        o->confirmed = true;
        const std::string why = a.network.empty() ? std::string() : ApRefusalOf(w.sc, w.peers, a.address, a.network);
        std::fprintf(w.out, "  %.3f s: %sdisconnect: %s\n", o->at, a.prefix.c_str(),
                     LinkNotUpText("no association completed", why).c_str());
        down();
        return;
    }
    using P = DOT11_DISASSOCIATION_PARAMETERS;
    // A link the stack was never told of (a registration's) ends without a disassociation indication: the
    // miniport indicates one only for an association whose completion it indicated, so none is waited for.
    const bool untold = held && !underWay && LinkNotUp(*a.os);
    const uint64_t from = a.os->IndicationMark();
    std::fprintf(w.out, "  %.3f s: %sdisconnect: OID_DOT11_DISCONNECT_REQUEST\n", o->at, a.prefix.c_str());
    const OidResult r = a.os->Set(kOidDot11DisconnectRequest, {});
    o->status = r.status;
    o->completed = r.completed;
    std::fprintf(
        w.out, "  %.3f s: %sdisconnect: answered 0x%08x (%s)%s\n", w.Now(), a.prefix.c_str(),
        static_cast<unsigned>(r.status), NdisStatusName(r.status),
        untold ? "; the stack was told of no association on that link, so no disassociation is indicated" : "");
    if (untold) {
        o->confirmed = r.status == NDIS_STATUS_SUCCESS;
        down();
        return;
    }
    const uint64_t until = kxsim::Now() + kxsim::Sec(1);
    while (!o->confirmed) {
        for (const kxsim::StatusIndicationRecord& i : a.os->IndicationsSince(from)) {
            if (i.code != NDIS_STATUS_DOT11_DISASSOCIATION || i.buffer.size() < sizeof(P)) continue;
            o->confirmed = true;
            std::memcpy(&o->reason, i.buffer.data() + offsetof(P, uReason), sizeof(o->reason));
            kxpeer::Mac peer{};
            std::memcpy(peer.data(), i.buffer.data() + offsetof(P, MacAddr), peer.size());
            std::fprintf(w.out, "  %.3f s: %sdisconnect: disassociation from %s indicated (reason %s)\n",
                         Seconds(i.time - w.start), a.prefix.c_str(), kxpeer::MacText(peer).c_str(),
                         AssocStatusText(o->reason).c_str());
            break;
        }
        if (o->confirmed || kxsim::Now() >= until) break;
        w.RunTo(std::min(until, kxsim::Now() + kxsim::Ms(10)));
    }
    if (!o->confirmed)
        std::fprintf(w.out, "  %.3f s: %sdisconnect: no disassociation indicated within 1 s\n", w.Now(),
                     a.prefix.c_str());
    down();
}

// The operating system starts the adapter's own SoftAP (the registry asked for it when the adapter started):
// the requests, then the connection the driver indicates for it, and the channel its radio beacons on.
void PerformStartAp(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o) {
    const OsSoftApOutcome r = OsStartSoftAp(*a.host, *a.os, SoftApProfileOf(act), kxsim::Ms(200));
    o->status = r.requests.empty() ? 0 : r.requests.back().result.status;
    for (const auto& i : r.indications)
        if (i.code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION) o->confirmed = true;
    std::fprintf(w.out, "%s: SoftAP \"%s\" on channel %u (%s): ",
                 DoneHead(w.start, (a.prefix + "start-ap").c_str(), o->at).c_str(), act.target.c_str(), act.channel,
                 act.security.c_str());
    if (r.refused) {
        o->confirmed = false;
        std::fprintf(w.out, "request 0x%08x refused with 0x%08x (%s)\n", static_cast<unsigned>(r.requests.back().oid),
                     static_cast<unsigned>(o->status), NdisStatusName(o->status));
    } else {
        std::fprintf(w.out, "%s\n", o->confirmed ? "connection indicated" : "no connection indicated");
    }
    const std::string head = a.prefix + "start-ap (line " + std::to_string(act.line) + "): ";
    if (!o->confirmed) {
        w.Fail(head + (o->status != NDIS_STATUS_SUCCESS ? "a request answered " + NdisStatusText(o->status)
                                                        : std::string("no connection indicated")));
        return;
    }
    a.Update();
    a.mode = Mode::SoftAp;
    a.bssid = a.address;
    // Where the access point really is: the channel the chip's radio is on.
    if (auto tx = a.host->TxSide(); tx && tx->Channel() != act.channel) {
        std::fprintf(w.out, "    the adapter's radio is on channel %u, not on the channel %u asked: FAILED\n",
                     tx->Channel(), act.channel);
        w.Fail(head + "the access point is on channel " + std::to_string(tx->Channel()) + ", not on the channel " +
               std::to_string(act.channel) + " asked");
    }
}

// What became of an adapter's STAKey request for a DLS peer since `at` (seconds of the run), as the access
// points of the run received it; empty when none took one.
std::string StaKeyFate(const World& w, const Adapter& a, const kxpeer::Mac& peer, const std::string& peerName,
                       double at) {
    for (const auto& p : w.sc.peers) {
        if (p.kind != "ap") continue;
        const auto* ap = static_cast<const kxpeer::AccessPoint*>(w.FindPeer(p.name));
        if (ap == nullptr) continue;
        for (const kxpeer::StaKeyRequest& r : ap->StaKeyRequests()) {
            if (r.from != a.address || r.peer != peer || r.at < w.start + static_cast<uint64_t>(at * 1e7)) continue;
            char when[96];
            std::snprintf(when, sizeof(when), "%s took its STAKey request for %s at %.3f s", p.name.c_str(),
                          peerName.c_str(), Seconds(r.at - w.start));
            if (!r.micValid)
                return std::string(when) + " and discarded it (its MIC does not verify under the KCK of " + a.def.name +
                       "'s 4-way handshake): the link waits for the " + "STAKey handshake";
            return std::string(when) + " (its MIC verifies) and sent both ends a STAKey: the link waits for the " +
                   "STAKey handshake";
        }
    }
    return {};
}

// A direct link between two stations of one access point. DLS: the utility's direct-link request names the
// peer; TDLS: the driver learns the peer from the station's traffic to it through the access point. Then
// frames to the peer must go straight to it: a listener on the air hears them without DS bits.
void PerformDirectLink(World& w, Adapter& a, const ScenarioAction& act) {
    const kxpeer::Mac peer = w.Resolve(act.target).value_or(kxpeer::Mac{});
    const double at = w.Now();
    const uint16_t stream = StreamOf(w.sc, act);
    // The step's line, said whole when it ended (what the stacks are told meanwhile comes first).
    char head[160];
    std::snprintf(head, sizeof(head), "  %.3f s: %s%s to %s (%s)", at, a.prefix.c_str(), act.what.c_str(),
                  act.target.c_str(), kxpeer::MacText(peer).c_str());
    std::string line = head;
    a.Update();
    if (a.mode != Mode::Infrastructure || !a.connected) {
        std::fprintf(w.out, "%s: not connected to an access point\n", line.c_str());
        w.Fail(a.prefix + act.what + ": not connected to an access point");
        return;
    }
    uint32_t k = 0;
    if (act.what == "dls") {
        const OidResult r = a.os->Set(kZevOidSetDlsParam, DlsParamRecord(peer, 0));
        std::snprintf(head, sizeof(head), ": ZEV_OID_N6_SET_DLS_PARAM answered 0x%08x (%s)",
                      static_cast<unsigned>(r.status), NdisStatusName(r.status));
        line += head;
        if (r.status != NDIS_STATUS_SUCCESS) {
            std::fprintf(w.out, "%s\n", line.c_str());
            w.Fail(a.prefix + "dls: ZEV_OID_N6_SET_DLS_PARAM refused with " + NdisStatusName(r.status));
            return;
        }
    } else {
        // The first frame to the peer goes through the access point; the driver learns the peer from it.
        SendTestFrame(w, a, peer, {stream, k++}, 100);
        line += ": a first frame to " + act.target + " through the access point";
    }
    const auto key = std::make_pair(a.address, peer);
    const uint64_t before = w.direct[key];
    const uint64_t until = std::min(w.end, kxsim::Now() + kxsim::Sec(4));
    uint64_t nextProbe = kxsim::Now() + kxsim::Ms(500);
    while (w.direct[key] == before && kxsim::Now() < until) {
        w.RunTo(std::min(until, kxsim::Now() + kxsim::Ms(50)));
        if (kxsim::Now() >= nextProbe) {
            SendTestFrame(w, a, peer, {stream, k++}, 100);
            nextProbe = kxsim::Now() + kxsim::Ms(500);
        }
    }
    const bool direct = w.direct[key] != before;
    // Why there is none: a teardown of the link the adapter sent since the step began.
    std::string teardown;
    for (const World::Teardown& t : w.teardowns) {
        if (t.from != a.address || t.peer != peer || t.at < w.start + static_cast<uint64_t>(at * 1e7)) continue;
        std::snprintf(head, sizeof(head), "the adapter tore the link down at %.3f s (", Seconds(t.at - w.start));
        teardown = head + ReasonText(t.reason) + ")";
        break;
    }
    // A secured link waits for its STAKey handshake: where the request went.
    if (!direct && teardown.empty() && act.what == "dls") teardown = StaKeyFate(w, a, peer, act.target, at);
    std::fprintf(w.out, "%s; %s%s%s\n", line.c_str(),
                 direct ? ("data to the peer goes direct (heard on the air after " +
                           std::to_string(static_cast<int>((w.Now() - at) * 1000)) + " ms)")
                              .c_str()
                        : "no direct data frame on the air within 4 s",
                 teardown.empty() ? "" : ": ", teardown.c_str());
    if (!direct)
        w.Fail(a.prefix + act.what + " to " + act.target + ": no direct data frame on the air" +
               (teardown.empty() ? "" : ": " + teardown));
}

// An ostrel adapter's steps, through the legacy requests of its NDIS 5.1 operating system: a scan (the
// list read a little after the scan request), a connect to an open, WEP, WPA-PSK or WPA2-PSK network or an
// IBSS (the OS's supplicant answering the handshakes and setting the keys), the utility's SoftAP, a disconnect.
void PerformScan51(World& w, Adapter& a, Ndis51Os& os51, const ScenarioAction& act, OsActionOutcome* o, size_t record) {
    // The list is read when the scan's time is over; the run goes on meanwhile.
    auto s = std::make_shared<Ndis51Os::ScanOutcome>();
    os51.StartScan(s.get());
    World* wp = &w;
    Adapter* ap = &a;
    const ScenarioAction* step = &act;
    const double askedAt = o->at;
    ScanBesideRun(
        w, a, kxsim::Now() + kxsim::Ms(1500), StepHead(a, "scan", act.line, askedAt), record,
        [&os51, s] {
            os51.ReadScanList(s.get());
            return UINT64_MAX;
        },
        [wp, ap, step, askedAt, record, s] {
            OsActionOutcome& into = wp->osActions[record];
            ReportN51Scan(wp->out, DoneHead(wp->start, (ap->prefix + "scan").c_str(), askedAt), *s, &into);
            if (const std::string why = ScanFailure(*step, into, true); !why.empty()) wp->Fail(ap->prefix + why);
        });
}

// What the shared NDIS 5.1 steps need of the run and the adapter.
N51Steps StepsOf(World& w, Adapter& a, Ndis51Os& os51) {
    return {*a.host, os51, w.out, w.sc, w.peers, w.start, w.end, a.address, a.prefix};
}

// The legacy connect: it goes on beside the run (its looks in World::RunTo); what it came to is said, and
// counted in its step's record (`record`) and the run's failures, when it did.
void PerformConnect51(World& w, Adapter& a, Ndis51Os& os51, const ScenarioAction& act, OsActionOutcome* o,
                      size_t record) {
    std::string why;
    a.network = act.target;
    World* wp = &w;
    Adapter* ap = &a;
    const auto ended = [wp, ap, &act](const OsActionOutcome& done, const std::string& why) {
        World& w = *wp;
        Adapter& a = *ap;
        a.Update();
        a.mode = act.bss == "ibss" ? Mode::Ibss : Mode::Infrastructure;
        a.connected = done.confirmed;
        if (done.confirmed) return;
        if (act.bss == "ibss") {
            w.Fail(a.prefix + "ad hoc connect to \"" + act.target + "\" (line " + std::to_string(act.line) +
                   "): the adapter joined or started no IBSS: " + why);
        } else {
            w.Fail(a.prefix + "connect to \"" + act.target + "\" (line " + std::to_string(act.line) + ", asked at " +
                   FormatSeconds(done.at) + "): " + (why.empty() ? "not connected with its keys set" : why));
        }
    };
    const bool underWay = PerformN51Connect(StepsOf(w, a, os51), act, o, &why,
                                            [wp, record, ended](const OsActionOutcome& done, const std::string& why) {
                                                if (record < wp->osActions.size()) {
                                                    wp->osActions[record].status = done.status;
                                                    wp->osActions[record].confirmed = done.confirmed;
                                                }
                                                ended(done, why);
                                            });
    if (!underWay) ended(*o, why);
}

// The utility's SoftAP.
void PerformStartAp51(World& w, Adapter& a, Ndis51Os& os51, const ScenarioAction& act, OsActionOutcome* o) {
    std::string why;
    PerformN51StartAp(StepsOf(w, a, os51), act, o, &why);
    a.Update();
    a.mode = Mode::SoftAp;
    a.bssid = a.address;
    if (!o->confirmed) w.Fail(a.prefix + "start-ap (line " + std::to_string(act.line) + "): " + why);
}

// The legacy disconnect. `mediaDownAt`: the miniport told of the link's loss then already; `notUp`: nothing was
// asked of it and it indicated no link.
void PerformDisconnect51(World& w, Adapter& a, Ndis51Os& os51, const ScenarioAction& act,
                         std::optional<uint64_t> mediaDownAt, bool notUp, OsActionOutcome* o) {
    const std::string head = DoneHead(w.start, (a.prefix + "disconnect").c_str(), o->at);
    if (mediaDownAt) {
        // The miniport told of the link's loss already (it takes no disassociate request then): the stack sends
        // none and waits for no second media disconnect.
        const std::string why = ApRefusalOf(w.sc, w.peers, a.address, a.network);
        std::fprintf(w.out, "%s: %s\n", head.c_str(), MediaAlreadyDownText(*mediaDownAt, w.start, why).c_str());
        o->confirmed = true;
    } else if (notUp) {
        // Nothing was asked of the miniport and it indicated no link: there is nothing to end.
        std::fprintf(w.out, "%s: %s\n", head.c_str(), LinkNotUpText("no media connect indicated", {}).c_str());
        o->confirmed = true;
    } else {
        const Ndis51Os::DisconnectOutcome d = os51.Disconnect(kxsim::Sec(1));
        o->status = d.request.status;
        o->confirmed = d.disconnected;
        std::fprintf(w.out, "%s: OID_802_11_DISASSOCIATE answered 0x%08x (%s), %s\n",
                     DoneHead(w.start, (a.prefix + "disconnect").c_str(), o->at).c_str(),
                     static_cast<unsigned>(d.request.status), NdisStatusName(d.request.status),
                     d.disconnected ? "media disconnect indicated" : "no media disconnect within 1 s");
        if (d.request.status != NDIS_STATUS_SUCCESS)
            w.Fail(a.prefix + "disconnect (line " + std::to_string(act.line) + "): OID_802_11_DISASSOCIATE answered " +
                   NdisStatusText(d.request.status));
    }
    a.Update();
    a.mode = Mode::None;
    a.connected = false;
}

const ScenarioPeer* PeerDef(const Scenario& sc, const std::string& name) {
    for (const ScenarioPeer& p : sc.peers)
        if (p.name == name) return &p;
    return nullptr;
}

void PerformNativeStep(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record);

// The registration's link to the access point (its port closed) ends before the connect with the credential
// it gave: the stack's disconnect request, as before any new connect.
void ConnectWithCredential(World& w, Adapter& a, const WpsCredential& c, const std::string& what, int line,
                           std::optional<size_t> record, size_t stepRecord, const std::string& stepNote) {
    OsActionOutcome leave;
    leave.at = w.Now();
    PerformDisconnect(w, a, &leave, true);
    // The utility step's summary names the connect at the time its line says it was asked: after the disconnect.
    w.NoteCredentialConnect(stepRecord, stepNote);
    OsConnectProfile p;
    p.ssid = c.ssid;
    p.security = c.security;
    p.passphrase = c.key;
    Connect(w, a, p, what, line, record);
}

// The NDIS 6 side: the native Wi-Fi stack, which hands received frames back a millisecond after it takes them,
// and prints what it is told as it is told (its timeline).
class NativeSide final : public AdapterOs {
  public:
    explicit NativeSide(Host& host) : host_(host), os_(host) {}
    ~NativeSide() override {
        if (receiveObserver_ != 0) kxsim::NdisHostRemoveReceiveObserver(receiveObserver_);
    }
    NativeSide(const NativeSide&) = delete;
    NativeSide& operator=(const NativeSide&) = delete;
    void Open(World& w, Adapter& a) override {
        a.os = &os_;
        a.seen = os_.IndicationMark();
        a.associationSeen = a.seen;
        a.address = OsCurrentAddress(os_).value_or(kxpeer::Mac{});
        timeline_ = std::make_unique<OsTimeline>(host_, w.out, w.start, a.prefix);
        // An address no radio of the run has is on no frame: the driver names a placeholder (its SoftAP's start
        // is indicated as an association with one); the adapter's own access point sends as the adapter.
        timeline_->SetAddressNote([wp = &w, ap = &a](const std::string& mac) -> std::string {
            if (mac == kxpeer::MacText(ap->address)) return {};
            for (const auto& [name, known] : wp->addresses)
                if (kxpeer::MacText(known) == mac) return {};
            for (const auto& other : wp->adapters)
                if (kxpeer::MacText(other->address) == mac) return {};
            const bool startsAp = std::any_of(wp->sc.actions.begin(), wp->sc.actions.end(), [&](const auto& act) {
                return act.what == "start-ap" && wp->FindAdapter(act.adapter) == ap;
            });
            return " (the driver's placeholder: no radio of the run has this address" +
                   (startsAp ? "; its own access point sends as " + kxpeer::MacText(ap->address) : std::string()) + ")";
        });
        // The test traffic and the stations' texts the stack is indicated, as it is indicated.
        World* wp = &w;
        Adapter* ap = &a;
        receiveObserver_ = kxsim::NdisHostAddReceiveObserver([this, wp, ap](const kxsim::ReceiveIndication& ind) {
            if (host_.SharesKernel() && ind.adapter != host_.AdapterHandle()) return;
            for (const Bytes& frame : ind.frames) {
                const auto v = ReadDataFrame(frame);
                if (v && v->etherType == kStationTextEtherType)
                    wp->stationSends.TookText(ap->address, std::string(v->payload.begin(), v->payload.end()));
                if (!v || v->etherType != kTrafficEtherType) continue;
                const auto tag = ReadTrafficPayload(v->payload.data(), v->payload.size());
                wp->Received(wp->DirectionOf(tag ? tag->stream : 0, ap), v->payload, ind.time, ap->address);
                wp->TookOsTraffic(v->payload);
            }
        });
        os_.StartReturning(kxsim::Ms(1));
        if (!w.lone) std::fprintf(w.out, "%saddress %s\n", a.prefix.c_str(), kxpeer::MacText(a.address).c_str());
    }
    void Update(Adapter& a) override {
        FollowAssociation(os_, &a.associationSeen, &a.associated, &a.associatedWith);
        if (a.mode == Mode::Infrastructure) {
            FollowAssociation(os_, &a.seen, &a.connected, &a.bssid);
        } else {
            a.seen = os_.IndicationMark();
        }
        if (a.mode == Mode::Ibss) {
            if (auto b = OsAdhocBssid(os_)) a.bssid = *b;
        }
    }
    bool SendTest(World& w, Adapter& a, const kxpeer::Mac& to, TrafficTag tag, const Bytes& payload,
                  size_t size) override {
        return SendNativeTestFrame(w, a, to, tag, payload, size, &testSends_);
    }
    std::string SendRoute(const Adapter& a, bool sent) const override {
        if (!sent) return ": no connection, the stack holds them back";
        if (a.mode == Mode::SoftAp) return " from the adapter's access point";
        if (a.mode == Mode::Infrastructure) return " through " + kxpeer::MacText(a.bssid);
        if (a.mode == Mode::None) return " through " + kxpeer::MacText(a.associatedWith);
        return {};
    }
    void Perform(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record) override {
        PerformNativeStep(w, a, act, o, record);
    }
    size_t OutstandingSends() override { return os_.CurrentSendAccount().outstanding; }
    void Collect(World& w, Adapter& a, ScenarioOutcome* result) override {
        for (const SendCompletion& c : os_.TakeSendCompletions())
            if (testSends_.erase(c.index) != 0 && c.status != NDIS_STATUS_SUCCESS)
                w.ledger.SendFailed(TrafficDirection::FromOs);
        kxsim::NdisHostRemoveReceiveObserver(receiveObserver_);
        receiveObserver_ = 0;
        (void)a;
        result->osEvents.insert(result->osEvents.end(), timeline_->Events().begin(), timeline_->Events().end());
    }
    void Finish() override {
        os_.StopReturning();
        os_.ReturnHeldNow();
        // What the stack is told while its adapter halts is not the run's.
        timeline_->Stop();
    }
    void ReturnHeld() override { os_.ReturnHeldNow(); }
    SendAccount SendAccountAtHalt() const override { return os_.SendAccountAtHalt(); }

  private:
    Host& host_;
    NativeWifiOs os_;
    std::unique_ptr<OsTimeline> timeline_;
    uint64_t receiveObserver_ = 0;
    std::set<size_t> testSends_;  // test frames sent whose completion has not been taken
};

// The NDIS 5.1 side: the legacy 802.11 requests, the media state it is told of, Ethernet frames through
// SendPackets; the test traffic it is indicated, counted as it comes.
class Ndis51Side final : public AdapterOs {
  public:
    explicit Ndis51Side(Host& host) : host_(host), os_(host) {}
    ~Ndis51Side() override {
        if (receiveObserver_ != 0) kxsim::Ndis51HostRemoveReceiveObserver(receiveObserver_);
        if (statusObserver_ != 0) kxsim::Ndis51HostRemoveStatusObserver(statusObserver_);
    }
    Ndis51Side(const Ndis51Side&) = delete;
    Ndis51Side& operator=(const Ndis51Side&) = delete;
    void Open(World& w, Adapter& a) override {
        const N51Result address = os_.Query(kOid8023CurrentAddress, 6);
        if (address.status == NDIS_STATUS_SUCCESS && address.buffer.size() >= 6)
            std::copy_n(address.buffer.begin(), 6, a.address.begin());
        // Its test traffic and the stations' texts, as the stack is indicated them (Ethernet frames).
        World* wp = &w;
        Adapter* ap = &a;
        receiveObserver_ =
            kxsim::Ndis51HostAddReceiveObserver([this, wp, ap](NDIS_HANDLE handle, const std::vector<uint8_t>& f) {
                if (handle != host_.AdapterHandle() || f.size() < 14) return;
                const uint16_t type = static_cast<uint16_t>((f[12] << 8) | f[13]);
                const Bytes payload(f.begin() + 14, f.end());
                if (type == kStationTextEtherType)
                    wp->stationSends.TookText(ap->address, std::string(payload.begin(), payload.end()));
                if (type != kTrafficEtherType) return;
                const auto tag = ReadTrafficPayload(payload.data(), payload.size());
                wp->Received(wp->DirectionOf(tag ? tag->stream : 0, ap), payload, kxsim::Now(), ap->address);
                wp->TookOsTraffic(payload);
            });
        // The media state as it is indicated: a disconnect asked after the link went down says when.
        statusObserver_ = kxsim::Ndis51HostAddStatusObserver([this](NDIS_HANDLE handle, NDIS_STATUS status) {
            if (handle != host_.AdapterHandle()) return;
            if (status == kMediaConnect) mediaUp_ = true;
            if (status == kMediaDisconnect && mediaUp_) {
                mediaUp_ = false;
                mediaDownAt_ = kxsim::Now();
            }
        });
        // What the supplicant did after the connect (a group rekey's answer and keys, a roam's handshake),
        // each when it did it; a key the miniport refused fails the run.
        os_.SetSessionReport([wp, ap](const Ndis51Os::SessionEvent& e) {
            std::fprintf(wp->out, "  %.3f s: %sthe OS's supplicant: %s\n", Seconds(e.at - wp->start),
                         ap->prefix.c_str(), e.text.c_str());
            if (e.refused) wp->failures.push_back(ap->prefix + "the OS's supplicant: " + e.text);
        });
        if (!w.lone)
            std::fprintf(w.out, "%saddress %s (ostrel, NDIS 5.1)\n", a.prefix.c_str(),
                         kxpeer::MacText(a.address).c_str());
    }
    void Update(Adapter& a) override {
        // The NDIS 5.1 side knows its link from the media-state indications.
        for (const auto& s : os_.StatusesSince(a.seen)) {
            if (s.status == kMediaConnect) a.connected = true;
            if (s.status == kMediaDisconnect) a.connected = false;
        }
        a.seen = os_.StatusCount();
    }
    bool SendTest(World& w, Adapter& a, const kxpeer::Mac& to, TrafficTag tag, const Bytes& payload,
                  size_t size) override {
        // An NDIS 5.1 stack sends Ethernet frames; the miniport puts them on its network.
        if (!a.connected) return false;
        Bytes frame(to.begin(), to.end());
        frame.insert(frame.end(), a.address.begin(), a.address.end());
        frame.push_back(static_cast<uint8_t>(kTrafficEtherType >> 8));
        frame.push_back(static_cast<uint8_t>(kTrafficEtherType));
        frame.insert(frame.end(), payload.begin(), payload.end());
        sent_.push_back(os_.Send({frame}));
        w.Sent(TrafficDirection::FromOs, tag, size);
        return true;
    }
    std::string SendRoute(const Adapter&, bool sent) const override {
        return sent ? "" : ": media disconnected, the stack holds them back";
    }
    void Perform(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record) override {
        // Only the steps its NDIS 5.1 side has requests for reach here (the rest are refused before the run).
        if (act.what == "connect" || act.what == "start-ap") asked_ = true;
        if (act.what == "scan") {
            PerformScan51(w, a, os_, act, o, record);
        } else if (act.what == "connect") {
            PerformConnect51(w, a, os_, act, o, record);
        } else if (act.what == "start-ap") {
            PerformStartAp51(w, a, os_, act, o);
        } else if (act.what == "power") {
            // A power state the miniport did not take fails the run, as under the native stack.
            PerformN51Power(StepsOf(w, a, os_), act, o);
            o->confirmed = o->completed && o->status == NDIS_STATUS_SUCCESS;
            if (!o->confirmed) w.Fail(a.prefix + PowerFailure(act, o->status, o->completed));
        } else if (act.what == "disconnect") {
            // A connect still under way ends here (and is said as its own).
            os_.GiveUpConnect("the disconnect");
            PerformDisconnect51(w, a, os_, act,
                                mediaDownAt_ != 0 && !mediaUp_ ? std::optional(mediaDownAt_) : std::nullopt,
                                !asked_ && !mediaUp_, o);
        }
    }
    size_t OutstandingSends() override { return os_.CurrentSendAccount().outstanding; }
    uint64_t NextLook() const override { return os_.ConnectNextLook(); }
    void Look() override { os_.StepConnect(); }
    void GiveUp(const char* why) override { os_.GiveUpConnect(why); }
    void Collect(World& w, Adapter&, ScenarioOutcome*) override {
        os_.SetConnectDone(nullptr);
        kxsim::Ndis51HostRemoveReceiveObserver(receiveObserver_);
        receiveObserver_ = 0;
        // A packet the miniport completed with a failure never went on the air: failed, not lost.
        for (size_t index : sent_) {
            const std::optional<NDIS_STATUS> done = os_.CompletionOf(index);
            if (done && *done != NDIS_STATUS_SUCCESS) w.ledger.SendFailed(TrafficDirection::FromOs);
        }
    }
    SendAccount SendAccountAtHalt() const override { return os_.SendAccountAtHalt(); }

  private:
    static constexpr NDIS_STATUS kMediaConnect = static_cast<NDIS_STATUS>(0x4001000B);
    static constexpr NDIS_STATUS kMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
    Host& host_;
    Ndis51Os os_;
    uint64_t receiveObserver_ = 0;
    uint64_t statusObserver_ = 0;
    bool mediaUp_ = false;
    uint64_t mediaDownAt_ = 0;  // the last media disconnect after a media connect (0: none)
    bool asked_ = false;        // a connect or the utility's SoftAP was asked for: the miniport has an SSID to follow
    std::vector<size_t> sent_;
};

std::unique_ptr<AdapterOs> MakeAdapterOs(Host& host) {
    if (host.Ndis51()) return std::make_unique<Ndis51Side>(host);
    return std::make_unique<NativeSide>(host);
}

// Each adapter's operating system is a machine of its own: two of them never act in the same microsecond. An
// adapter's steps (but for its sends, which keep their rate) run kStepSkew after their time for each adapter
// before it in the file; the report's millisecond times do not show it. Without it two adapters of one driver
// asked to connect at one time would scan in lockstep, and their probe requests, sent in one instant on an
// idle channel, would collide on every channel.
constexpr uint64_t kStepSkew = 100;  // 10 us, in 100 ns

uint64_t StepSkew(const World& w, const Adapter& a) {
    for (size_t i = 0; i < w.adapters.size(); ++i)
        if (w.adapters[i].get() == &a) return i * kStepSkew;
    return 0;
}

// One step of an adapter's operating system or utility: done, and recorded (in the run's steps, at its place
// when it began) with what it came to.
void PerformOs(World& w, Adapter& a, const ScenarioAction& act) {
    if (!RunsAfterRemoval(w, a, act, true)) return;
    OsActionOutcome o;
    o.what = act.what == "power" ? PowerName(act) : act.what == "p2p" ? "p2p " + act.command : act.what;
    o.at = w.Now();
    const size_t record = w.osActions.size();
    w.osActions.push_back(o);
    const size_t before = w.failures.size();
    a.side->Perform(w, a, act, &o, record);
    // The utility's steps went through when nothing of theirs failed.
    if (act.what == "wps" || act.what == "p2p" || act.what == "tdls" || act.what == "dls") {
        o.confirmed = w.failures.size() == before;
        o.status = o.confirmed ? 0 : NDIS_STATUS_FAILURE;
    }
    w.osActions[record] = o;
}

void PerformNativeStep(World& w, Adapter& a, const ScenarioAction& act, OsActionOutcome* o, size_t record) {
    if (act.what == "scan") {
        PerformScan(w, a, act, o, record);
    } else if (act.what == "connect") {
        PerformConnect(w, a, act, o, record);
    } else if (act.what == "disconnect") {
        PerformDisconnect(w, a, o);
        if (o->status != NDIS_STATUS_SUCCESS || !o->confirmed)
            w.Fail(a.prefix + "disconnect (line " + std::to_string(act.line) + "): " +
                   (o->status != NDIS_STATUS_SUCCESS
                        ? "OID_DOT11_DISCONNECT_REQUEST answered " + NdisStatusText(o->status)
                        : std::string("no disassociation indicated within 1 s")));
    } else if (act.what == "start-ap") {
        PerformStartAp(w, a, act, o);
    } else if (act.what == "power") {
        const OidResult r = a.os->Set(kOidPnpSetPower, PowerStateValue(act));
        o->status = r.status;
        o->completed = r.completed;
        o->confirmed = r.status == NDIS_STATUS_SUCCESS && r.completed;
        PrintPowerAnswer(w.out, w.start, o->at, a.prefix, act, r.status, r.pending, r.completed);
        if (!o->confirmed) w.Fail(a.prefix + PowerFailure(act, r.status, r.completed));
    } else if (act.what == "tdls" || act.what == "dls") {
        PerformDirectLink(w, a, act);
    } else if (act.what == "wps") {
        // The other adapters' WPS steps asked at the same time start with this one: their users pressed at once.
        std::vector<std::pair<Adapter*, const ScenarioAction*>> steps = {{&a, &act}};
        for (const ScenarioAction& other : w.sc.actions) {
            Adapter* by = w.FindAdapter(other.adapter);
            if (&other != &act && other.what == "wps" && other.at == act.at && by != &a && !by->removedAt &&
                w.wpsTaken.insert(&other).second)
                steps.emplace_back(by, &other);
        }
        std::vector<UtilityContext> us;
        std::vector<WpsRequest> reqs;
        us.reserve(steps.size());
        for (const auto& [by, step] : steps) {
            us.push_back({*by->host, *by->os, w.out, w.start, w.end, by->def.name, by->prefix,
                          [&w](uint64_t t) { w.RunTo(t); }});
            WpsRequest r{&us.back(), step, std::nullopt, 0};
            if (const ScenarioPeer* p = PeerDef(w.sc, step->peer)) {
                r.bssid = w.Resolve(p->name);
                r.channel = p->channel;
            }
            reqs.push_back(r);
        }
        const std::vector<WpsOutcome> outcomes = RunWpsTogether(reqs);
        for (size_t i = 0; i < steps.size(); ++i) {
            Adapter& by = *steps[i].first;
            for (const std::string& f : outcomes[i].failures) w.Fail(by.prefix + f);
            size_t stepRecord = record;
            if (i > 0) {  // this step's own outcome is recorded by PerformOs
                stepRecord = w.osActions.size();
                OsActionOutcome taken;
                taken.what = "wps";
                taken.at = steps[i].second->at;
                taken.confirmed = outcomes[i].failures.empty();
                taken.status = taken.confirmed ? 0 : NDIS_STATUS_FAILURE;
                w.osActions.push_back(taken);
            }
            if (outcomes[i].credential) {
                ConnectWithCredential(w, by, *outcomes[i].credential, "connect (WPS credential) to",
                                      steps[i].second->line, stepRecord, stepRecord, "its credential's connect");
            }
        }
    } else if (act.what == "p2p") {
        UtilityContext u{*a.host, *a.os,      w.out,    w.start,
                         w.end,   a.def.name, a.prefix, [&](uint64_t until) { w.RunTo(until); }};
        // `to` names another adapter or a simulated Wi-Fi Direct device.
        const std::optional<kxpeer::Mac> peer = act.target.empty() ? std::nullopt : w.Resolve(act.target);
        const P2pOutcome p = RunP2pCommand(u, act, peer, &a.p2pOn, &a.p2p);
        for (const std::string& f : p.failures) w.Fail(a.prefix + f);
        if (p.watchFrom) {
            // A device that listens waits to be asked as long as the run lasts; a command waits for its answer.
            const uint64_t wait = kxsim::Sec(act.command == "go" ? 3 : 25);
            const uint64_t deadline = act.command == "listen" ? w.end : std::min(w.end, kxsim::Now() + wait);
            w.p2pWatches.push_back({&a, &act, *p.watchFrom, deadline, record});
        }
    }
}

void World::LookForP2pEvents() {
    if (watching || kxsim::Now() - lastP2pLook < kxsim::Ms(100)) return;
    watching = true;
    lastP2pLook = kxsim::Now();
    for (size_t i = 0; i < p2pWatches.size();) {
        const P2pWatch watch = p2pWatches[i];
        Adapter& a = *watch.adapter;
        if (a.removedAt) {
            // The utility's wait ends with the device.
            p2pWatches.erase(p2pWatches.begin() + static_cast<long>(i));
            std::fprintf(out, "  %.3f s: %s: p2p %s: the wait for a Wi-Fi Direct event ends, the adapter was removed\n",
                         Now(), a.def.name.c_str(), watch.action->command.c_str());
            continue;
        }
        UtilityContext u{*a.host, *a.os, out, start, end, a.def.name, a.prefix, [this](uint64_t t) { RunTo(t); }};
        const P2pEventLook look = LookAtP2pEvent(u);
        if (look.event && *look.event == kP2pEventTaken) {
            // The record after the utility's acknowledgement: no new event.
            p2pWatches[i].before = *look.event;
        } else if (look.event && *look.event != watch.before) {
            AcknowledgeP2pEvent(u);
            if (*look.event == kP2pEventRefused) {
                // The driver reports that the peer refused (or could not take) the group formation: no group
                // comes, so the utility stops waiting and says so.
                p2pWatches.erase(p2pWatches.begin() + static_cast<long>(i));
                std::fprintf(out, "  %.3f s: %s: p2p %s: Wi-Fi Direct event %u (link state %u): refused\n", Now(),
                             a.def.name.c_str(), watch.action->command.c_str(), *look.event, look.linkState);
                std::fprintf(out, "  %.3f s: %s: p2p %s: the refusal's error code %u\n", Now(), a.def.name.c_str(),
                             watch.action->command.c_str(), look.errorCode);
                Fail(a.prefix + "p2p " + watch.action->command +
                     ": Wi-Fi Direct event 21: the group formation was "
                     "refused (no group)");
                continue;
            }
            if (*look.event != kP2pEventWpsEnrollee && *look.event != kP2pEventGroupUp &&
                *look.event != kP2pEventGoStarted && *look.event != kP2pEventInvited &&
                *look.event != kP2pEventClientJoined) {
                // An event the utility only notes (discovery, peers): it waits on for the one it acts on.
                std::fprintf(out, "  %.3f s: %sp2p %s: Wi-Fi Direct event %u noted\n", Now(), a.prefix.c_str(),
                             watch.action->command.c_str(), *look.event);
                p2pWatches[i].before = *look.event;
                ++i;
                continue;
            }
            p2pWatches.erase(p2pWatches.begin() + static_cast<long>(i));
            std::fprintf(out, "  %.3f s: %s: p2p %s: Wi-Fi Direct event %u (link state %u)\n", Now(),
                         a.def.name.c_str(), watch.action->command.c_str(), *look.event, look.linkState);
            onP2pEvent(*this, watch, *look.event);
            i = 0;
            continue;
        }
        if (kxsim::Now() >= watch.deadline) {
            p2pWatches.erase(p2pWatches.begin() + static_cast<long>(i));
            std::fprintf(out, "  %.3f s: %s: p2p %s: no Wi-Fi Direct event (link state %u)\n", Now(),
                         a.def.name.c_str(), watch.action->command.c_str(), look.linkState);
            Fail(a.prefix + "p2p " + watch.action->command + ": no Wi-Fi Direct event within the wait");
            continue;
        }
        ++i;
    }
    FollowGroupEnds();
    watching = false;
}

// Whether an adapter is a client of the group another owns: connected to it with Wi-Fi Direct on (a client whose
// utility stopped Wi-Fi Direct has left, and so has one pulled out).
bool InGroupOf(const Adapter& c, const Adapter& owner) {
    return &c != &owner && c.connected && c.mode == Mode::Infrastructure && c.bssid == owner.address && c.p2pOn &&
           !c.removedAt;
}

// The driver's event when it ends the group it owns (its group-stopped event).
constexpr uint8_t kP2pEventGroupStopped = 6;

void World::FollowGroupEnds() {
    for (auto& g : adapters) {
        Adapter& a = *g;
        if (!a.p2p.servesGroup || a.removedAt || !a.up || a.os == nullptr) continue;
        // A utility that waits for an event of its own step reads the record itself.
        if (std::any_of(p2pWatches.begin(), p2pWatches.end(), [&a](const P2pWatch& w) { return w.adapter == &a; }))
            continue;
        UtilityContext u{*a.host, *a.os, out, start, end, a.def.name, a.prefix, [this](uint64_t t) { RunTo(t); }};
        // The owner's driver ends its group once its last client left: until a client was in it, and while one
        // is, the group stands.
        const long clients =
            std::count_if(adapters.begin(), adapters.end(), [&a](const auto& c) { return InGroupOf(*c, a); });
        const bool clientIn = clients > 0;
        a.groupHadClient = a.groupHadClient || clientIn;
        // A device that joined ends the wait for the invitation's outcome.
        if (clients > a.groupClients) a.p2p.invitedIntoGroup = false;
        a.groupClients = clients;
        if (a.p2p.invitedIntoGroup) {
            // The owner's invitation into its running group ended without the device (it never answered): the
            // group stands, the utility says so.
            if (const P2pEventLook refusal = LookAtP2pEvent(u); refusal.event && *refusal.event == kP2pEventRefused) {
                AcknowledgeP2pEvent(u);
                a.p2p.invitedIntoGroup = false;
                std::fprintf(out, "  %.3f s: %s: p2p invite: Wi-Fi Direct event %u (link state %u): refused\n", Now(),
                             a.def.name.c_str(), *refusal.event, refusal.linkState);
                std::fprintf(out, "  %.3f s: %s: p2p invite: the refusal's error code %u\n", Now(), a.def.name.c_str(),
                             refusal.errorCode);
                Fail(a.prefix + "p2p invite: Wi-Fi Direct event 21: the invitation was refused (no client)");
                continue;
            }
        }
        if (clientIn || !a.groupHadClient) continue;
        // The driver says a group stopped on other occasions too: the group is over when the adapter's radio has
        // sent no beacon for three beacon intervals.
        const std::shared_ptr<kxdev::TxDevice> tx = a.host->TxSide();
        if (tx == nullptr || air == nullptr) continue;
        if (const uint64_t beacons = air->SentBy(tx->Radio()).beacons; beacons != a.groupBeacons) {
            a.groupBeacons = beacons;
            a.groupBeaconAt = kxsim::Now();
            continue;
        }
        if (kxsim::Now() - a.groupBeaconAt < kxsim::Ms(310)) continue;
        const P2pEventLook look = LookAtP2pEvent(u);
        if (!look.event || *look.event != kP2pEventGroupStopped) continue;
        AcknowledgeP2pEvent(u);
        std::fprintf(out,
                     "  %.3f s: %s: Wi-Fi Direct event %u (link state %u): the group ended, the adapter beacons no "
                     "more (its driver ended it)\n",
                     Now(), a.def.name.c_str(), *look.event, look.linkState);
        a.p2p.servesGroup = false;
        a.mode = Mode::None;
        a.bssid = {};
        a.Update();
    }
}

// What the utility does on a Wi-Fi Direct event: a client that found its group enrolls by WPS with the
// connect's method and connects with the group's credential; a group owner serves its group (its operating
// system then sends to the group's stations directly).
void OnP2pEvent(World& w, const World::P2pWatch& watch, uint8_t event) {
    Adapter& a = *watch.adapter;
    UtilityContext u{*a.host, *a.os, w.out, w.start, w.end, a.def.name, a.prefix, [&w](uint64_t t) { w.RunTo(t); }};
    // A client can join before the utility read that the group is up: a client in the group says it too.
    if (event == kP2pEventGroupUp || event == kP2pEventGoStarted || event == kP2pEventClientJoined) {
        a.mode = Mode::SoftAp;
        a.bssid = a.address;
        a.p2p.servesGroup = true;
        if (std::find(w.groupOwners.begin(), w.groupOwners.end(), a.def.name) == w.groupOwners.end())
            w.groupOwners.push_back(a.def.name);
        a.groupBeaconAt = kxsim::Now();  // its beacons are counted from here
        a.groupHadClient = false;
        // A re-invoked persistent group: the utility gives the stored group's PMK.
        if (a.p2p.group && a.p2p.group->myRule == 1 &&
            !GiveGroupPmk(u, a.p2p.group->credential.ssid, a.p2p.group->credential.key))
            w.Fail(a.prefix + "the persistent group's PMK was refused");
        return;
    }
    if (event == kP2pEventInvited) {
        // The user accepts: the group owner is the adapter of the run whose group is up.
        Adapter* owner = nullptr;
        for (const auto& g : w.adapters)
            if (g.get() != &a && g->mode == Mode::SoftAp && g->p2pOn) owner = g.get();
        if (owner == nullptr) {
            w.Fail(a.prefix + "invited into a group no adapter of the run owns");
            return;
        }
        const P2pOutcome o = AcceptInvitation(u, *watch.action, owner->address, &a.p2pOn, &a.p2p);
        for (const std::string& f : o.failures) w.Fail(a.prefix + f);
        if (o.watchFrom)
            w.p2pWatches.push_back({&a, &a.p2p.accept, *o.watchFrom, std::min(w.end, kxsim::Now() + kxsim::Sec(25))});
        return;
    }
    if (event != kP2pEventWpsEnrollee) return;
    // A client of a stored persistent group connects with the stored credential, without WPS.
    if (a.p2p.group && a.p2p.group->myRule == 2) {
        // Its utility left the group when it stopped Wi-Fi Direct: the system connects without a disconnect.
        const WpsCredential& c = a.p2p.group->credential;
        OsConnectProfile p;
        p.ssid = c.ssid;
        p.security = c.security;
        p.passphrase = c.key;
        w.NoteCredentialConnect(watch.record, "the stored group credential's connect");
        Connect(w, a, p, "connect (persistent group credential) to", watch.action->line, std::nullopt);
        return;
    }
    ScenarioAction wps = *watch.action;
    wps.what = "wps";
    wps.role = "enrollee";
    // The group owner: the adapter of the run whose group is up (else the one the action names); the group
    // runs on the operating channel the connect asked for.
    Adapter* go = nullptr;
    for (const auto& g : w.adapters)
        if (g.get() != &a && g->mode == Mode::SoftAp && g->p2pOn) go = g.get();
    // (A simulated Wi-Fi Direct device that `to` names runs no registrar: there is none then.)
    if (Adapter* named = w.FindAdapter(watch.action->target);
        go == nullptr && named != nullptr && named->def.name == watch.action->target)
        go = named;
    // The registration runs where the owner's group does: the channel its radio is on (the owner's driver chose
    // it in the negotiation), else the one the connect asked for.
    unsigned channel = watch.action->channel != 0 ? watch.action->channel : 6;
    if (go != nullptr)
        if (auto tx = go->host->TxSide(); tx != nullptr && tx->Channel() != 0) channel = tx->Channel();
    const WpsOutcome o = RunWps(u, wps, go ? std::optional<kxpeer::Mac>(go->address) : std::nullopt, channel);
    for (const std::string& f : o.failures) w.Fail(a.prefix + f);
    if (!o.credential) return;
    // The group owner's utility gives its driver the group's PMK; the registration's link ends before the
    // client's system connects with the credential.
    if (go != nullptr && go->p2pOn) {
        UtilityContext gu{*go->host, *go->os,      w.out,      w.start,
                          w.end,     go->def.name, go->prefix, [&w](uint64_t t) { w.RunTo(t); }};
        if (!GiveGroupPmk(gu, o.credential->ssid, o.credential->key))
            w.Fail(go->prefix + "the group's PMK was refused");
        // The group's credential names its client (the enrollee's address), for both sides.
        WpsCredential stored = *o.credential;
        stored.mac = a.address;
        if (!StorePersistentGroup(gu, &go->p2p, 1, go->address, stored))
            w.Fail(go->prefix + "the persistent group was refused");
        if (!StorePersistentGroup(u, &a.p2p, 2, go->address, stored))
            w.Fail(a.prefix + "the persistent group was refused");
    }
    ConnectWithCredential(w, a, *o.credential, "connect (Wi-Fi Direct group credential) to", watch.action->line,
                          std::nullopt, watch.record, "the group credential's connect");
}

// Frame k of an access point's or a peer station's test traffic to an adapter, then the next at its time.
void PeerSendFrame(World& w, kxpeer::RadioPeer* peer, const ScenarioPeer& kind, const ScenarioAction& a, kxpeer::Mac to,
                   uint16_t stream, uint32_t k) {
    w.Sent(TrafficDirection::ToOs, {stream, k}, a.size);
    const Bytes body = TrafficMsduBody(stream, k, a.size);
    if (kind.kind == "ap") {
        kxpeer::Msdu m;
        m.da = to;
        m.sa = kDsHost;
        m.payload = body;
        static_cast<kxpeer::AccessPoint*>(peer)->SendFromDs(m);
    } else if (kind.kind == "ibss") {
        static_cast<kxpeer::IbssStation*>(peer)->SendData(to, body);
    } else if (kind.tdls) {
        // A TDLS station sends on the direct link once it is up, through the access point before.
        auto* t = static_cast<kxpeer::TdlsStation*>(peer);
        const kxpeer::TdlsPeerLink* l = t->Link(to);
        if (l != nullptr && l->state == kxpeer::TdlsPeerLink::State::Up) {
            t->SendDirect(to, body);
        } else {
            t->SendData(to, body);
        }
    } else {
        static_cast<kxpeer::ClientStation*>(peer)->SendData(to, body);
    }
    if (k + 1 >= a.count) return;
    std::weak_ptr<bool> alive = w.alive;
    World* world = &w;
    kxsim::ScheduleAt(FrameTime(w.start, a, k + 1), [alive, world, peer, &kind, &a, to, stream, k] {
        if (!alive.expired()) PeerSendFrame(*world, peer, kind, a, to, stream, k + 1);
    });
}

// The peers' actions, at kernel time.
void PerformPeer(World& w, const ScenarioAction& a) {
    kxpeer::RadioPeer* peer = w.FindPeer(a.peer);
    const ScenarioPeer* def = PeerDef(w.sc, a.peer);
    if (peer == nullptr || def == nullptr) return;
    if (PerformPeerAction(w.out, w.start, peer, a, [&w](const std::string& n) { return w.Resolve(n); })) return;
    if (a.what == "ap-send" || a.what == "peer-send") {
        Adapter* to = w.FindAdapter(a.what == "ap-send" ? a.adapter : a.target);
        // An access point's frames come from its distribution system, to an adapter or to every station.
        const bool broadcast = a.what == "ap-send" && a.target == "broadcast";
        const kxpeer::Mac da = broadcast ? kxpeer::Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} : to->address;
        const std::string from =
            a.what == "ap-send" ? " from the distribution system (" + kxpeer::MacText(kDsHost) + ")" : "";
        std::fprintf(w.out, "    %u frame%s of %u bytes at %g per second%s to %s (%s)\n", a.count,
                     a.count == 1 ? "" : "s", a.size, a.rate, from.c_str(),
                     broadcast ? "the broadcast address"
                     : w.lone  ? "the adapter"
                               : to->def.name.c_str(),
                     kxpeer::MacText(da).c_str());
        PeerSendFrame(w, peer, *def, a, da, StreamOf(w.sc, a), 0);
    }
}

bool IsOsAction(const ScenarioAction& a) {
    return a.what == "scan" || a.what == "connect" || a.what == "send" || a.what == "disconnect" ||
           a.what == "start-ap" || a.what == "wps" || a.what == "tdls" || a.what == "dls" || a.what == "p2p" ||
           a.what == "power";
}

// A fault the adapter's emulated chip puts on the next transfers of one pipe, at its time.
void PerformUsbFault(World& w, Adapter& a, const ScenarioAction& act) {
    std::fprintf(w.out, "  %.3f s: %s%s\n", w.Now(), a.prefix.c_str(), UsbFaultText(act, a.host->Chip()).c_str());
    if (a.host->Chip() != nullptr && !a.faultBase && !act.fault.starts_with("lie-"))
        a.faultBase = UsbRecoveryCountsOf(*a.host);
    InjectUsbFault(a.host->Chip(), act);
}

// The Wi-Fi Direct groups at the run's end, for the summary: each owner with the adapters connected to it; empty
// in a run without Wi-Fi Direct steps.
std::string P2pGroupsAtEnd(const World& w) {
    if (std::none_of(w.sc.actions.begin(), w.sc.actions.end(), [](const ScenarioAction& a) { return a.what == "p2p"; }))
        return {};
    std::string groups;
    for (const auto& g : w.adapters) {
        if (!g->p2p.servesGroup || g->removedAt) continue;
        std::string clients;
        for (const auto& c : w.adapters)
            if (InGroupOf(*c, *g)) clients += (clients.empty() ? "" : ", ") + c->def.name;
        groups += (groups.empty() ? "" : "; ") + g->def.name + " owns a Wi-Fi Direct group" +
                  (clients.empty() ? " with no client" : ", " + clients + " in it");
    }
    if (!groups.empty()) return groups;
    // None stands at the end: say whether one formed during the run, and who owned it.
    std::string owners;
    for (const std::string& name : w.groupOwners) owners += (owners.empty() ? "" : ", ") + name;
    return owners.empty() ? "no Wi-Fi Direct group formed"
                          : "a Wi-Fi Direct group formed (owned by " + owners + "), none at the end";
}

// The adapters' registry keys: the file or values of each entry (the run's own for the one adapter of a
// file without entries), its address, and the SoftAP values when the scenario starts its SoftAP.
RegistryFile AdapterRegistry(const Scenario& sc, const ScenarioOptions& opt, const ScenarioAdapter& def, size_t index,
                             std::string* error) {
    RegistryFile reg;
    if (sc.adapters.empty()) {
        reg = RunRegistry(sc, opt);
    } else if (!def.registryPath.empty()) {
        if (!LoadRegistryFile(def.registryPath, &reg, error)) return reg;
    } else {
        reg = ParseRegistryText(def.registryText);
    }
    bool hasAddress = false;
    for (const RegistryValue& v : reg.values) {
        std::string n = v.name;
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (n == "networkaddress") hasAddress = true;
    }
    // Each adapter of a run gets its own address (the emulated chips' efuses all hold one).
    std::optional<kxpeer::Mac> address = def.address;
    if (!address && !hasAddress && index > 0)
        address = kxpeer::Mac{0x02, 0x4B, 0x58, 0x44, 0x19, static_cast<uint8_t>(index)};
    if (address) {
        std::string hex = kxpeer::MacText(*address);
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        RegistryFile extra = ParseRegistryText("NetworkAddress = " + hex + "\n");
        std::erase_if(reg.values, [](const RegistryValue& v) {
            std::string n = v.name;
            std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
            return n == "networkaddress";
        });
        reg.values.insert(reg.values.end(), extra.values.begin(), extra.values.end());
    }
    for (const ScenarioAction& a : sc.actions) {
        if (a.what != "start-ap" || (a.adapter != def.name && !(a.adapter.empty() && index == 0))) continue;
        AddSoftApRegistry(SoftApProfileOf(a), &reg);
    }
    return reg;
}

}  // namespace

bool UsesAdapterRunner(const Scenario& sc) {
    if (!sc.adapters.empty()) return true;
    for (const ScenarioAction& a : sc.actions)
        if (a.what == "wps" || a.what == "tdls" || a.what == "dls" || a.what == "p2p" || a.what == "peer-send" ||
            a.bss == "ibss")
            return true;
    for (const ScenarioPeer& p : sc.peers)
        if (!p.wpsRegistrar.empty()) return true;
    return false;
}

namespace {

// The module of a driver beside the run's own (the run's when it is that driver's).
std::string ModuleOf(const std::string& runModule, const std::string& driver) {
    const size_t slash = runModule.rfind('/');
    const std::string file = slash == std::string::npos ? runModule : runModule.substr(slash + 1);
    if (file == driver + ".so") return runModule;
    return (slash == std::string::npos ? std::string() : runModule.substr(0, slash + 1)) + driver + ".so";
}

// What an ostrel adapter is asked to do that its NDIS 5.1 operating system has no requests for (or that
// this runner does not run for it), as "'what' (line N): why"; empty when it has all it needs.
std::string OstrelLacks(const Scenario& sc) {
    for (const ScenarioAction& a : sc.actions) {
        if (!IsOsAction(a)) continue;  // the peers' actions, and the device's (remove, usb-fault): any driver
        const ScenarioAdapter* on = nullptr;
        for (const ScenarioAdapter& d : sc.adapters)
            if (d.name == a.adapter) on = &d;
        if (on == nullptr && !sc.adapters.empty() && a.adapter.empty()) on = &sc.adapters.front();
        if (on == nullptr || on->driver != "ostrel") continue;
        std::string why;
        if (a.what == "p2p") {
            why = "its NDIS 5.1 side has no Wi-Fi Direct requests";
        } else if (a.what == "wps") {
            why = "its NDIS 5.1 side has no WPS requests";
        } else if (a.what == "tdls" || a.what == "dls") {
            why = "its NDIS 5.1 side has no direct-link requests";
        }
        if (!why.empty())
            return "adapter '" + on->name + "' runs ostrel: " + why + ": '" + a.what + "' (line " +
                   std::to_string(a.line) + ")";
    }
    return {};
}

// Whether data frames without DS bits from an adapter may go on the air (several adapters, a direct link, an
// IBSS, a Wi-Fi Direct group): listeners then count them.
bool MayCarryDirectFrames(const Scenario& sc, size_t adapters) {
    if (adapters > 1) return true;
    return std::any_of(sc.actions.begin(), sc.actions.end(), [](const ScenarioAction& a) {
        return a.what == "tdls" || a.what == "dls" || a.what == "p2p" || a.bss == "ibss";
    });
}

// The end of the operating systems' timelines: a run that a step made longer than stated says so, with the
// steps its end left out (`performed` of them ran), then the run's end line; a refused scenario says only that.
void SayRunEnd(std::FILE* out, const Scenario& sc, uint64_t end, uint64_t seconds, size_t performed, bool clash,
               bool lone) {
    if (clash) {
        std::fprintf(out, "scenario refused: none of its actions ran, no virtual time after the adapter%s came up\n",
                     lone ? "" : "s");
        return;
    }
    size_t asked = 0;
    for (const ScenarioAction& a : sc.actions) asked += IsOsAction(a) && a.what != "send" ? 1 : 0;
    const size_t notRun = asked - std::min(asked, performed);
    if (kxsim::Now() > end)
        std::fprintf(out, "the run went %.3f s past its stated %llu s: an action waited for the driver\n",
                     Seconds(kxsim::Now() - end), static_cast<unsigned long long>(seconds));
    if (notRun != 0)
        std::fprintf(out, "%zu operating-system action%s after the run's end (--seconds) not run\n", notRun,
                     notRun == 1 ? "" : "s");
    PrintRunLength(out, seconds);
}

// The frames of a traffic step that did not arrive, by their number in the step (from 1) and the time each was
// handed over: "frame 1 sent at 3.500 s, frame 2 sent at 4.000 s", the first 8 of them (an echo's: "echoed at",
// when its access point sent it back).
std::string MissingFramesText(const World& w, TrafficDirection d, uint16_t stream, bool echo) {
    constexpr size_t kNamed = 8;
    const auto missing = w.ledger.Missing(d, stream);
    std::string text;
    for (size_t i = 0; i < missing.size() && i < kNamed; ++i)
        text += (i == 0 ? "" : ", ") + std::string("frame ") + std::to_string(missing[i].first + 1) +
                (echo ? " echoed at " : " sent at ") + FormatSeconds(Seconds(missing[i].second - w.start));
    if (missing.size() > kNamed) text += " and " + std::to_string(missing.size() - kNamed) + " more";
    return text;
}

// A traffic step (`a`, by `who`, its first frame at `ran` s) of which some frame did not arrive whole: how many
// of its frames arrived, and what became of the others; empty when every one arrived whole.
// `missing` names the frames that did not arrive. `echo`: the count is of the access point's echo of the step's
// frames back to its sender (a line of its own, apart from the step's frames on their way out).
std::string StepTrafficFailure(const ScenarioAction& a, const std::string& who, double ran, const StreamCount& count,
                               const std::string& missing, bool echo) {
    const uint64_t frames = count.sent + count.notSent;
    if (frames == 0 || count.intact == frames) return {};
    // When the step ran, and the time it was asked when it ran late.
    const std::string head = (echo ? "the access point's echo of " : "") + a.what + " at " + FormatSeconds(ran) + " (" +
                             who + (a.target.empty() ? "" : " to " + a.target) +
                             (ran - a.at >= 0.0005 ? ", asked at " + FormatSeconds(a.at) : "") +
                             (echo ? ", back to " + who : "") + "): ";
    const std::string its = echo ? "echoed frames" : "frames";
    if (count.received == 0 && count.notSent == 0)
        return head + "none of its " + std::to_string(frames) + " " + its + " arrived";
    std::string why;
    const auto add = [&why](uint64_t v, const char* what) {
        if (v != 0) why += (why.empty() ? "" : ", ") + std::to_string(v) + " " + what;
    };
    add(count.sent - count.received, "did not arrive");
    if (count.sent != count.received && !missing.empty()) why += " (" + missing + ")";
    add(count.received - count.intact, "arrived damaged");
    add(count.notSent, "not sent (no connection)");
    return head + std::to_string(count.intact) + " of its " + std::to_string(frames) + " " + its +
           " arrived whole: " + why;
}

// The test traffic's figures, both directions, beside what the rate and frame length its senders used could
// carry at most (the adapters' for the operating systems' traffic, the peers' for the traffic to them). Every
// test frame that did not arrive whole (lost, damaged, not sent, its send failed) fails the run, whether the run
// has one adapter or several: the direction's line counts them, and each traffic step that lost any says how
// many of its frames arrived (StepTrafficFailure).
// The path each send of a run with direct links took, as a listener on the air heard it from its first frame to the
// next send between the same two radios or the run's end: data frames from the sender to the receiver without
// distribution-system bits (the direct link) or to the access point for the receiver (To DS).
void ReportSendPaths(World& w) {
    for (size_t i = 0; i < w.sendPaths.size(); ++i) {
        const World::SendPath& p = w.sendPaths[i];
        uint64_t direct = w.directFirst[p.pair], viaAp = w.throughAp[p.pair];
        for (size_t j = i + 1; j < w.sendPaths.size(); ++j)
            if (w.sendPaths[j].pair == p.pair) {
                direct = w.sendPaths[j].directAtStart;
                viaAp = w.sendPaths[j].throughApAtStart;
                break;
            }
        direct -= p.directAtStart;
        viaAp -= p.throughApAtStart;
        const char* path = direct != 0 && viaAp == 0   ? "its frames went direct (no distribution-system bits)"
                           : direct == 0 && viaAp != 0 ? "its frames went through the access point (To DS)"
                           : direct != 0               ? "its frames went partly through the access point (To DS), "
                                                         "partly direct (the direct link once it was up)"
                                                       : "none of its frames was heard on the air";
        std::fprintf(w.out, "send at %s (%s to %s, line %d): %s\n", FormatSeconds(Seconds(p.at - w.start)).c_str(),
                     p.by.c_str(), p.act->target.c_str(), p.act->line, path);
    }
}

void ReportTraffic(World& w, const kxsim::Medium& air, const std::map<std::string, kxsim::Medium::RadioId>& radios,
                   ScenarioOutcome* result) {
    if (!w.ledger.Empty()) {
        result->fromOs = w.ledger.Figures(TrafficDirection::FromOs);
        result->toOs = w.ledger.Figures(TrafficDirection::ToOs);
        std::vector<kxsim::Medium::RadioId> adapterRadios, peerRadios;
        for (const auto& [name, radio] : radios) adapterRadios.push_back(radio);
        for (const auto& [name, peer] : w.peers) peerRadios.push_back(peer->Radio());
        // A direction without test traffic has no line.
        if (result->fromOs.sent + result->fromOs.notSent != 0)
            PrintTraffic(w.out, "OS -> air", result->fromOs,
                         TheoreticalThroughputText(air, adapterRadios, result->fromOs), "no connection");
        if (result->toOs.sent + result->toOs.notSent != 0)
            PrintTraffic(w.out, "air -> OS", result->toOs, TheoreticalThroughputText(air, peerRadios, result->toOs),
                         "no connection");
        for (const auto& [name, t] : {std::pair<const char*, const TrafficFigures&>{"OS -> air", result->fromOs},
                                      std::pair<const char*, const TrafficFigures&>{"air -> OS", result->toOs}})
            if (const std::string why = TrafficFailure(name, t); !why.empty()) w.failures.push_back(why);
    }
    // Each step's line in the order the steps ran (a step before its echo at the same time).
    std::vector<std::pair<uint64_t, std::string>> steps;
    for (const auto& [key, count] : w.streams) {
        if (key.second == 0 || key.second > w.sc.actions.size()) continue;
        const ScenarioAction& a = w.sc.actions[key.second - 1];
        const Adapter* by = w.FindAdapter(a.adapter);
        const std::string who = !a.peer.empty() ? a.peer : by != nullptr ? by->def.name : "";
        // An operating system's step counted towards an operating system: its access point's echo of it.
        const bool echo = TrafficDirection(key.first) == TrafficDirection::ToOs &&
                          w.DirectionOf(key.second, nullptr) == TrafficDirection::FromOs;
        if (const std::string why =
                StepTrafficFailure(a, who, Seconds(count.firstSent - w.start), count,
                                   MissingFramesText(w, TrafficDirection(key.first), key.second, echo), echo);
            !why.empty())
            steps.emplace_back(count.firstSent, why);
    }
    std::stable_sort(steps.begin(), steps.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [when, why] : steps) w.failures.push_back(why);
    ReportSendPaths(w);
}

}  // namespace

ScenarioOutcome RunAdapterScenario(const Scenario& sc, const ScenarioOptions& opt, std::FILE* out) {
    ScenarioOutcome result;
    // An ostrel adapter asked for what its operating system cannot do: refused before any driver loads and
    // before a capture is written.
    if (const std::string lacks = OstrelLacks(sc); !lacks.empty()) {
        std::fprintf(stderr, "wlansim: %s: %s: refused, nothing run\n", sc.source.c_str(), lacks.c_str());
        result.rc = 2;
        return result;
    }
    const uint64_t seconds = opt.seconds.value_or(sc.seconds);
    const uint64_t seed = opt.seed.value_or(sc.seed);
    const std::string pcap = opt.pcap.value_or(sc.pcap);
    const auto wallStart = std::chrono::steady_clock::now();
    TraceKeepLevelRestore keepLevelRestore;
    WpsKeylogScope keylog(opt.keylog);
    std::vector<ScenarioAdapter> defs = sc.adapters;
    if (defs.empty()) {
        ScenarioAdapter one;
        one.name = "adapter";
        defs.push_back(one);
    }
    {
        Host first(seed);
        FaultReport faultReport(out);
        kxsim::SetSwitchPoints(opt.switchPoints);
        // The first adapter's driver owns the kernel; an adapter of the other driver runs that driver's own
        // module on the same kernel.
        ScenarioOptions firstOpt = opt;
        firstOpt.module = ModuleOf(opt.module, defs.front().driver);
        if (!LoadDriverModule(first, defs.front().driver == "pennoc" ? opt : firstOpt, out)) {
            result.rc = 1;
            return result;
        }
        std::unique_ptr<Host> otherDriver;  // the other driver's module, with its first adapter
        // The adapters are counted when there are several.
        const bool lone = defs.size() == 1;
        const std::string adapterCount = lone ? "" : std::to_string(defs.size()) + " adapters, ";
        std::fprintf(out, "scenario: %s (%llu s, seed %llu, %s%zu peer%s, %zu action%s)\n", sc.source.c_str(),
                     static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(seed),
                     adapterCount.c_str(), sc.peers.size(), sc.peers.size() == 1 ? "" : "s", sc.actions.size(),
                     sc.actions.size() == 1 ? "" : "s");

        std::unique_ptr<kxsim::Medium> air = OpenAir(sc, seed, pcap);
        if (!air) {
            result.rc = 2;
            return result;
        }
        auto world = std::make_unique<World>(sc, out);
        World& w = *world;
        w.lone = lone;
        std::map<std::string, kxsim::Medium::RadioId> radios;
        for (size_t i = 0; i < defs.size(); ++i) {
            auto a = std::make_unique<Adapter>();
            a->def = defs[i];
            a->prefix = lone ? "" : a->def.name + ": ";
            if (i == 0) {
                a->host = &first;
            } else if (a->def.driver == defs.front().driver) {
                a->owned = std::make_unique<Host>(Host::AnotherAdapterOf{first});
                a->host = a->owned.get();
            } else if (!otherDriver) {
                otherDriver = std::make_unique<Host>(Host::AnotherDriverOn{first});
                ScenarioOptions otherOpt = opt;
                otherOpt.module = ModuleOf(opt.module, a->def.driver);
                if (!LoadDriverModule(*otherDriver, otherOpt, out)) {
                    result.rc = 1;
                    return result;
                }
                a->host = otherDriver.get();
            } else {
                a->owned = std::make_unique<Host>(Host::AnotherAdapterOf{*otherDriver});
                a->host = a->owned.get();
            }
            std::string error;
            const RegistryFile reg = AdapterRegistry(sc, opt, a->def, i, &error);
            if (!error.empty()) {
                std::fprintf(stderr, "wlansim: %s\n", error.c_str());
                result.rc = 2;
                return result;
            }
            a->host->SetRegistry(reg);
            const std::string firmware = !a->def.firmware.empty() ? a->def.firmware : opt.firmwarePath;
            if (!firmware.empty() && !a->host->SetFirmwareFile(firmware, &error)) {
                std::fprintf(stderr, "wlansim: %s\n", error.c_str());
                result.rc = 2;
                return result;
            }
            const std::optional<kxsim::Medium::RadioId> radio = a->host->AttachAir(air.get());
            if (!radio) {
                std::fprintf(stderr, "wlansim: the simulator could not put an emulated chip on the air\n");
                result.rc = kExitSimulatorFault;
                return result;
            }
            radios[a->def.name] = *radio;
            a->radio = *radio;
            w.adapters.push_back(std::move(a));
        }
        // Every chip leaves the air before the air goes, on every way out; the other adapters before the first.
        struct OffTheAir {
            std::unique_ptr<World>& w;
            ~OffTheAir() {
                if (!w) return;
                for (auto it = w->adapters.rbegin(); it != w->adapters.rend(); ++it) (*it)->host->DetachAir();
            }
        } offTheAir{world};

        w.air = air.get();
        {
            World* wp = &w;
            ScenarioPeerHooks hooks;
            hooks.apConfig = opt.apConfig;
            hooks.distributionSystem = [wp](const kxpeer::Mac& apAddress, const kxpeer::Msdu& m, bool echo) {
                const auto payload = TrafficPayloadOfMsdu(m.payload);
                if (!payload) return;
                // A frame for an adapter of the run arrives when that adapter's stack takes it (counted then):
                // its access point passing it on is no delivery, the adapter may have left the network.
                bool toAdapter = false;
                for (const auto& a : wp->adapters) toAdapter = toAdapter || a->address == m.da;
                if (!toAdapter) wp->Received(TrafficDirection::FromOs, *payload, kxsim::Now(), apAddress);
                const auto tag = ReadTrafficPayload(payload->data(), payload->size());
                if (echo && tag && !kxpeer::IsGroupAddress(m.da))
                    wp->Sent(TrafficDirection::ToOs, *tag, wp->ledger.SizeOf(TrafficDirection::FromOs, *tag));
            };
            hooks.stationReceived = [wp](const kxpeer::Mac& receiver, const kxpeer::Msdu& m) {
                // The operating systems' test traffic comes from their adapters' addresses; a frame another
                // station sent (a station-send an access point relayed) is none of it.
                if (std::none_of(wp->adapters.begin(), wp->adapters.end(),
                                 [&m](const auto& a) { return a->address == m.sa; }))
                    return;
                if (auto payload = TrafficPayloadOfMsdu(m.payload))
                    wp->Received(TrafficDirection::FromOs, *payload, kxsim::Now(), receiver);
            };
            hooks.ibssReceived = hooks.stationReceived;
            hooks.tdls = true;
            hooks.stationSends = &w.stationSends;
            MakeScenarioPeers(*air, sc, hooks, &w.peers, &w.addresses);
        }
        // Links: every peer to every other radio at its signal and loss; adapters to each other at -40 dBm;
        // then the scenario's own links ("adapter" is the first adapter).
        // A peer's frames reach every radio without a link of its own from it at the peer's signal and loss: one
        // link from each peer, not one per pair (a run of thousands of access points starts in linear time).
        std::vector<kxsim::Medium::RadioId> peerRadios;
        for (const auto& p : sc.peers) {
            const auto from = w.FindPeer(p.name)->Radio();
            peerRadios.push_back(from);
            // Also the signal its frames have on the capture when no radio hears them.
            air->SetCaptureSignal(from, static_cast<int8_t>(p.signalDbm));
            air->SetLinkFrom(from, {static_cast<int8_t>(p.signalDbm), p.loss, 0});
            for (const auto& [name, radio] : radios) {
                air->SetLink(from, radio, {static_cast<int8_t>(p.signalDbm), p.loss, 0});
                air->SetLink(radio, from, {static_cast<int8_t>(p.signalDbm), p.loss, 0});
            }
        }
        for (const auto& [a, ra] : radios)
            for (const auto& [b, rb] : radios)
                if (a != b) air->SetLink(ra, rb, {-40, 0.0, 0});
        // The links whose signal fades, set on the air once the scenario's 0 s is known.
        struct FadingLink {
            kxsim::Medium::RadioId from, to;
            const ScenarioLink* link;
        };
        std::vector<FadingLink> fades;
        for (const auto& l : sc.links) {
            auto id = [&](const std::string& n) {
                if (n == "adapter") return radios[defs.front().name];
                if (auto it = radios.find(n); it != radios.end()) return it->second;
                return w.FindPeer(n)->Radio();
            };
            air->SetLink(id(l.from), id(l.to), {static_cast<int8_t>(l.signalDbm), l.loss, kxsim::Us(l.delayUs)});
            if (!l.fade.empty()) fades.push_back({id(l.from), id(l.to), &l});
        }
        // Listeners on the channels the run uses, for the data frames between adapters that carry no DS bits
        // (when a run may have them: several adapters, a direct link, an IBSS, a Wi-Fi Direct group).
        std::set<unsigned> channels = {1, 6, 11};
        for (const auto& p : sc.peers) channels.insert(p.channel);
        for (const auto& a : sc.actions)
            if (a.channel != 0) channels.insert(a.channel);
        if (!MayCarryDirectFrames(sc, defs.size())) channels.clear();
        std::vector<kxsim::Medium::RadioId> listeners;
        for (unsigned ch : channels) {
            World* wp = &w;
            listeners.push_back(air->AddRadio("listener", ch, [wp](const kxsim::AirFrame& f) {
                const auto& b = f.bytes;
                // A DLS teardown (an action frame: category 2, action 2, the peer, the sender, the reason).
                if (b.size() >= 24 + 16 && b[0] == 0xD0 && b[24] == 2 && b[25] == 2) {
                    kxpeer::Mac ta, peer, sender;
                    std::copy_n(b.begin() + 10, 6, ta.begin());
                    std::copy_n(b.begin() + 26, 6, peer.begin());
                    std::copy_n(b.begin() + 32, 6, sender.begin());
                    for (const auto& a : wp->adapters)
                        if (a->address == ta && a->address == sender)
                            wp->teardowns.push_back(
                                {kxsim::Now(), sender, peer, static_cast<uint16_t>(b[38] | (b[39] << 8))});
                    return;
                }
                // A data frame an adapter sent to its access point (To DS), for the paths of its sends.
                if (b.size() >= 24 && (b[0] & 0x0C) == 0x08 && (b[1] & 0x03) == 0x01 && (b[1] & 0x08) == 0) {
                    kxpeer::Mac sa, da;
                    std::copy_n(b.begin() + 10, 6, sa.begin());
                    std::copy_n(b.begin() + 16, 6, da.begin());
                    ++wp->throughAp[{sa, da}];
                    return;
                }
                if (b.size() < 24 || (b[0] & 0x0C) != 0x08 || (b[1] & 0x03) != 0) return;
                kxpeer::Mac to, from;
                std::copy_n(b.begin() + 4, 6, to.begin());
                std::copy_n(b.begin() + 10, 6, from.begin());
                bool known = false;
                for (const auto& a : wp->adapters)
                    if (a->address == from) known = true;
                if (known && !kxpeer::IsGroupAddress(to)) {
                    ++wp->direct[{from, to}];
                    if ((b[1] & 0x08) == 0) ++wp->directFirst[{from, to}];
                }
            }));
            // The listener hears the peers over the air's default link, as a radio added after the links.
            for (const kxsim::Medium::RadioId peer : peerRadios) air->SetLink(peer, listeners.back(), {});
        }

        const NTSTATUS entry = first.CallDriverEntry();
        std::fprintf(out, "DriverEntry: 0x%08x\n", static_cast<unsigned>(entry));
        bool allUp = NT_SUCCESS(entry);
        if (allUp && otherDriver) {
            const NTSTATUS other = otherDriver->CallDriverEntry();
            std::fprintf(out, "DriverEntry (the other driver): 0x%08x\n", static_cast<unsigned>(other));
            if (!NT_SUCCESS(other)) allUp = false;
        }
        if (allUp && !lone && first.Ndis51() && defs.front().driver != "ostrel") {
            std::fprintf(out,
                         "runs of [[adapter]] entries take NDIS 6 adapters (pennoc): the NDIS 5.1 operating "
                         "system plays one adapter (ad hoc included) and has no SoftAP, WPS, direct-link or "
                         "Wi-Fi Direct requests\n");
            allUp = false;
            result.rc = 2;
        }
        for (auto& a : w.adapters) {
            if (!allUp) break;
            // The option's failed allocation is counted from the start of the first adapter's initialize.
            const bool first = a.get() == w.adapters.front().get();
            const uint64_t allocationsBefore = kxsim::PoolAllocationCount();
            if (first && opt.failInitializeAllocation != 0) kxsim::PoolFailNth(opt.failInitializeAllocation);
            const NDIS_STATUS init = a->host->InitializeAdapter();
            kxsim::PoolClearFaults();
            if (first) {
                result.initialize = static_cast<uint32_t>(init);
                result.initializeAllocations = kxsim::PoolAllocationCount() - allocationsBefore;
            }
            std::fprintf(out, "%sInitialize: 0x%08x\n", a->prefix.c_str(), static_cast<unsigned>(init));
            ReportInitialize(out, *a->host, init, a->prefix);
            a->up = init == NDIS_STATUS_SUCCESS;
            if (!a->up) {
                allUp = false;
                w.failures.push_back(a->prefix + "initialize answered " + NdisStatusName(init));
            }
        }
        if (allUp) {
            for (auto& a : w.adapters)
                if (!a->host->Ndis51()) a->host->Restart();
            w.start = kxsim::Now();
            SayClock(out, w.start);
            w.end = w.start + kxsim::Sec(seconds);
            for (const FadingLink& f : fades) StartFade(*air, f.from, f.to, *f.link, w.start);
            for (auto& a : w.adapters) {
                a->side = MakeAdapterOs(*a->host);
                a->side->Open(w, *a);
                w.addresses[a->def.name] = a->address;
                w.stationSends.OnlyItsOsTells(a->address);
            }
            // A peer with an adapter's own address is refused: nothing of the scenario runs.
            std::vector<kxpeer::Mac> own;
            for (const auto& a : w.adapters) own.push_back(a->address);
            const bool clash = RefuseAdapterAddress(sc, own);
            if (clash) {
                result.rc = 2;
                w.end = w.start;
            }
            OsEventQueue events(w.start);
            for (const auto& a : sc.actions) {
                if (clash) break;
                if (a.what == "remove") {
                    w.removals.push_back({w.start + static_cast<uint64_t>(a.at * 1e7), w.FindAdapter(a.adapter), &a});
                } else if (a.what == "usb-fault") {
                    World* wp = &w;
                    const ScenarioAction* ap = &a;
                    Adapter* on = w.FindAdapter(a.adapter);
                    w.mayPull = w.mayPull || a.fault == "remove-during";
                    kxsim::ScheduleAt(w.start + static_cast<uint64_t>(a.at * 1e7),
                                      [wp, on, ap] { PerformUsbFault(*wp, *on, *ap); });
                } else if (IsOsAction(a)) {
                    events.Add(sc, a);
                } else {
                    World* wp = &w;
                    const ScenarioAction* ap = &a;
                    kxsim::ScheduleAt(w.start + static_cast<uint64_t>(a.at * 1e7), [wp, ap] { PerformPeer(*wp, *ap); });
                }
            }
            std::stable_sort(w.removals.begin(), w.removals.end(),
                             [](const World::Removal& x, const World::Removal& y) { return x.at < y.at; });
            w.onP2pEvent = OnP2pEvent;
            if (opt.atStart) opt.atStart(first);
            std::optional<RunProgress> progress;
            progress.emplace(w.start, w.end);
            size_t performed = 0;  // operating-system steps other than sends that ran
            // An adapter busy with a step (a scan, a connect its utility waits for) holds its later steps back
            // until the step ends; the other adapters' steps run at their times meanwhile.
            const auto held = [&w](const OsEvent& x) { return w.FindAdapter(x.action->adapter)->Busy(); };
            for (;;) {
                OsEvent e{};
                const bool have = events.First(&e, held);
                if (!have || e.at > w.end) {
                    if (!w.AnyBusy()) break;
                    // Steps held back may still be due: the busy ones end first.
                    w.stepEnded = false;
                    w.RunTo(UINT64_MAX, true);
                    continue;
                }
                Adapter* a = w.FindAdapter(e.action->adapter);
                const uint64_t due = e.action->what == "send" ? e.at : e.at + StepSkew(w, *a);
                if (w.AnyBusy()) {
                    // A step held back may come before this one once the step it waits for ends.
                    w.stepEnded = false;
                    w.RunTo(due, true);
                    if (w.stepEnded) continue;
                } else {
                    w.RunTo(due);
                }
                events.Take(e);
                if (e.action->what == "send") {
                    if (e.frame == 0) SayLate(out, w.start, e, a->prefix);
                    PerformSendFrame(w, *a, *e.action, e.frame);
                    continue;
                }
                ++performed;
                if (w.wpsTaken.count(e.action) == 0) {
                    SayLate(out, w.start, e, a->prefix);
                    PerformOs(w, *a, *e.action);
                }
            }
            w.RunTo(w.end);
            for (auto& a : w.adapters)
                if (a->side) a->side->GiveUp("the end of the run");
            WaitForSendsBack([&w] {
                size_t n = 0;
                for (auto& a : w.adapters)
                    if (a->up && a->side) n += a->side->OutstandingSends();
                return n;
            });
            progress.reset();
            for (auto& a : w.adapters) AbandonConnect(w, *a, "the end of the run");
            for (const World::P2pWatch& watch : w.p2pWatches)
                w.Fail(watch.adapter->prefix + "p2p " + watch.action->command + ": no Wi-Fi Direct event by the end");
            w.p2pWatches.clear();
            SayRunEnd(out, sc, w.end, seconds, performed, clash, lone);
            for (auto& a : w.adapters) a->side->Collect(w, *a, &result);
            for (auto& a : w.adapters) {
                a->connecting.reset();
                a->supplicant.reset();
                a->side->Finish();
            }
            ReportTraffic(w, *air, radios, &result);
            if (w.osTraffic.size() > kOutcomeTrafficWindow)
                w.osTraffic.erase(w.osTraffic.begin(), w.osTraffic.end() - kOutcomeTrafficWindow);
            result.osReceivedTraffic = std::move(w.osTraffic);
            ReportStationConnects(out, sc, w.peers, &w.failures);
            w.stationSends.Report(out, sc, w.addresses, &w.failures);
            for (const auto& [pair, n] : w.direct) {
                std::string from = kxpeer::MacText(pair.first), to = kxpeer::MacText(pair.second);
                for (const auto& [name, mac] : w.addresses) {
                    if (mac == pair.first) from = name;
                    if (mac == pair.second) to = name;
                }
                std::fprintf(out, "air: %llu data frames without DS bits from %s to %s\n",
                             static_cast<unsigned long long>(n), from.c_str(), to.c_str());
            }
            // A note goes on its own step only: one naming no step of the run is the runner's fault, said as one.
            for (const auto& [record, then] : w.credentialConnects) {
                if (record < w.osActions.size())
                    w.osActions[record].then = then;
                else
                    w.Fail("the runner noted a credential connect for no step of the run (" + then + ")");
            }
            result.osActions = w.osActions;
        } else if (result.rc == 0) {
            result.rc = 1;
        }
        result.p2pGroups = P2pGroupsAtEnd(w);
        // The halts run with the peers on the air, the other adapters first; each with its own counts.
        result.surpriseRemoved = w.adapters.front()->host->Removed();
        std::vector<AdapterOnAir> onAir(w.adapters.size());
        std::vector<std::string> refused;  // the chips' refusals, "PREFIXwhat"
        for (auto it = w.adapters.rbegin(); it != w.adapters.rend(); ++it) {
            Adapter& a = **it;
            // What its usb-faults hit and what the driver did after them, before its halt resets the pipes.
            if (a.faultBase) ReportUsbFaultHits(out, a.prefix, w.start, *a.host, *a.faultBase);
            // Every NBL the adapter's stack sent came back once by the end of its halt.
            if (a.up && a.side) {
                a.side->ReturnHeld();
                const AdapterOs* os = a.side.get();
                HaltAndAccount(
                    *a.host, a.prefix, [os] { return os->SendAccountAtHalt(); }, out, &w.failures);
            } else if (a.up) {
                a.host->HaltAdapter();
                std::fprintf(out, "%shalt: %s\n", a.prefix.c_str(),
                             a.host->Removed() ? "surprise removed" : "device disabled");
            }
            a.side.reset();
            a.os = nullptr;
            AdapterOnAir& mine = onAir[static_cast<size_t>(w.adapters.rend() - it) - 1];
            mine.name = lone ? "" : a.def.name;
            if (auto tx = a.host->TxSide()) {
                const kxsim::Medium::Sent sent = air->SentBy(a.radio);
                mine.frames = sent.frames;
                mine.retries = sent.retries;
                mine.channel = tx->Channel();
                result.framesFromAdapter += mine.frames;
                if (&a == w.adapters.front().get()) result.adapterChannel = mine.channel;
                for (const auto& v : tx->Engine().Violations()) {
                    refused.push_back(a.prefix + "chip refused a transfer: " + v);
                    result.adapterViolations.push_back(v);
                }
            }
            if ((&a != w.adapters.front().get() || a.host->SharesKernel()) && a.up && a.host->Ndis51()) {
                // NDIS 5.1 hands out memory without the adapter's handle: the run's pool figures hold it (the
                // first adapter's too when it shares the kernel with another driver's).
                std::fprintf(out, "%s: halt report: the NDIS 5.1 driver's blocks are counted in the run's pool below\n",
                             a.def.name.c_str());
                a.host->DetachAir();
            } else if (&a != w.adapters.front().get() && a.up) {
                const HaltReport r = a.host->Report();
                std::fprintf(out, "%s: halt report: driver allocations %llu, frees %llu\n", a.def.name.c_str(),
                             static_cast<unsigned long long>(r.driverAllocs),
                             static_cast<unsigned long long>(r.driverFrees));
                if (r.driverAllocs != r.driverFrees) w.failures.push_back(a.prefix + "blocks not given back");
                a.host->DetachAir();
            }
        }
        for (auto id : listeners) air->RemoveRadio(id);
        ReportPeers(out, sc, w.peers, &result);
        // The capture ends with the run: a frame a peer handed over whose start is still to come is not on it,
        // and not counted as sent.
        air->ClosePcap();
        const kxsim::Medium::Stats airStats = air->GetStats();
        result.framesOnAir = airStats.transmitted;
        // An adapter that never came on the air has no channel to name.
        onAir.erase(std::remove_if(onAir.begin(), onAir.end(), [](const AdapterOnAir& x) { return x.channel == 0; }),
                    onAir.end());
        // A capture that lost records fails the run: it holds less than the report counts.
        std::string pcapShown = pcap;
        if (const int e = air->PcapWriteError(); e != 0 && !pcap.empty()) {
            pcapShown = pcap + " (not written whole: " + std::strerror(e) + ")";
            w.failures.push_back("the capture " + pcap + " could not be written: " + std::strerror(e));
        }
        PrintAir(out, {airStats.transmitted, airStats.retries}, onAir, pcapShown);
        PrintAirOverflow(out, airStats);
        for (const auto& v : refused) std::fprintf(out, "  %s\n", v.c_str());
        for (const auto& v : result.adapterViolations) w.failures.push_back("the chip refused a transfer: " + v);
        // The run's failures, then those the peers' report found.
        std::vector<std::string>& failures = result.failures;
        failures.insert(failures.begin(), w.failures.begin(), w.failures.end());
        for (auto it = w.adapters.rbegin(); it != w.adapters.rend(); ++it) (*it)->host->DetachAir();
        // The other adapters' hosts go before the host of the driver they are adapters of.
        for (auto it = w.adapters.rbegin(); it != w.adapters.rend(); ++it) (*it)->owned.reset();
        otherDriver.reset();
        world.reset();
        air.reset();
        first.Unload();
        if (!ReportHalt(out, first.Report(), &result)) failures.push_back("the driver left pool blocks behind");
        if (!failures.empty() && result.rc == 0) result.rc = 1;
        PrintFailures(out, failures);
        PrintSummary(out, result, failures.size());
    }
    PrintRunResult(out, wallStart, result.rc);
    return result;
}

}  // namespace kxhost
