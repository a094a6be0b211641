// libFuzzer target: the Wi-Fi Direct frames and records of the action machine, service discovery and the
// utility's configuration on a fresh adapter (mlme_fuzz_world.h, an idle station whose joined access point
// stands for the peer group owner). The first input byte chooses: bit 0 a group owner in operation (else a
// client), bits 1-2 the path, bits 3-4 the vendor subtype. The rest, in a block of exactly its length, is
// (0) a public action frame through the action machine (GAS Initial and Comeback frames), (1) a Wi-Fi
// Direct vendor action frame to machine 17 from the peer's WCID, (2) the utility's configuration record
// (zero-padded to its 1,232 bytes), (3) a frame through the four GAS checks directly. Lengths the port keeps
// must stay within their fields; the queue runs to completion.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/p2p/p2p_table.h"
#include "fuzz/mlme_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::Station)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    P2pInitConfig(pAd);
    P2P_CFG& c = pPort->P2PCfg;
    c.P2PConnectState = (sel & 1) ? P2P_I_AM_GO_OP : P2P_I_AM_CLIENT_OP;
    PMAC_TAB_ENTRY go = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    const UCHAR wcid = go != nullptr ? go->wcid : 0;
    const kxfuzz::ExactCopy in(data + 1, size - 1);
    const UCHAR* b = in.bytes.get();
    const ULONG n = static_cast<ULONG>(in.length);
    switch ((sel >> 1) & 3) {
        case 0:
            w.Deliver(ACTION_STATE_MACHINE, MT2_PEER_PUBLIC_CATE, b, n, wcid);
            break;
        case 1:
            w.Deliver(MLME_MACHINE_P2P_ACTION, (sel >> 3) & 3, b, n, wcid);
            break;
        case 2: {
            P2P_CONFIG_RECORD r;
            std::memset(&r, 0, sizeof(r));
            std::memcpy(&r, b, n < sizeof(r) ? n : sizeof(r));
            P2pSetConfigFromOid(pAd, pPort, sizeof(r), &r);
            if (c.DeviceNameLen > sizeof(c.DeviceName) || c.SsidLength > sizeof(c.SSID)) __builtin_trap();
            if (c.PinCodeLen > 4) __builtin_trap();
            break;
        }
        default: {
            UCHAR id = 0;
            P2PParseServiceDiscoReq(pAd, b, n, &id);
            P2P_CLIENT_ENTRY e{};
            P2PParseServiceDiscoRsp(pAd, pPort, &e, 3, b, n, 1);
            if (e.P2pClientState != 0 && e.ConfigTimeOut == 0) __builtin_trap();  // a comeback waits at least 1
            P2PParseComebackReq(pAd, b, n);
            ULONG state = 0;
            P2PParseComebackRsp(pAd, &state, b, n);
            break;
        }
    }
    w.Pump();
    w.Finish();
    return 0;
}
