// What the scenario runner (scenario_adapters.cpp) builds its runs from: its peers and their actions, the
// operating system's association from its indications, the NDIS 5.1 side's steps, the test traffic's lines and
// the end-of-run report.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/native_wifi_os.h"
#include "host/ndis5_os.h"
#include "host/os_connect.h"
#include "host/os_scan.h"
#include "host/os_softap.h"
#include "host/scenario.h"
#include "host/scenario_run.h"
#include "host/traffic.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/radio_peer.h"

namespace kxhost {

constexpr NDIS_OID kOidDot11DisconnectRequest = 0x0E01018E;  // OID_DOT11_DISCONNECT_REQUEST
// The host behind the access points' distribution system that test traffic goes to and comes from.
constexpr kxpeer::Mac kDsHost = {0x02, 0x4B, 0x58, 0xD5, 0x00, 0x01};

// The end of a run: the stack hands its miniports nothing more, and waits (at most kSendsBackBeforeHalt of
// virtual time) until the sends they hold have come back, as NDIS does before it halts a miniport (NDIS 6
// pauses it first and the pause ends only once every NBL is back; under NDIS 5.1 the protocols' unbinding
// waits for their packets). A send still out after that is the miniport's to answer for: the account at the
// halt names it. `outstanding` says how many sends are out, over every adapter of the run.
constexpr uint64_t kSendsBackBeforeHalt = 2ull * 10000000ull;  // 2 s, in 100 ns
void WaitForSendsBack(const std::function<size_t()>& outstanding);

double Seconds(uint64_t t100ns);
// The stream of an action's test traffic: its place in the scenario, from 1.
uint16_t StreamOf(const Scenario& sc, const ScenarioAction& a);
// Virtual time of frame k of a traffic action.
uint64_t FrameTime(uint64_t start, const ScenarioAction& a, uint32_t k);

// Installs the simulator-fault report for the simulated kernel's bug reports and bug checks while a run
// lasts: a fault of its own (a failed invariant, a deadlock, a bug check) stops the run, reported as the
// simulator's with its own exit code, never as the driver's result.
class FaultReport {
  public:
    explicit FaultReport(std::FILE* out);
    ~FaultReport();
    FaultReport(const FaultReport&) = delete;
    FaultReport& operator=(const FaultReport&) = delete;
};

// The trace's keep level before a run, restored after it.
class TraceKeepLevelRestore {
  public:
    TraceKeepLevelRestore();
    ~TraceKeepLevelRestore();
    TraceKeepLevelRestore(const TraceKeepLevelRestore&) = delete;
    TraceKeepLevelRestore& operator=(const TraceKeepLevelRestore&) = delete;

  private:
    uint32_t level_;
};

// One event of the operating system's timeline: an action, or frame k of a send.
struct OsEvent {
    uint64_t at;
    const ScenarioAction* action;
    uint32_t frame;
    size_t order;  // the action's place in the scenario: events at one time run in the scenario's order
    // How late the send's frames are: a frame the stack could only send after its time (it waited for a step
    // before) moves the send's later frames by as much, so that they keep the send's rate.
    uint64_t late = 0;
};

// The operating system's timeline in time order: each action once, a send action's frames one after another
// (the next frame's event is made when its predecessor is taken, so a long send keeps one event, not one per
// frame). A frame taken after its time (the stack was busy) delays the send's later frames by as much: a send
// held back goes at its rate from when it starts, never in a burst of its overdue frames (as far as the file's
// run length allows: what is left of it when the end nears goes at once).
class OsEventQueue {
  public:
    explicit OsEventQueue(uint64_t start = 0) : start_(start) {}
    // An operating-system action of the scenario at its time (a send: its first frame) from the run's start.
    void Add(const Scenario& sc, const ScenarioAction& a);
    bool Next(OsEvent* e);
    // The first event in time order that `held` does not hold back (its adapter's stack is busy with a step
    // before it); false when there is none. It stays in the queue until taken.
    bool First(OsEvent* e, const std::function<bool(const OsEvent&)>& held) const;
    // Takes an event First gave (a send's next frame is made then, as Next does).
    void Take(const OsEvent& e);

  private:
    struct Earlier {
        bool operator()(const OsEvent& x, const OsEvent& y) const;
    };
    uint64_t start_ = 0;
    uint64_t end_ = 0;  // the file's last moment: a send held back keeps its frames before it
    std::set<OsEvent, Earlier> queue_;
};

// The run's trace levels, then the driver module loaded ("wlansim: loaded ..."); false (said on stderr) when
// it cannot be.
bool LoadDriverModule(Host& host, const ScenarioOptions& opt, std::FILE* out);

// The run's air: its seed, the scenario's beacon jitter and the pcap, if any; nullptr (said on stderr) when the
// pcap cannot be written.
std::unique_ptr<kxsim::Medium> OpenAir(const Scenario& sc, uint64_t seed, const std::string& pcap);

// A fading link's signal over time, set on the air from the scenario's 0 s (`start`, virtual time) on.
void StartFade(kxsim::Medium& air, kxsim::Medium::RadioId from, kxsim::Medium::RadioId to, const ScenarioLink& link,
               uint64_t start);

// The EtherType of a station's station-send frame (its text behind it): never the test traffic's.
constexpr uint16_t kStationTextEtherType = 0x88B6;

// What became of the stations' station-send frames: what each receiving end (a peer, a distribution system,
// an adapter's operating system) took, by its address and the text; the report says for each station-send
// of the scenario whether its frame was delivered (one that was not fails the run).
class StationSends {
  public:
    // A frame a peer or distribution system took (its payload from the LLC/SNAP header on).
    void Took(const kxpeer::Mac& receiver, const kxpeer::Msdu& m);
    // The text of a station's frame an adapter's operating system was indicated.
    void TookText(const kxpeer::Mac& receiver, const std::string& text);
    // An adapter's address: a frame to it is delivered only when its operating system is indicated it (an
    // access point that hands it to its distribution system, the adapter not being its client, delivered
    // nothing to the adapter).
    void OnlyItsOsTells(const kxpeer::Mac& adapter) { adapters_.insert(adapter); }
    // One line per station-send to an address of the run; each one not delivered, or delivered more often than
    // it was sent, into `failures`.
    void Report(std::FILE* out, const Scenario& sc, const std::map<std::string, kxpeer::Mac>& addresses,
                std::vector<std::string>* failures) const;

  private:
    std::map<std::pair<kxpeer::Mac, std::string>, unsigned> took_;  // how often each text reached its receiver
    std::set<kxpeer::Mac> adapters_;
};

// Whether each station-connect's station connected (its own record; one that did not fails the run).
using ScenarioPeers = std::map<std::string, std::unique_ptr<kxpeer::RadioPeer>>;
void ReportStationConnects(std::FILE* out, const Scenario& sc, const ScenarioPeers& peers,
                           std::vector<std::string>* failures);

// The scenario's peers on the air, in the file's order: access points, IBSS stations and client stations
// (TDLS-capable ones when `tdls`), each with its address (also into `addresses` by name). What the peers take
// in goes to the observers given (an empty one is not set).
struct ScenarioPeerHooks {
    std::function<void(kxpeer::ApConfig&)> apConfig;                         // before an access point starts
    std::function<void(const kxpeer::Msdu&, bool echo)> distributionSystem;  // an access point's, with its echo
    std::function<void(const kxpeer::Msdu&)> stationReceived;  // a client station's (and a TDLS one's direct)
    std::function<void(const kxpeer::Msdu&)> ibssReceived;
    bool tdls = false;
    StationSends* stationSends = nullptr;  // the station sends' record (none: not kept)
};
void MakeScenarioPeers(kxsim::Medium& air, const Scenario& sc, const ScenarioPeerHooks& hooks, ScenarioPeers* peers,
                       std::map<std::string, kxpeer::Mac>* addresses);

// A peer whose address is an adapter's own: the scenario is refused, each such peer named with its file, line
// and key on stderr; true when refused (the run then runs none of its actions).
bool RefuseAdapterAddress(const Scenario& sc, const std::vector<kxpeer::Mac>& adapters);

// A peer by name; nullptr when the scenario has none of that name.
kxpeer::RadioPeer* FindScenarioPeer(const ScenarioPeers& peers, const std::string& name);
// A name of the run (a peer's, an adapter's) or a MAC address in hex; nullopt when it is neither.
std::optional<kxpeer::Mac> ResolveAddress(const std::map<std::string, kxpeer::Mac>& addresses, const std::string& s);

// A peer's action at its time, said on the timeline ("T s: what peer"). The actions every run takes alike are
// done here; false for one the runner does itself (ap-send, peer-send). `resolve` names a station by peer
// name, adapter name or MAC address.
bool PerformPeerAction(std::FILE* out, uint64_t start, kxpeer::RadioPeer* peer, const ScenarioAction& a,
                       const std::function<std::optional<kxpeer::Mac>(const std::string&)>& resolve);

// The operating system's profiles an action asks for: a connect's (its network, security, passphrase or WEP
// key, the BSS type from `bss`) and a SoftAP's (SSID, channel, security and passphrase).
OsConnectProfile ConnectProfileOf(const ScenarioAction& a);
OsSoftApProfile SoftApProfileOf(const ScenarioAction& a);

// What the operating system knows of its connection from the indications since `seen`: connected (and to
// which access point) after an association completion with success, no longer after a disassociation.
void FollowAssociation(const NativeWifiOs& os, uint64_t* seen, bool* connected, kxpeer::Mac* bssid);

// The name of a request of the native stack's connect ("OID_DOT11_CONNECT_REQUEST"; "a key OID" for the rest).
const char* OidName(NDIS_OID oid);
// What a native connect came to, as its line says it ("association completed ... with ..., connection
// completed ..., N EAPOL frames answered, keys set"); `why` (left as it is when nothing failed) says what failed.
std::string ConnectOutcomeText(const OsConnectOutcome& c, const std::string& security, std::string* why);

// Seconds as the report writes them ("1.000 s").
std::string FormatSeconds(double s);

// The disassociation the stack was told of last, when no successful association came after it: the link is
// down (none: it is up, or it never was).
std::optional<kxsim::StatusIndicationRecord> LinkLost(const NativeWifiOs& os);
// What a disconnect says when the link was down already: the disassociation the stack was told of, when (from
// the scenario's 0 s at `start`), its reason (into `reason`) and `why` it came; "...; no request sent".
std::string LinkAlreadyDownText(const kxsim::StatusIndicationRecord& lost, uint64_t start, const std::string& why,
                                uint32_t* reason);

// Whether the stack has no link to end: no association up, no connection completed with success since the last
// connection start, and none under way (nothing was ever asked, or the last connect failed).
bool LinkNotUp(const NativeWifiOs& os);
// What a disconnect says then: what never came (`never`: "no association completed") and, when an access point
// refused the adapter, `why`; "...; no request sent".
std::string LinkNotUpText(const char* never, const std::string& why);

// The same under NDIS 5.1: the media disconnect the stack was told of at `downAt`.
std::string MediaAlreadyDownText(uint64_t downAt, uint64_t start, const std::string& why);

// One direction of the test traffic as its receiving end saw it, with the theoretical figure beside the
// measured one (TheoreticalThroughputText) and why frames were not sent ("no connection").
void PrintTraffic(std::FILE* out, const char* direction, const TrafficFigures& t, const std::string& theory,
                  const char* notSentWhy);

// Each peer's events (printed as a count, into the outcome with each access point's sink).
void ReportPeers(std::FILE* out, const Scenario& sc, const ScenarioPeers& peers, ScenarioOutcome* result);

// The report's clock against the capture's: its 0 s (the adapter up) on the capture's clock.
void SayClock(std::FILE* out, uint64_t start);
// "ran N s of virtual time", with the kernel's timer expiries and hand-overs.
void PrintRunLength(std::FILE* out, uint64_t seconds);
// The run's summary: the operating-system steps that ran, how much of the test traffic arrived intact, and
// how many failures the lines above name.
void PrintSummary(std::FILE* out, const ScenarioOutcome& result, size_t failed);
// The run's last line: its wall time since `wallStart` and its result.
void PrintRunResult(std::FILE* out, std::chrono::steady_clock::time_point wallStart, int rc);

// The head of a line said when a step that waited is done ("  3.500 s: scan (asked at 2.000 s)"), so that the
// run's lines stay in time order whatever came while it waited.
std::string DoneHead(uint64_t start, const char* what, double askedAt);

// A usb-fault action: its line ("usb-fault no-answer on endpoint 0x02, 2 transfers"), and the fault put on
// the chip's pipe (nothing without a chip).
std::string UsbFaultText(const ScenarioAction& a, const std::shared_ptr<kxdev::ChipUsbDevice>& chip);
void InjectUsbFault(const std::shared_ptr<kxdev::ChipUsbDevice>& chip, const ScenarioAction& a);
// The recovery counts when the first usb-fault was put on an adapter's chip: what the driver did after it is
// counted from these (the emulated chip's resets, pipe resets and port cycles; the hangs the OS side was told
// of and the resets it then asked).
struct UsbRecoveryCounts {
    uint32_t chipResets = 0, pipeResets = 0, portCycles = 0, hangs = 0, osResets = 0;
};
UsbRecoveryCounts UsbRecoveryCountsOf(const Host& host);
// After the run: which transfers the usb-fault actions hit and what came of each (the emulated chip's records),
// and what followed to recover since `before`.
void ReportUsbFaultHits(std::FILE* out, const std::string& prefix, uint64_t start, const Host& host,
                        const UsbRecoveryCounts& before);

// A power action: its name ("power D3"), the OID_PNP_SET_POWER value, the line of its answer ("power D3:
// OID_PNP_SET_POWER answered 0x00000000 (success)") and the failure when it failed.
std::string PowerName(const ScenarioAction& a);
Bytes PowerStateValue(const ScenarioAction& a);
std::string PowerText(const ScenarioAction& a, NDIS_STATUS status, bool pending, bool completed);
// The power request's answer line (PowerText), at the time the answer came, `askedAt` seconds from `start` on.
void PrintPowerAnswer(std::FILE* out, uint64_t start, double askedAt, const std::string& prefix,
                      const ScenarioAction& a, NDIS_STATUS status, bool pending, bool completed);
std::string PowerFailure(const ScenarioAction& a, NDIS_STATUS status, bool completed);

// The halt of a run's adapter ("PREFIXhalt: device disabled", or "surprise removed"), then how its bulk-out
// transfers ended, NDIS's hang checks of its run and its operating system's account of the sends, read at the
// halt: a failure for each mismatch; each line behind `prefix` ("" alone, "a: " as one of several).
void HaltAndAccount(Host& host, const std::string& prefix, const std::function<SendAccount()>& accountAtHalt,
                    std::FILE* out, std::vector<std::string>* failures);

// An operating-system action whose time came while the stack still waited for the one before runs late, and
// says so ("  T s: PREFIXwhat (line N) asked for T' s runs now: ...").
void SayLate(std::FILE* out, uint64_t start, const OsEvent& e, const std::string& prefix = {});

// What the adapter's initialize left to say: its firmware (the image, whether it runs, the boot loader's and
// firmware's own reasons for refusing it) and, when initialize failed, the driver's errors; each line behind
// `prefix`.
void ReportInitialize(std::FILE* out, const Host& host, NDIS_STATUS init, const std::string& prefix = {});

// What one adapter's radio put on the air, as the air counted it: its name ("" as the one adapter of a run), its
// frames and of them retransmissions, and the channel its radio ended on.
struct AdapterOnAir {
    std::string name;
    uint64_t frames = 0;
    uint64_t retries = 0;
    unsigned channel = 0;
};
// The air's line, every count the air's (a capture holds the same frames, retransmissions with the retry flag):
// every frame sent on it, those of the adapters with the channel each ended on ("air: N frames sent, R of them
// retransmissions; M by the adapter, Q of them retransmissions (on channel 1 at the end)"; several: "by the
// adapters, ... (a: 30 on channel 1, b: 18 on channel 6 at the end)"), and the capture's file when there is one.
// What the air did not send for lack of room, when anything (beacons replaced by the next, frames dropped with a
// full queue, frames whose start was still to come at the run's end): "air overflow: ...".
void PrintAirOverflow(std::FILE* out, const kxsim::Medium::Stats& air);
void PrintAir(std::FILE* out, const kxsim::Medium::Sent& onAir, const std::vector<AdapterOnAir>& adapters,
              const std::string& pcap);

// The run's failures, one "failed: WHAT" line each (the summary counts them).
void PrintFailures(std::FILE* out, const std::vector<std::string>& failures);

// A scan's report, behind `head` (DoneHead's): the scan request's answer, its confirmation (native Wi-Fi) or
// the list read after it (NDIS 5.1), the list's answer, then a table of the networks listed; the networks
// ("SSID@channel") into `o`, with the request's status and whether the scan was confirmed.
void ReportNativeScan(std::FILE* out, const std::string& head, const OsScanOutcome& s, OsActionOutcome* o);
void ReportN51Scan(std::FILE* out, const std::string& head, const Ndis51Os::ScanOutcome& s, OsActionOutcome* o);

// What became of a direction's test traffic that did not arrive whole ("traffic OS -> air: of 20 frames 2 lost,
// 1 arrived damaged"); empty when every frame arrived intact.
std::string TrafficFailure(const char* direction, const TrafficFigures& t);

// What failed of a scan whose report `o` holds ("scan (line N): OID_DOT11_SCAN_REQUEST answered ..."); empty
// when it went through.
std::string ScanFailure(const ScenarioAction& a, const OsActionOutcome& o, bool ndis51);

// Why an adapter cannot find a network of the scenario's by itself (empty: nothing it can say): an access point
// of that SSID beacons on 5 GHz and the adapter's registry lacks ChannelMode = 1 (its scans stay on 2.4 GHz).
std::string FiveGhzHint(const Scenario& sc, const RegistryFile& registry, const std::string& ssid);
// Whether the adapter heard each access point of the file named `ssid` (heard: the beacons and probe responses
// its radio heard from a BSSID): "name (bssid) was heard by the adapter (N beacons and probe responses)" or
// "... was never heard by the adapter", joined by "; "; empty when the file has no such access point.
std::string HeardHint(const Scenario& sc, const ScenarioPeers& peers,
                      const std::function<uint64_t(const kxpeer::Mac&)>& heard, const std::string& ssid);

// What an access point of the SSID last did to end the attempt of the adapter at `adapter`, as the access
// point logged it: a deauthentication ("the access point home deauthenticated the adapter: reason 15 (4-way
// handshake timeout)") or a refused authentication (its algorithm and the status it answered); empty: neither.
std::string ApRefusalOf(const Scenario& sc, const ScenarioPeers& peers, const kxpeer::Mac& adapter,
                        const std::string& ssid);

// The unloaded driver's trace and halt report: its allocations and frees, the pool blocks left and each
// leaked tag; the figures into the outcome. True when nothing was left behind.
bool ReportHalt(std::FILE* out, const HaltReport& report, ScenarioOutcome* result);

// An NDIS 5.1 operating system's steps (ostrel), as the one adapter of a run or one of several: its legacy
// requests, said at their times with the adapter's `name` ("" alone, "a: " as one of several) after the time.
struct N51Steps {
    Host& host;
    Ndis51Os& os;
    std::FILE* out;
    const Scenario& sc;
    const ScenarioPeers& peers;
    uint64_t start = 0;  // the scenario's 0 s
    uint64_t end = 0;    // the run's end: a connect waits no longer
    kxpeer::Mac adapter{};
    std::string name;
};

// What an NDIS 5.1 connect came to: its record as it ended (confirmed when it connected, with its keys) and
// what failed (empty: nothing).
using N51ConnectDone = std::function<void(const OsActionOutcome& o, const std::string& why)>;
// The legacy connect: an open, WEP, WPA-PSK or WPA2-PSK network (the last two with the operating system's
// supplicant answering the handshakes and setting the keys with OID_802_11_ADD_KEY), or an IBSS. A connect
// still under way is given up first. The request is said at its time; the connect then goes on beside the
// run (the caller runs virtual time and looks at its ConnectNextLook times) and what it came to is said
// when it came, and handed to `done`. False when it ended at once (a request refused, a network it cannot
// ask for): `o` and `why` hold what it came to, and `done` is not called.
bool PerformN51Connect(const N51Steps& side, const ScenarioAction& a, OsActionOutcome* o, std::string* why,
                       N51ConnectDone done);
// The maker's utility starts the adapter's own SoftAP (the registry asked for it when the adapter started):
// each request with its answer, then the media connect and where the radio beacons.
void PerformN51StartAp(const N51Steps& side, const ScenarioAction& a, OsActionOutcome* o, std::string* why);

// The power request NDIS 5.1 makes of the miniport, and its answer (ostrel offers no power management: a
// "not recognized" answer changes nothing and fails nothing).
void PerformN51Power(const N51Steps& side, const ScenarioAction& a, OsActionOutcome* o);

}  // namespace kxhost
