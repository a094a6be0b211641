// libFuzzer target: beacons while associated, through the receive path to the sync machine's idle beacon
// action on a station connected to kAp (mlme_fuzz_world.h): what it does with a channel switch announcement,
// ERP and slot, HT protection and width, EDCA parameters, the TIM and the VHT operating mode. The first input
// byte chooses: bit 0 the frame's addresses kept as they are (else Address 2 and 3 are kAp's, the beacon of
// the connected network), bit 1 802.11h in force, bit 2 power save (with group frames at DTIM), bit 3 a WMM
// link, bit 4 a port that wants 40 MHz, bit 5 VHT, bits 6-7 how often the beacon is heard (1 to 4, its TSF moved on
// each time). The rest is the frame, held in a block of exactly its length; the MLME queue runs to
// completion after each.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/mlme_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::Connected)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    pPort->bIEEE80211H = (sel >> 1) & 1;
    if (sel & 0x04) {
        pAd->StaCfg.Psm = PWR_SAVE;
        pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
    }
    if (sel & 0x08) pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
    if (sel & 0x10) pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_40;
    if (sel & 0x20) {
        pPort->CommonCfg.PhyMode = PHY_11VHT;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE;
    }
    kxfuzz::ExactCopy frame(data + 1, size - 1);
    UCHAR* f = frame.bytes.get();
    if ((sel & 0x01) == 0 && frame.length >= 22) {
        std::memcpy(f + 10, kxfuzz::kAp, 6);
        std::memcpy(f + 16, kxfuzz::kAp, 6);
    }
    for (int i = 0; i <= (sel >> 6); ++i) {
        w.Receive(f, frame.length, kxfuzz::kApWcid, false, false);
        w.Pump();
        if (frame.length >= 32) f[24] = static_cast<UCHAR>(f[24] + 1);  // the next one's TSF moved on
    }
    w.Finish();
    return 0;
}
