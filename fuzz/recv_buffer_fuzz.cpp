// libFuzzer target: a bulk-in buffer of received frames through the whole receive path of the shared core
// (unit walk, checks, reassembly, the MLME queue) and on through the MLME's machines: the queue is run to
// completion after each input (sync, association, authentication, the action and block-ack machines, the
// supplicant, SA Query, the access point's machines) on a fresh adapter (mlme_fuzz_world.h). The input's
// first four bytes choose the state: bits 3-4 of the fourth byte the world (0 an idle station, 1 and 3 a
// station connected on a CCMP link with its keys, 2 a SoftAP with one associated station); on an idle station
// the bits of the first two bytes choose monitor mode, cipher, connection and packet filter; on every world
// they choose the duplicate check, safe mode, PMF, the port's security state, the driver's handshake, the
// WPS state, the EAPOL queueing and the command sequence, and the fourth byte's low bits the cipher of the
// key slots. The rest is the buffer, held in a block of exactly its length so that any read past it is
// caught. The fourth byte's top bit makes the station port a group owner.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/datapath/rx_cfg.h"
#include "fuzz/mlme_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t a = data[0], b = data[1];
    const kxfuzz::WorldState state = kxfuzz::StateOf(static_cast<uint8_t>(data[3] >> 3));
    kxfuzz::MlmeWorld w;
    if (!w.Start(state)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    if (state == kxfuzz::WorldState::Station) {
        pAd->StaCfg.BssType = (a & 0x01) ? 3 : 1;
        static const ULONG kCiphers[4] = {DOT11_CIPHER_ALGO_NONE, DOT11_CIPHER_ALGO_TKIP, DOT11_CIPHER_ALGO_CCMP,
                                          DOT11_CIPHER_ALGO_WEP};
        pPort->PortCfg.WepStatus = kCiphers[(a >> 1) & 3];
        std::memcpy(pPort->PortCfg.Bssid, kxfuzz::kAp, 6);
        if (b & 1) pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        pPort->PortCfg.PacketFilter = (b & 0x10) ? 0x20 : 0x0B;
        for (auto& k : pPort->SharedKey) k.CipherAlg = data[3] & 7;
    }
    pPort->RxCheckDupFrame = (a >> 3) & 1;
    pPort->bSafeModeEnabled = (a >> 4) & 1;
    if (a & 0x20) {
        pAd->PmfCfg.RSNCapability = 0x80;
        pPort->PortCfg.ApRsnCapability = 0x80;
    }
    if (state != kxfuzz::WorldState::Connected) pAd->StaCfg.PortSecured = (a & 0x40) ? 1 : 2;
    pAd->StaCfg.WpaState = (a >> 7) & 1;  // the driver's own supplicant takes EAPOL frames
    pPort->WscControl.WscState = (b >> 1) & 7;
    pPort->ExcludeUnencrypted = (b >> 5) & 1;
    pAd->pRxCfg->bQueueEAPOL = (b >> 6) & 1;
    pPort->bQueueEapIdentity = (b >> 7) & 1;
    pAd->pHifCfg->PktCmdSequence = data[2];
    // The fourth byte's top bit: the station port runs as a Wi-Fi Direct group owner on the station receive
    // path (its clients' power save, PS-Polls and U-APSD triggers).
    if ((data[3] & 0x80) != 0 && state != kxfuzz::WorldState::AccessPoint) {
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        pPort->P2PCfg.bApModeActive = 1;
        pAd->UAPSD.UapsdEnable[0] = pAd->UAPSD.UapsdEnable[1] = 1;
    }

    kxfuzz::ExactCopy buffer(data + 4, size - 4);
    w.ReceiveBuffer(buffer.bytes.get(), buffer.length);
    w.Finish();
    return 0;
}
