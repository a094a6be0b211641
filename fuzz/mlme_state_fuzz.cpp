// libFuzzer target: frames a station hears while its machines wait for them in a state the other targets'
// worlds never are in, on a fresh adapter (mlme_fuzz_world.h). The first input byte chooses the state the
// frames meet, set by the driver's own requests where it has them:
//   bits 0-1: 0 a station scanning (an active scan for any network queued to the sync machine: beacons,
//             probe responses and probe requests meet it listening on a channel), 1 a station joining kAp
//             (the candidate table holds kAp's network and a join request for it was queued: the sync machine
//             waits for its beacon), 2 a member of an IBSS (ad hoc on and connected: beacons of our own and
//             of other IBSSs, probe requests it answers), 3 a station connected to kAp with direct links on
//             (TDLS frames, in data frames from the access point or the peer, reach the TDLS machine),
//   bit 2: each frame is also handed to the machine the MLME's classification names, beside its way
//          through the receive path (a frame the receive path drops for its protection still meets the
//          machine),
//   bit 3: the frame was decrypted by the chip (descriptor),
//   bit 4: the connected link is RSNA-PSK with CCMP (its keys; TDLS then runs its key handshake) instead of
//          open,
//   bit 5: a group-addressed reception,
//   bit 6: the frames' addresses rewritten to the state's peer (receiver ours, transmitter and BSSID kAp's),
//   bit 7: the ad hoc port keeps its 802.11g-only rate mode (else mixed).
// The rest is up to four frames, each after a length byte (the last takes what is left), each received and
// handled in turn, its block exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/mlme/sync.h"
#include "driver/sta/sanity.h"
#include "fuzz/mlme_fuzz_world.h"

namespace {

enum class Waiting : uint8_t { Scan = 0, Join = 1, Ibss = 2, DirectLink = 3 };

void Settle(kxfuzz::MlmeWorld& w) { w.RunQueue(); }

void StartScan(kxfuzz::MlmeWorld& w) {
    MLME_SCAN_REQ_STRUCT r{};
    r.BssType = 3;
    r.ScanType = SCAN_ACTIVE;
    r.NumOfSsids = 1;  // the wildcard
    MlmeEnqueue(w.pAd, w.pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(r), &r);
    Settle(w);
}

void StartJoin(kxfuzz::MlmeWorld& w) {
    BSS_TABLE& t = w.pPort->MlmeAux.SsidBssTab;
    t.BssNr = 1;
    BSS_ENTRY& e = t.BssEntry[0];
    std::memcpy(e.Bssid, kxfuzz::kAp, 6);
    e.SsidLen = sizeof(kxfuzz::kSsid) - 1;
    std::memcpy(e.Ssid, kxfuzz::kSsid, e.SsidLen);
    e.Channel = e.CentralChannel = 6;
    e.BssType = 1;
    const ULONG idx = 0;
    MlmeEnqueue(w.pAd, w.pPort, MLME_MACHINE_SYNC, KX2_MLME_JOIN_REQ, sizeof(idx), &idx);
    Settle(w);
}

void JoinIbss(kxfuzz::MlmeWorld& w, bool gOnly) {
    PPORT pPort = w.pPort;
    w.pAd->StaCfg.BssType = 0;
    w.pAd->StaCfg.AdhocMode = gOnly ? ADHOC_11G_ONLY : 0;
    pPort->OpStatusFlags = fOP_STATUS_ADHOC_ON | fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(pPort->PortCfg.Bssid, kxfuzz::kAp, 6);
    std::memcpy(pPort->MlmeAux.Bssid, kxfuzz::kAp, 6);
    std::memcpy(pPort->MlmeAux.Ssid, kxfuzz::kSsid, sizeof(kxfuzz::kSsid) - 1);
    pPort->MlmeAux.SsidLen = sizeof(kxfuzz::kSsid) - 1;
    pPort->MlmeAux.BssType = BSS_TYPE_INDEPENDENT;
    pPort->CommonCfg.BeaconPeriod = 100;
}

void AllowDirectLinks(kxfuzz::MlmeWorld& w, bool rsna) {
    PPORT pPort = w.pPort;
    pPort->DLSCapable = 1;
    pPort->DirectMode = 1;
    if (!rsna) {
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        for (CIPHER_KEY& k : pPort->SharedKey) k = CIPHER_KEY{};
        if (PMAC_TAB_ENTRY ap = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP)) {
            ap->AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
            ap->WepStatus = DOT11_CIPHER_ALGO_NONE;
            ap->PairwiseKey = CIPHER_KEY{};
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t sel = data[0];
    const auto waiting = static_cast<Waiting>(sel & 3);
    const bool connected = waiting == Waiting::DirectLink;
    kxfuzz::MlmeWorld w;
    if (!w.Start(connected ? kxfuzz::WorldState::Connected : kxfuzz::WorldState::Station)) __builtin_trap();
    switch (waiting) {
        case Waiting::Scan:
            StartScan(w);
            break;
        case Waiting::Join:
            StartJoin(w);
            break;
        case Waiting::Ibss:
            JoinIbss(w, (sel & 0x80) != 0);
            break;
        case Waiting::DirectLink:
            AllowDirectLinks(w, (sel & 0x10) != 0);
            break;
    }
    PMAC_TAB_ENTRY entry = MacTableLookup(w.pAd, w.pPort, kxfuzz::kAp);
    const UCHAR wcid = entry != nullptr ? entry->wcid : 0xFF;

    kxfuzz::ForEachFrame(data, size, 1, [&](UCHAR* f, size_t len) {
        if ((sel & 0x40) != 0) kxfuzz::Readdress(f, len, w.pPort->CurrentAddress, kxfuzz::kAp, kxfuzz::kAp);
        w.Receive(f, len, wcid, (sel & 0x20) == 0, (sel & 0x08) != 0);
        ULONG machine = 0, msgType = 0;
        if ((sel & 0x04) != 0 && len >= 24 &&
            MlmeMsgTypeSubst(w.pAd, w.pPort, f, static_cast<ULONG>(len), &machine, &msgType)) {
            w.Deliver(machine, msgType, f, len, wcid);
        }
        Settle(w);
    });
    w.Finish();
    return 0;
}
