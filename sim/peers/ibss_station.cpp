// The simulated IBSS station.
#include "sim/peers/ibss_station.h"

#include "platform/kernel/sim_kernel.h"
#include "sim/peers/link_protection.h"
#include "sim/peers/peer_crypto.h"

namespace kxpeer {

// Keeps one ad hoc member alive on the simulated air. A timer that rearms itself sends the
// beacons, while OnFrame answers probe requests and stores incoming open data frames. Beacons and
// probe responses share Body(), so both describe the network from the same configuration. The
// beacon cycle starts on construction and ends with SwitchOff or destruction; a zero beaconTimer_
// means no beacon is pending, which SwitchOn checks so that two cycles never run side by side.
IbssStation::IbssStation(kxsim::Medium& air, const IbssConfig& config)
    : RadioPeer(air, config.name, config.address, config.channel), config_(config) {
    ScheduleBeacon();
}

IbssStation::~IbssStation() { Cancel(beaconTimer_); }

Bytes IbssStation::Body() const {
    Bytes b;
    // Now() counts tenths of a microsecond and the TSF whole ones. Without a running kernel the
    // timestamp is 0, so a beacon can still be built.
    const uint64_t tsf = kxsim::KernelRunning() ? kxsim::Now() / 10 : 0;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(tsf >> (8 * i)));
    PutLe16(b, config_.beaconIntervalTu);
    PutLe16(b, static_cast<uint16_t>(kCapIbss | kCapShortPreamble | (config_.privacy ? kCapPrivacy : 0)));
    PutElement(b, kEidSsid, FromString(config_.ssid));
    // DefaultRates() must hold at least 8 entries, as both halves are cut at the eighth.
    const auto& rates = DefaultRates();
    PutElement(b, kEidRates, Bytes(rates.begin(), rates.begin() + 8));
    PutElement(b, kEidDsParameter, {static_cast<uint8_t>(Channel())});
    Bytes ibss;
    PutLe16(ibss, config_.atimWindowTu);
    PutElement(b, kEidIbssParameter, ibss);
    PutElement(b, kEidErp, {0x00});
    PutElement(b, kEidExtRates, Bytes(rates.begin() + 8, rates.end()));
    if (config_.ht) {
        PutElement(b, kEidHtCapabilities, HtCapabilitiesBody());
        PutElement(b, kEidHtOperation, HtOperationBody(static_cast<uint8_t>(Channel())));
    }
    return b;
}

Bytes IbssStation::BeaconFrame() const {
    Bytes f = Header(kBeacon, 0, kBroadcastMac, Address(), config_.bssid);
    Put(f, Body());
    return f;
}

void IbssStation::ScheduleBeacon() {
    beaconTimer_ = After(NextPeriodicDelay(Tu(config_.beaconIntervalTu), &beaconJitter_), [this] {
        // This timer has fired, so its id is dropped before ScheduleBeacon stores the next one.
        beaconTimer_ = 0;
        if (Send(BeaconFrame(), 2)) ++beacons_;
        ScheduleBeacon();
    });
}

void IbssStation::SwitchOff() {
    RadioPeer::SwitchOff();
    Cancel(beaconTimer_);
    beaconJitter_ = 0;  // the beacons start anew when the radio is back
}

void IbssStation::SwitchOn() {
    RadioPeer::SwitchOn();
    if (beaconTimer_ == 0) ScheduleBeacon();
}

void IbssStation::SendData(const Mac& da, const Bytes& payload) {
    Bytes f = Header(kData, 0, da, Address(), config_.bssid);
    Put(f, payload);
    Send(f, 108);
}

void IbssStation::OnFrame(const kxsim::AirFrame& air) {
    const Bytes& f = air.bytes;
    if (f.size() < 24) return;
    const uint8_t kind = KindOf(f.data());
    if (kind == kProbeRequest) {
        auto e = ParseElements(f.data() + 24, f.size() - 24);
        const Bytes* ssid = e ? e->Find(kEidSsid) : nullptr;
        // An empty SSID is the wildcard and matches; malformed elements or a missing SSID get no
        // answer.
        if (ssid == nullptr || (!ssid->empty() && *ssid != FromString(config_.ssid))) return;
        Bytes r = Header(kProbeResponse, 0, MacAt(&f[10]), Address(), config_.bssid);
        Put(r, Body());
        Send(r, 2);
        return;
    }
    if (!IsData(f.data()) || (f[1] & (kToDs | kFromDs)) != 0 || MacAt(&f[16]) != config_.bssid) return;
    const Mac a1 = MacAt(&f[4]);
    if (a1 != Address() && !IsGroupAddress(a1)) return;
    // Null frames carry no payload, and protected ones are dropped because this station holds no
    // keys.
    if (kind == kNullData || kind == kQosNull || (f[1] & kProtectedFrame)) return;
    const size_t hl = MacHeaderLength(f.data(), f.size());
    if (hl == 0 || f.size() < hl) return;
    Msdu m;
    DataAddresses(f.data(), &m.da, &m.sa);
    m.priority = DataPriority(f.data(), f.size());
    m.payload.assign(f.begin() + static_cast<long>(hl), f.end());
    received_.push_back(m);
    // The reference points into received_, so it holds only until the next MSDU is stored.
    if (receiveObserver_) receiveObserver_(received_.back());
}

}  // namespace kxpeer
