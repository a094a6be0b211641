// libFuzzer target: a bulk-in buffer as the driver's own SoftAP receives it (ApDataRxPacket): the unit walk,
// the class-2/3 checks and their answers, power-save and PS-Poll handling, EAPOL to the authenticator, the
// plaintext rules, fragment reassembly, forwarding between stations and the indications, then the MLME's
// machines on whatever the buffer queued (authentication, association, the authenticator). The first two
// bytes choose the access point's state: its cipher (open, WEP, TKIP, CCMP), whether the associated station
// has its pairwise key, its power-save state and handshake mark, a second station (associated or only
// authenticated), station isolation, the duplicate check and the TKIP countermeasures; the rest is the
// buffer, held in a block of exactly its length so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/softap/mac_table.h"
#include "fuzz/mlme_fuzz_world.h"

namespace {
const UCHAR kSecondSta[6] = {0x02, 0x00, 0x00, 0x00, 0x51, 0x02};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t a = data[0], b = data[1];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::AccessPoint)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    pPort->SoftAP.bSoftApReady = 1;
    static const ULONG kCiphers[4] = {DOT11_CIPHER_ALGO_NONE, DOT11_CIPHER_ALGO_WEP40, DOT11_CIPHER_ALGO_TKIP,
                                      DOT11_CIPHER_ALGO_CCMP};
    pPort->PortCfg.WepStatus = kCiphers[a & 3];
    pPort->PortCfg.AuthMode = (a & 3) >= 2 ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_80211_OPEN;
    PMAC_TAB_ENTRY sta = MacTableLookup(pAd, pPort, kxfuzz::kSta);
    if (sta == nullptr) __builtin_trap();
    sta->AuthMode = pPort->PortCfg.AuthMode;
    sta->WepStatus = pPort->PortCfg.WepStatus;
    if (a & 0x04) {
        sta->PairwiseKey.CipherAlg = (a & 3) == 2 ? CIPHER_TKIP : CIPHER_AES;
        sta->PairwiseKey.KeyLen = 16;
    }
    sta->Psm = (a & 0x08) ? PWR_SAVE : PWR_ACTIVE;
    sta->HandshakePending = (a >> 4) & 1;
    if (a & 0x20) {
        PMAC_TAB_ENTRY two = MacTableInsertEntry(pAd, pPort, kSecondSta, TRUE);
        if (two != nullptr) {
            two->ValidAsCLI = 1;
            two->Sst = (a & 0x40) ? SST_ASSOC : SST_AUTH;
        }
    }
    pPort->SoftAP.ApCfg.bIsolateInterStaTraffic = (a >> 7) & 1;
    pPort->RxCheckDupFrame = b & 1;
    pPort->SoftAP.ApCfg.CountermeasureActive = (b >> 1) & 1;
    pPort->CommonCfg.PhyMode = (b & 0x04) ? PHY_11N : PHY_11BGN_MIXED;
    pPort->CommonCfg.BACapability = (b & 0x08) ? (1u << 16) : 0;

    kxfuzz::ExactCopy buffer(data + 2, size - 2);
    w.ReceiveBuffer(buffer.bytes.get(), buffer.length, true);
    w.Finish();
    return 0;
}
