// libFuzzer target: the classification of a frame an access-point port received (ApMsgTypeSubst) on the
// driver's own SoftAP (mlme_fuzz_world.h). The first input byte chooses the port's state: bit 0 an HT PHY
// mode, bit 1 a scan in progress, bit 2 a Wi-Fi Direct group state. The rest is the frame, held in a block of
// exactly its length. The target traps when the frame is given a machine the access point does not queue
// to, or a message outside that machine's range.
#include <cstddef>
#include <cstdint>

#include "driver/frame/adapter_flags.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/ap.h"
#include "fuzz/mlme_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::AccessPoint)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    pPort->SoftAP.ApCfg.PhyMode = (sel & 1) ? PHY_11BGN_MIXED : PHY_11BG_MIXED;
    if (sel & 2) KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    if (sel & 4) pPort->P2PCfg.P2PConnectState = 30;
    kxfuzz::ExactCopy frame(data + 1, size - 1);
    ULONG machine = 0xFFFF, msg = 0xFFFF;
    if (ApMsgTypeSubst(pAd, pPort, frame.bytes.get(), frame.length, &machine, &msg)) {
        switch (machine) {
            case 4:  // the station's sync machine: beacon 3, probe response 4
                if (msg != 3 && msg != 4) __builtin_trap();
                break;
            case 8:  // action frames by category
                if (msg > 21) __builtin_trap();
                break;
            case 9:  // WPS: the EAP mapping's own message numbers
                break;
            case 10:
                if (msg < 1 || msg > 3) __builtin_trap();
                break;
            case 12:
                if (msg < 1 || msg > 2) __builtin_trap();
                break;
            case 13:
                if (msg > 2) __builtin_trap();
                break;
            case 15:
                if (msg > 4) __builtin_trap();
                break;
            case 17:
                if (msg > 3) __builtin_trap();
                break;
            default:
                __builtin_trap();
        }
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    w.Finish();
    return 0;
}
