// The transfer hang check. Every fifth 100 ms tick (every 500 ms) the tick asks whether the USB DMA or the
// packet switch engine has stalled: too many single-buffer bulk-outs pending, two seconds without a
// received frame confirmed by the chip probes, or a failed recovery. A hang that lasts gets a recovery
// request (KX_CMD_USB_PSE_RESET, run on the command thread) on its 6th, 8th, 10th, 12th and 14th check and
// register dumps after that; the first quiet check ends it. Runs in the tick; touches only pHifCfg's
// hang-check fields, read without a lock like the counters it samples.
#include "driver/chip/pse_queue.h"
#include "driver/frame/cmd_thread.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {
constexpr LONG kPendingHang = 7;      // pending single-buffer bulk-outs that mean a hang
constexpr UCHAR kNoDataChecks = 4;    // quiet checks without a received frame before the probes run
constexpr UCHAR kFirstResetTick = 6;  // the reset window: even checks 6..16 of a hang
constexpr UCHAR kLastResetTick = 16;
constexpr UCHAR kMaxResetsPerHang = 5;
constexpr UCHAR kHangTickWrap = 100;
}  // namespace

void PseHangCheck(PADAPTER pAd, PPORT pPort) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    BOOLEAN NoDataIn = FALSE;
    if (pHif->HangCheckRxOkCnt == 0) pHif->NoDataInTick++;
    if (pHif->NoDataInTick >= kNoDataChecks) {
        pHif->NoDataInTick = 0;
        KXUSB_RX_DIS_Check(pAd);
        NoDataIn = PseResetCheck(pAd);
    }
    const bool hang = pHif->MlmePendingCnt >= kPendingHang || NoDataIn || pAd->PSEResetFail == 1;
    if (!hang) {
        pHif->HangCheckRxOkCnt = pAd->Counter.ZEVCounters.OneSecRxOkCnt;
        pHif->PktHangTick = 0;
        pHif->bReseted = 0;
        pHif->PSEResetTryCount = 0;
        pHif->NoDataInTick = 0;
        return;
    }
    pHif->PktHangTick = NoDataIn ? kFirstResetTick : static_cast<UCHAR>(pHif->PktHangTick + 1);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP,
             "[PSE_RESET_CHECK] pAd->pHifCfg->MlmePendingCnt = %d, NoDataIn = %d, pAd->PSEResetFail = %d, "
             "pAd->pHifCfg->PktHangTick = %d\n",
             pHif->MlmePendingCnt, NoDataIn, pAd->PSEResetFail, pHif->PktHangTick);
    if (pHif->PktHangTick >= kFirstResetTick && pHif->PktHangTick <= kLastResetTick) {
        if (pHif->PktHangTick % 2 == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP,
                     "[PSE_RESET_CHECK] fdfdf Trigger PSE RESET .......bReseted  %d\n", pHif->bReseted);
            if (pHif->bReseted || pHif->PSEResetTryCount == 0) {
                DumpHifCrs(pAd);
                DumpPseCrs(pAd);
                DumpPseClientCrs(pAd);
            }
            if (!pHif->bReseted) {
                KXEnqueueInternalCmd(pAd, pPort, KX_CMD_USB_PSE_RESET, nullptr, 0);
                pHif->PSEResetTryCount++;
                pHif->PSEResetTotalCount++;
            }
        }
        if (pHif->PSEResetTryCount >= kMaxResetsPerHang) pHif->bReseted = 1;
    }
    if (pHif->PktHangTick > kHangTickWrap) pHif->PktHangTick = 0;
}

void PseHangCheckRestart(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    pHif->HangCheckRxOkCnt = 0;
    pHif->PSEResetTryCount = 0;
    pHif->PktHangTick = 0;
    pHif->bReseted = 0;
}
