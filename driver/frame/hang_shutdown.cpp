// The send-stall detection of the hang check and the LED and RF part of shutdown, the same in both builds'
// handlers.
#include "driver/chip/channel_switch.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/ndis_common.h"
#include "driver/usb/tx_ring_transfer.h"
#include "platform/trace/trace.h"

namespace {

constexpr LONG kHangChecksBeforeReset = 10;
constexpr UCHAR kLedModeWpsError = 9;
constexpr UCHAR kMcuCmdShutdown = 116;

}  // namespace

BOOLEAN NdisCommonSendStalled(PADAPTER pAd) {
    // A data transfer the device never answers wedges its pipe whatever the send queues hold (the sends are
    // completed once their frames are in the ring): the reset that follows cancels it and the pipe goes on.
    if (NdisCommonUsbDataTransferHung(pAd)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s::a data transfer is hung, reset asked for\n", __func__);
        pAd->HangCheckSendSnapshot = 0;
        pAd->HangCheckNoProgressCount = 0;
        return TRUE;
    }
    if (pAd->PendingSendNblCount == 0) return FALSE;
    if (pAd->HangCheckSendSnapshot == 0) {
        pAd->HangCheckSendSnapshot = pAd->SendCompleteCount;
        return FALSE;
    }
    if (pAd->SendCompleteCount != pAd->HangCheckSendSnapshot) {
        pAd->HangCheckSendSnapshot = 0;
        pAd->HangCheckNoProgressCount = 0;
        return FALSE;
    }
    ++pAd->HangCheckNoProgressCount;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT,
             "%s::Pending packet not beeing sent for a while, PendingPacket(=%d), StallSendTicks(=%d)\n", __func__,
             static_cast<int>(pAd->PendingSendNblCount), static_cast<int>(pAd->HangCheckNoProgressCount));
    if (pAd->HangCheckNoProgressCount < kHangChecksBeforeReset) return FALSE;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s::TX seems to be stalled. \n", __func__);
    NdisCommonCompleteAllTxQueues(pAd);
    pAd->HangCheckSendSnapshot = 0;
    pAd->HangCheckNoProgressCount = 0;
    return TRUE;
}

void NdisCommonShutdownLedAndRf(PADAPTER pAd) {
    if ((pAd->LedMode & 0x7F) == kLedModeWpsError) LedCtrlSetLed(pAd, LED_WPS_TURN_LED_OFF);
    LedCtrlSetLed(pAd, 4);
    LedCtrlSetSignalStrength(pAd, -100);
    UCHAR rf = 0;
    if (ZP61xxReadRFRegister(pAd, 6, &rf) == STATUS_SUCCESS) ZP61xxWriteRFRegister(pAd, 6, rf | 0x40);
    ZP61xxReadRFRegister(pAd, 23, &rf);
    AsicSendCommanToMcu(pAd, kMcuCmdShutdown, 0xFF, 0, rf);
}
