// The transfer hang probes and the recovery of the USB DMA and the packet switch engine. The probes run in
// the periodic work (PseHangCheck); the recovery runs on the internal command thread, one command at a
// time, so two recoveries never overlap. The stop bytes (bPSEResetStopTx, bPSEResetStopRx) are plain bytes
// that the senders and the bulk-in poster test; the recovery sets them first and clears them last, on every
// path. Every wait is bounded, a failed register access does not stop the recovery, and a register whose
// read failed is never written back with the failed value.
#include "driver/chip/udma_recovery.h"

#include "driver/chip/bss_sync.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/reg_dump.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kPseProbeWrite = 0x98000000;
constexpr ULONG kPseProbeQuiet = 1u << 9;
constexpr ULONG kUdmaProbeSelector = 3;
constexpr ULONG kUdmaType1 = 1u << 31;
constexpr ULONG kUdmaType2 = 1u << 30;
constexpr ULONG kUdmaStallBits = (1u << 16) | (1u << 17);
constexpr ULONG kPseResetRequest = 1u << 0;
constexpr ULONG kPseResetDone = 1u << 1;
constexpr ULONG kDrainPolls = 501;      // bulk-in drain and PSE reset: 501 tries 1 ms apart
constexpr ULONG kBulkOutPasses = 1000;  // bulk-out drain: at most 1 s
constexpr ULONG kRaWaitPolls = 1000;    // rate adaptation to finish: at most 1 s
constexpr ULONG kPollUs = 1000;
constexpr ULONG kRxHangPauseUs = 10000;
constexpr UCHAR kMacRxPath = 2;

ULONG Read(PADAPTER pAd, ULONG address) {
    ULONG v = 0;
    HW_IO_READ32(pAd, address, &v);
    return v;
}

// A read whose value may be written back: TRUE only when the device returned the register.
bool ReadForWrite(PADAPTER pAd, ULONG address, ULONG* pValue) {
    *pValue = 0;
    if (KxRegReadHasData(HW_IO_READ32(pAd, address, pValue))) return true;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: CR 0x%x not read, not written back\n", __func__, address);
    return false;
}

void WaitRateAdaptation(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : Wait STA RA stop.\n", __func__);
    for (ULONG i = 0; pAd->bStaRaRunning != 0 && i < kRaWaitPolls; ++i) PlatformSleep(kPollUs);
}

// A management, null or PS-Poll frame still with the USB stack on bulk-out position 0. The data counts below
// do not hold them: without this, a management transfer the device never answers would outlive every
// recovery, and with seven of them out no management frame would go again.
bool SingleFramesOut(const HIF_CFG* pHif) {
    for (const TX_CONTEXT& c : pHif->MLMEContext)
        if (c.IRPPending == 1) return true;
    return pHif->NullContext.IRPPending == 1 || pHif->PsPollContext.IRPPending == 1;
}

void DrainBulkOut(PADAPTER pAd, HIF_CFG* pHif) {
    if (SingleFramesOut(pHif)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s : single frames still out on bulk-out 0, aborted\n", __func__);
        NdisCommonUsbAbortBulkOutPipe(pAd, 0);
    }
    for (ULONG pass = 0; pass < kBulkOutPasses; ++pass) {
        bool pending = false;
        for (UCHAR k = 0; k < 6; ++k) {
            if (pHif->PendingTx[k] == 0) continue;
            pending = true;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : PendingTx[%d]=%d\n", __func__, k,
                     pHif->PendingTx[k]);
            NdisCommonUsbAbortBulkOutPipe(pAd, k);
        }
        if (!pending) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : Stop Bulk OUT And All Bulk OUT Complete.\n",
                     __func__);
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : not AllBulkoutCompletet\n", __func__);
        PlatformSleep(kPollUs);
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s : bulk-out transfers still pending, going on\n", __func__);
}

void DrainBulkIn(PADAPTER pAd, HIF_CFG* pHif) {
    for (ULONG pass = 0; pass < kDrainPolls; ++pass) {
        if (pHif->PendingRx <= 0 && pHif->PendingRxMacStatus <= 0) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : Stop Bulk IN And All Bulk IN Complete.\n", __func__);
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : PendingRx = %d, PendingRxMacStatus = %d\n", __func__,
                 pHif->PendingRx, pHif->PendingRxMacStatus);
        PlatformSleep(kPollUs);
    }
    pAd->PSEResetFailCount++;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: Cancel Rx IRP failed. pAd->PSEResetFailCount = %d\n", __func__,
             static_cast<int>(pAd->PSEResetFailCount));
}

// A read that failed is neither written back nor taken for the done bit (a failed read gives all ones): the
// request is not made without the register's value, and a poll that brought nothing polls again.
void ResetPse(PADAPTER pAd) {
    ULONG v = 0;
    if (ReadForWrite(pAd, KX_PSE_RESET_CTRL, &v)) {
        HW_IO_WRITE32(pAd, KX_PSE_RESET_CTRL, v | kPseResetRequest);
        for (ULONG poll = 0; poll < kDrainPolls; ++poll) {
            ULONG now = 0;
            if (KxRegReadHasData(HW_IO_READ32(pAd, KX_PSE_RESET_CTRL, &now))) {
                v = now;
                if (v & kPseResetDone) {
                    HW_IO_WRITE32(pAd, KX_PSE_RESET_CTRL, v & ~kPseResetDone);
                    return;
                }
            }
            PlatformSleep(kPollUs);
        }
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: PSE Reset Fail(%x)\n", __func__, v);
    pAd->PSEResetFailCount++;
    pAd->PSEResetFail = 1;
}

}  // namespace

BOOLEAN PseResetCheck(PADAPTER pAd) {
    HW_IO_WRITE32(pAd, KX_PSE_PROBE, kPseProbeWrite);
    if (Read(pAd, KX_PSE_PROBE) & kPseProbeQuiet) return FALSE;
    HW_IO_WRITE32(pAd, KX_UDMA_PROBE, kUdmaProbeSelector);
    const ULONG v = Read(pAd, KX_UDMA_PROBE);
    const bool stallBits = (v & kUdmaStallBits) != 0;
    const bool type1 = stallBits && (v & kUdmaType1) != 0;
    const bool type2 = stallBits && (v & kUdmaType2) != 0;
    if (!type1 && !type2) return FALSE;
    if (type1) pAd->PSETriggerType1Count++;
    if (type2) pAd->PSETriggerType2Count++;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP,
             "[PSE_RESET_CHECK] pAd->PSETriggerType1Count = %d, pAd->PSETriggerType2Count = %d\n",
             static_cast<int>(pAd->PSETriggerType1Count), static_cast<int>(pAd->PSETriggerType2Count));
    return TRUE;
}

void KXUSB_RX_DIS_Check(PADAPTER pAd) {
    const ULONG arb = Read(pAd, KX_ARB_SCR);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "[%s %d]ARB_SCR=0x%x\n", __func__, __LINE__, arb);
    if (arb & KX_ARB_SCR_RXDIS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "[%s %d]WARN: ARB_SCR=KX_ARB_SCR_RXDIS\n", __func__, __LINE__);
    }
}

void KXUSB_RX_Hang_Recovery(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d]=====>\n", __func__, __LINE__);
    KxAsicSetMacTxRx(pAd, kMacRxPath, FALSE);
    PlatformSleep(kRxHangPauseUs);
    KxAsicSetMacTxRx(pAd, kMacRxPath, TRUE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d]<=====\n", __func__, __LINE__);
}

void UDMAResetAndRecovery(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    KxAsicSetMacTxRx(pAd, kMacRxPath, FALSE);
    pAd->ResetPSECount++;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s : pAd->ResetPSECount=%d\n", __func__,
             static_cast<int>(pAd->ResetPSECount));
    pHif->BulkOut.bPSEResetStopTx = 1;
    WaitRateAdaptation(pAd);
    DrainBulkOut(pAd, pHif);
    pAd->bPSEResetStopRx = 1;
    NdisCommonRecvStop(pAd);
    DrainBulkIn(pAd, pHif);
    if (pAd->OpMode == OPMODE_AP) KxAsicDisableSync(pAd);
    ResetPse(pAd);
    if (pAd->OpMode == OPMODE_AP) ApAsicEnableBssSync(pAd);
    ULONG cfg = 0;
    if (ReadForWrite(pAd, KX_U3DMAWLCFG, &cfg)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : Re-enable UDMA : 1 U3DMAWLCFG = %x\n", __func__, cfg);
        cfg |= KX_U3DMA_WL_ENABLES;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : Re-enable UDMA : 2 U3DMAWLCFG = %x\n", __func__, cfg);
        HW_IO_WRITE32(pAd, KX_U3DMAWLCFG, cfg);
    }
    DumpHifCrs(pAd);
    // MAC receive comes back on before the transfers resume: a recovered chip should receive again.
    KxAsicSetMacTxRx(pAd, kMacRxPath, TRUE);
    pHif->BulkOut.bPSEResetStopTx = 0;
    pAd->bPSEResetStopRx = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : Resume all Bulk OUT/Bulk IN URBs\n", __func__);
    NdisCommonRestartRecv(pAd);
    NdisSetEvent(&pHif->hDequeueDataThread.WakeEvent);
    NdisSetEvent(&pHif->hBulkOutDataThread[0].WakeEvent);
}

void UDMAResetAndRecoveryEntry(PADAPTER pAd) { UDMAResetAndRecovery(pAd); }
