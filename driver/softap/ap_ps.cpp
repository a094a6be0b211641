// The release side of the access point's power-save buffering: a PS-Poll releases one buffered frame of
// the station (a station that wakes up gets all of them); with software beacons McastPsQueue goes out at
// the target beacon transmission time; with firmware beacons the buffered group frames are handed to the
// chip's broadcast/multicast (BMC) queue as each DTIM beacon is built, and that queue is flushed when the
// access point stops.
#include "driver/chip/pse_queue.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kPsPollQueue = 1;  // released unicast frames, and group frames with software beacons
constexpr UCHAR kBmcQueue = 5;     // group frames the chip holds for the DTIM beacon
constexpr ULONG kBeaconFirmware = 1;
constexpr UCHAR kP2pUtilityMode = 32;
constexpr ULONG kBmcSlot0Control = 0x7FFF0001;  // BMC flush / start control value of own-address slot 0
constexpr ULONG kBmcQueueDepth = 15;            // frames the chip's BMC queue holds
constexpr ULONG kBmcCounterReset = 0x60120130;  // bit 16: reset the BMC frame counters (clears when done)
constexpr ULONG kBmcCounterResetBit = 1u << 16;
constexpr ULONG kBmcCounterResetReads = 100;
// The PSE queue command that drops the port's frames of the BMC queue.
constexpr UCHAR kPseFlushSelector1 = 8;
constexpr UCHAR kPseFlushSelector2 = 3;
constexpr UCHAR kPseQueueBmc = 8;
// The debug control word: force fAnyStationInPsm on or off at every firmware DTIM beacon.
constexpr ULONG BDCRL_ForceStationInPsm_1 = 2;
constexpr ULONG BDCRL_ForceStationInPsm_0 = 3;

bool Halting(PADAPTER pAd) {
    return KX_TEST_FLAG(pAd,
                        fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST);
}

void WakeDequeue(PADAPTER pAd) {
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}

// The BMC control value of the port's own-address slot (slots 1-3 use the bit of their index).
ULONG BmcControl(PPORT pPort) { return pPort->OwnMACAddressIdx == 0 ? kBmcSlot0Control : 0; }

// Moves up to Count frames from the head of McastPsQueue to the tail of software queue QueIdx under the
// power-save lock and the queue's lock. FALSE when a halt or removal stopped the move.
bool MoveMcastFrames(PADAPTER pAd, PPORT pPort, UCHAR QueIdx, ULONG Count) {
    TX_CFG* pTx = pAd->pTxCfg;
    KX_QUEUE_HEADER* pMcast = &pPort->MacTab.McastPsQueue;
    PLATFORM_RW_LOCK_STATE ls;
    PlatformAcquireWriteLock(&pTx->PsQueueLock, &ls);
    NdisAcquireSpinLock(&pTx->TxSwQueueLock[QueIdx]);
    bool completed = true;
    for (ULONG i = 0; i < Count; ++i) {
        if (Halting(pAd)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d]Error Halt OR Remove\n", __func__, __LINE__);
            completed = false;
            break;
        }
        PXCU pXcu = ApPsQueueRemoveHead(pMcast);
        if (pXcu == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s %d]warn McastPsQueue is Null\n", __func__, __LINE__);
            break;
        }
        // More Data on every group frame of this release but its last: a dozing station stays awake for them.
        pXcu->bMoreData = (i + 1 < Count && pMcast->Number != 0) ? 1 : 0;
        XmitQueueInsertTail(&pTx->TxSwQueue[QueIdx], pXcu);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]BMC: SendTxWaitQueue[%d].Num=%d\n", __func__, __LINE__, QueIdx,
             static_cast<int>(pTx->TxSwQueue[QueIdx].Number));
    NdisReleaseSpinLock(&pTx->TxSwQueueLock[QueIdx]);
    PlatformReleaseRWLock(&pTx->PsQueueLock, &ls);
    return completed;
}

}  // namespace

void ApDataHandleRxPsPoll(PADAPTER pAd, const UCHAR* pTa, USHORT Aid, UCHAR bSingle, PPORT pPort, UCHAR bWokeUp) {
    if (pAd == nullptr || pPort == nullptr || pTa == nullptr || pAd->pTxCfg == nullptr) return;
    TX_CFG* pTx = pAd->pTxCfg;
    PMAC_TAB_ENTRY pEntry = Aid < 256 ? MacTabFindEntryByWcid(pPort, static_cast<UCHAR>(Aid)) : nullptr;
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL Wcid = %d\n", __func__, __LINE__,
                 Aid);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "rcv PS-POLL (AID=%d) from WCID %d\n", Aid, MacTabTraceRef(pEntry));
    if (PlatformEqualMemory(pEntry->Addr, pTa, MAC_ADDR_LEN) == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "rcv PS-POLL (AID=%d not match) from WCID %d\n", Aid,
                 MacTabTraceRef(pEntry));
        return;
    }
    // U-APSD (only while the adapter has it on, on a group owner's port).
    if (pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0 && pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        const bool bUapsdStation = (pEntry->ClientStatusFlags & fCLIENT_STATUS_APSD_CAPABLE) != 0;
        if (bWokeUp == 0 && bUapsdStation && pEntry->Uapsd.bAPSDAllAC != 0) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "uapsd> All AC are UAPSD, can not use PS-Poll\n");
            return;
        }
        if (bWokeUp != 0 && bUapsdStation && pEntry->Uapsd.UAPSDQAid <= 1) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "Chk::%s(%d)==> Sta from doze to active , so we go to ApUapsdAllPacketDeliver!!\n", __func__,
                     __LINE__);
            ApUapsdAllPacketDeliver(pAd, pEntry);
        }
    }
    // Release one frame, or all of them.
    PLATFORM_RW_LOCK_STATE ls;
    PlatformAcquireWriteLock(&pTx->PsQueueLock, &ls);
    NdisAcquireSpinLock(&pTx->TxSwQueueLock[kPsPollQueue]);
    for (;;) {
        PXCU pXcu = ApPsQueueRemoveHead(&pEntry->PsQueue);
        if (pXcu == nullptr) break;
        // A frame released by a PS-Poll tells the station with More Data that more are waiting.
        if (bSingle != 0 && pEntry->PsQueue.Number != 0) pXcu->bMoreData = 1;
        XmitQueueInsertTail(&pTx->TxSwQueue[kPsPollQueue], pXcu);
        if (bSingle != 0) break;
    }
    const bool bEmpty = pEntry->PsQueue.Number == 0;
    NdisReleaseSpinLock(&pTx->TxSwQueueLock[kPsPollQueue]);
    PlatformReleaseRWLock(&pTx->PsQueueLock, &ls);
    // The TIM bit follows the queue.
    if (Aid != 0 && Aid < 32 && bEmpty) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "clear TIM\n");
        pEntry->PsQueueIdleCount = 0;
        if (ApClearTimBit(pPort, static_cast<UCHAR>(Aid)))
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_BEACON_PORT_UPDATE, nullptr, 0);
    }
    if (pPort->P2PCfg.P2pConfigMode >= kP2pUtilityMode && pPort->SoftAP.bFrame161Queued != 0) {
        ApUapsdSendNullFrame(pAd, pPort, pEntry->Addr, pEntry->CurrTxRate, TRUE, FALSE, 0);
        pPort->SoftAP.bFrame161Queued = 0;
    }
    WakeDequeue(pAd);
}

void ApDataTbttTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3) {
    (void)SystemSpecific1;
    (void)SystemSpecific2;
    (void)SystemSpecific3;
    auto* pPort = static_cast<PPORT>(FunctionContext);
    PADAPTER pAd = pPort != nullptr ? pPort->pAd : nullptr;
    if (pAd == nullptr || pAd->pTxCfg == nullptr || Halting(pAd)) return;
    if (pAd->BcnSendType == kBeaconFirmware) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d] BCN_OFFLOAD_SUPPORT: FW will trigger PreTBTT Event\n",
                 __func__, __LINE__);
        return;
    }
    if (pPort->MacTab.McastPsQueue.Number == 0 || pPort->MacTab.fAnyStationInPsm != 1) return;
    if (!MoveMcastFrames(pAd, pPort, kPsPollQueue, pPort->MacTab.McastPsQueue.Number)) return;
    if (pPort->MacTab.McastPsQueue.Number != 0) return;
    pPort->SoftAP.TimBitmap[0] &= ~1u;
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_BEACON_PORT_UPDATE, nullptr, 0);
    WakeDequeue(pAd);
}

BOOLEAN HwCtrlBcnUpdate(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr || pAd->pTxCfg == nullptr) return FALSE;
    if (pAd->BcnSendType != kBeaconFirmware) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s %d]Warn: BcnSendType %d, Not Support\n", __func__, __LINE__,
                 static_cast<int>(pAd->BcnSendType));
        return FALSE;
    }
    MAC_TAB* pTab = &pPort->MacTab;
    if (pAd->BDCrlValue == BDCRL_ForceStationInPsm_1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]Backdoor BDCRL_ForceStationInPsm_1\n", __func__,
                 __LINE__);
        pTab->fAnyStationInPsm = 1;
    } else if (pAd->BDCrlValue == BDCRL_ForceStationInPsm_0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]Backdoor BDCRL_ForceStationInPsm_0\n", __func__,
                 __LINE__);
        pTab->fAnyStationInPsm = 0;
    }
    if (pTab->McastPsQueue.Number == 0 && (pPort->SoftAP.TimBitmap[0] & 1) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]BMC: Clear TIM mcast bit\n", __func__, __LINE__);
        pPort->SoftAP.TimBitmap[0] &= ~1u;
    }
    if (pTab->McastPsQueue.Number == 0 || pTab->fAnyStationInPsm != 1 || pPort->SoftAP.TimBitmap[0] == 0) return TRUE;

    const UCHAR slot = pPort->OwnMACAddressIdx;
    ULONG value = BmcControl(pPort);
    if (!KxAsicSetBmcQCR(pAd, KX_BMC_OP_FLUSH, 0, slot, 0, &value)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d]Error BMC_FLUSH \n", __func__, __LINE__);
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]BMC: Check BMC Counter\n", __func__, __LINE__);
    value = 0;
    if (!KxAsicSetBmcQCR(pAd, KX_BMC_OP_COUNT, KX_BMC_ACCESS_READ, slot, 0, &value)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d]Error BMC_CNT_UPDATE\n", __func__, __LINE__);
        return FALSE;
    }
    const ULONG count = (value >> (4 * (slot & 7))) & 0xF;
    ULONG release = count < kBmcQueueDepth ? kBmcQueueDepth - count : 0;
    if (release > pTab->McastPsQueue.Number) release = pTab->McastPsQueue.Number;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]BMC: deq_cnt=%d,bmc_cnt=%d\n", __func__, __LINE__,
             static_cast<int>(release), static_cast<int>(count));
    for (ULONG i = 0; i < release; ++i) {
        ULONG one = 0;
        KxAsicSetBmcQCR(pAd, KX_BMC_OP_COUNT, KX_BMC_ACCESS_WRITE, slot, 0, &one);
    }
    const bool moved = MoveMcastFrames(pAd, pPort, kBmcQueue, release);
    WakeDequeue(pAd);
    if (!moved) return FALSE;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]BMC start\n", __func__, __LINE__);
    value = BmcControl(pPort);
    if (!KxAsicSetBmcQCR(pAd, KX_BMC_OP_START, 0, slot, 0, &value)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d]Error BMC_ENABLE\n", __func__, __LINE__);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN HwFlushBmcQ(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return FALSE;
    if (pAd->BcnSendType != kBeaconFirmware) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s %d]Warn: BcnSendType %d, Not Support\n", __func__, __LINE__,
                 static_cast<int>(pAd->BcnSendType));
        return FALSE;
    }
    const UCHAR slot = pPort->OwnMACAddressIdx;
    ULONG value = BmcControl(pPort);
    if (!KxAsicSetBmcQCR(pAd, KX_BMC_OP_FLUSH, 0, slot, 0, &value)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d]Error BMC_FLUSH \n", __func__, __LINE__);
        return FALSE;
    }
    KxAsicPseQueueCmd(pAd, 1, kPseFlushSelector1, kPseFlushSelector2, kPseQueueBmc, slot);
    // Reset the BMC frame counters and wait (without delay) for the chip to take it.
    ULONG reg = 0;
    const NTSTATUS read = HW_IO_READ32(pAd, kBmcCounterReset, &reg);
    if (KxRegReadHasData(read)) {
        HW_IO_WRITE32(pAd, kBmcCounterReset, reg | kBmcCounterResetBit);
        ULONG reads = 0;
        do {
            HW_IO_READ32(pAd, kBmcCounterReset, &reg);
            ++reads;
        } while ((reg & kBmcCounterResetBit) != 0 && reads < kBmcCounterResetReads);
        if ((reg & kBmcCounterResetBit) != 0)
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d] BMC Queue Counter reset Failed.\n", __func__, __LINE__);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d] BMC Queue Counter reset Failed.\n", __func__, __LINE__);
    }
    return TRUE;
}
