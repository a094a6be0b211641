// libFuzzer target: the access point's checks of received management frames and the handlers that reach
// them, on the driver's own SoftAP with kSta associated (mlme_fuzz_world.h). The first input byte chooses
// the frame's kind (bits 0-2: association request, reassociation request, authentication, disassociation or
// deauthentication, probe request, beacon of another network, probe response, any frame through the receive
// path), bit 3 an RSN (CCMP, PSK) access point instead of an open one, bit 4 the frame's Address 1 and 3
// rewritten to the access point's (Address 2 kSta's), bit 5 the port a Wi-Fi Direct group owner taking
// U-APSD stations (association requests then reach the group owner's step with their P2P, WSC and WMM
// elements). The rest is the frame, held in a block of exactly its
// length. The checks whose handlers are not built yet are called as those handlers will call them, and the
// target traps on an output past its bounds; probe requests, beacons and probe responses go through the
// access point's sync machine, and every frame also through the receive path, with the MLME queue run to
// completion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/p2p/p2p_cfg.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_sanity.h"
#include "fuzz/mlme_fuzz_world.h"

namespace {

void CheckAssoc(PADAPTER pAd, const kxfuzz::ExactCopy& f, bool reassoc) {
    auto out = std::make_unique<AP_ASSOC_REQ_FIELDS>();
    const BOOLEAN ok = reassoc ? ApSanityPeerReassocReqSanity(pAd, 0, f.bytes.get(), f.length, out.get())
                               : ApSanityPeerAssocReqSanity(pAd, 0, f.bytes.get(), f.length, out.get());
    if (!ok) return;
    if (out->SsidLen > MAX_LEN_OF_SSID || out->RatesLen > MAX_LEN_OF_SUPPORTED_RATES ||
        out->RSNIE_Len > AP_SEC_IE_MAX_LEN || out->WscIeLen > AP_WSC_IE_BUF_LEN || out->P2pIeLen > AP_P2P_IE_BUF_LEN ||
        out->HtCapLen > AP_HT_CAP_LEN || out->VhtCapLen > AP_VHT_CAP_LEN) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::AccessPoint)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    if (sel & 0x08) {
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    }
    if (sel & 0x20) {
        pPort->SoftAP.bAPStart = FALSE;
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        pPort->P2PCfg.bGroupOwner = 1;
        pPort->P2PCfg.P2PConnectState = P2P_I_AM_GO_OP;
        pPort->CommonCfg.bAPSDCapable = TRUE;
        pAd->UAPSD.UapsdEnable[0] = pAd->UAPSD.UapsdEnable[1] = 1;
    }
    kxfuzz::ExactCopy frame(data + 1, size - 1);
    UCHAR* f = frame.bytes.get();
    if ((sel & 0x10) != 0 && frame.length >= 22) {
        std::memcpy(f + 4, pPort->CurrentAddress, 6);
        std::memcpy(f + 10, kxfuzz::kSta, 6);
        std::memcpy(f + 16, pPort->CurrentAddress, 6);
    }
    UCHAR addr2[MAC_ADDR_LEN];
    switch (sel & 7) {
        case 0:
        case 1:
            CheckAssoc(pAd, frame, (sel & 7) == 1);
            break;
        case 2: {
            USHORT alg = 0, seq = 0, status = 0;
            UCHAR challenge[128];
            (void)ApSanityPeerAuthSanity(pAd, f, frame.length, addr2, &alg, &seq, &status, challenge);
            break;
        }
        case 3: {
            USHORT reason = 0;
            (void)ApSanityPeerDisassocSanity(pAd, f, frame.length, addr2, &reason);
            break;
        }
        case 4: {
            UCHAR ssid[MAX_LEN_OF_SSID];
            UCHAR ssidLen = 0;
            if (ApSanityPeerProbeReqSanity(pAd, f, frame.length, addr2, ssid, &ssidLen) && ssidLen > MAX_LEN_OF_SSID)
                __builtin_trap();
            w.Deliver(MLME_MACHINE_AP_SYNC, APKX2_PEER_PROBE_REQ, f, frame.length);
            break;
        }
        case 5:
        case 6: {
            auto out = std::make_unique<AP_PEER_BEACON_FIELDS>();
            if (ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, f, frame.length, out.get()) &&
                (out->SsidLen > MAX_LEN_OF_SSID || out->RatesLen > MAX_LEN_OF_SUPPORTED_RATES)) {
                __builtin_trap();
            }
            w.Deliver(MLME_MACHINE_AP_SYNC, (sel & 7) == 5 ? APKX2_PEER_BEACON : APKX2_PEER_PROBE_RSP, f, frame.length);
            break;
        }
        default:
            break;
    }
    w.Pump();
    w.Receive(f, frame.length, 2, true, false);
    w.Finish();
    return 0;
}
