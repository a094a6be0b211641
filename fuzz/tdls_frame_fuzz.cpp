// libFuzzer target: TDLS setup request, response, confirm and teardown frames through their checks, and
// the handshake checks on what the checks kept. Input: a state byte (bit 0 HT PHY mode, bit 1 RSNA-PSK
// with CCMP, bit 2 TKIP instead), then the frame from its 802.11 header.
#include "driver/linkext/tdls.h"
#include "fuzz/sanity_fuzz_world.h"
#include "platform/ndis/dot11_attrs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(data[0] & 0x01);
    PORT* pPort = w.port.get();
    ADAPTER* pAd = w.ad.get();
    if (data[0] & 0x02) {
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = (data[0] & 0x04) ? DOT11_CIPHER_ALGO_TKIP : DOT11_CIPHER_ALGO_CCMP;
    }
    static const UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
    static const UCHAR kBssid[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(pPort->CurrentAddress, kOwn, 6);
    std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
    const kxfuzz::ExactCopy frame(data + 1, size - 1);
    TDLS_FRAME_INFO f;
    TdlsLinkEntry link{};
    UCHAR tpk[32], name[16];
    if (PeerTdlsSetupReqSanity(pAd, pPort, frame.bytes.get(), frame.length, &f)) {
        if (f.SupRateLen > 12 || f.ExtRateLen > 12 || f.RsnIeLen > TDLS_MAX_RSN_IE_LEN) __builtin_trap();
        TdlsTPKMsg1Process(pAd, pPort, &link, f.RsnIe, f.RsnIeLen, f.FTIe, f.FTLen, f.TIIe, f.TILen);
    }
    if (PeerTdlsSetupRspSanity(pAd, pPort, frame.bytes.get(), frame.length, &f))
        TdlsTPKMsg2Process(pAd, pPort, &link, f.RsnIe, f.RsnIeLen, f.FTIe, f.FTLen, f.TIIe, f.TILen, tpk, name);
    if (PeerTdlsSetupConfSanity(pAd, pPort, frame.bytes.get(), frame.length, &f))
        TdlsTPKMsg3Process(pAd, pPort, &link, f.RsnIe, f.RsnIeLen, f.FTIe, f.FTLen, f.TIIe, f.TILen);
    else if (f.StatusCode != TDLS_STATUS_DECLINED && frame.length < 37)
        __builtin_trap();  // a confirm too short for its status keeps the preset 37
    PeerTdlsTearDownSanity(pAd, pPort, frame.bytes.get(), frame.length, &f);
    return 0;
}
