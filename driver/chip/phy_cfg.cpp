// Rate helpers beside the PHY configuration word: the primary channel's position in a wide channel and the
// baseband bandwidth hook.
#include "driver/chip/phy_cfg.h"

#include "platform/trace/trace.h"

void GetPrimaryChannelLocation(PADAPTER pAd, UCHAR PrimaryChannel, UCHAR Bandwidth, UCHAR CentralChannel,
                               PUCHAR pLocation) {
    (void)pAd;
    if (pLocation == nullptr) return;
    const int d = static_cast<int>(CentralChannel) - static_cast<int>(PrimaryChannel);
    if (Bandwidth == 1) {
        if (d == 2) *pLocation = 1;
        if (d == -2) *pLocation = 3;
    } else if (Bandwidth == 2) {
        if (d == -6) *pLocation = 3;
        if (d == -2) *pLocation = 2;
        if (d == 2) *pLocation = 1;
        if (d == 6) *pLocation = 0;
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s, LINE_%d, ERROR!! invalid BW(=%d)\n", __func__, __LINE__,
                 Bandwidth);
    }
}

void BbSetTxRxBwCtrl(PADAPTER pAd, UCHAR Bandwidth) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: BW = %d (no baseband bandwidth control on this chip)\n", __func__,
             Bandwidth);
}
