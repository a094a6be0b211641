// Device power by port (pennoc's OID_PNP_SET_POWER body, see device_power.h): the sleep path takes the link
// down (saving the BSS), stops timers, transmit, receive and the radio and drains the bulk-in side; the way
// back to D0 rebuilds the transfer state, brings the firmware back, re-programs the chip and reconnects.
#include <initializer_list>

#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_download.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/device_power.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/usb/n6_usb_private.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"
#include "platform/wdf/wdf.h"

namespace {

constexpr ULONG kElemTag = KxTag("15KX");
constexpr UCHAR kReasonLeaving = 8;
constexpr ULONG kReasonIndicated = 3;
constexpr ULONG kTagSleepDisassoc = 140;  // the indication tag of this call site
constexpr ULONG kCntlDisassocState = 9;
constexpr ULONG kFwStatusRegister = 0x1134;
constexpr ULONG kFwRunning = 1u << 1;
constexpr ULONG kAuthWpaFirst = 3;
constexpr ULONG kAuthNoGroupClear = 0x80000004;
constexpr USHORT kResumeCountdown = 4;
constexpr ULONG kReconnectPollUs = 5000;
constexpr ULONG kReconnectPolls = 10;
constexpr ULONG kD0ClearedFlags = fZPMP_ADAPTER_MLME_RESTARTING | fZPMP_ADAPTER_NIC_NOT_EXIST |
                                  fZPMP_ADAPTER_BULKOUT_RESET | fZPMP_ADAPTER_BULKIN_RESET |
                                  fZPMP_ADAPTER_IDLE_RADIO_OFF | fZPMP_ADAPTER_POWER_DOWN;

// The link of port 0 goes down for the sleep state: infrastructure links send a disassociation and tell the
// operating system, both kinds save the BSS entry of the link. TRUE when an entry was saved.
BOOLEAN TakeLinkDown(PADAPTER pAd, PPORT pPort) {
    const bool infra = (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    const bool adhoc = (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0;
    if (infra) {
        PVOID p = nullptr;
        if (PlatformAllocateMemory(pAd, &p, sizeof(MLME_QUEUE_ELEM), kElemTag) == NDIS_STATUS_SUCCESS) {
            auto* pElem = static_cast<MLME_QUEUE_ELEM*>(p);
            PlatformZeroMemory(pElem, sizeof(*pElem));
            pElem->Machine = ASSOC_STATE_MACHINE;
            pElem->MsgType = KX2_MLME_DISASSOC_REQ;
            // Six address bytes and a two-byte reason code. Only Msg[6] is written for the reason;
            // Msg[7] is still 0 from the zeroing, so the pair reads 8 in little-endian order.
            pElem->MsgLen = 8;
            pElem->PortNumber = pPort->PortNumber;
            PlatformMoveMemory(pElem->Msg, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
            pElem->Msg[6] = kReasonLeaving;
            pPort->CntlMachine.CurrState = kCntlDisassocState;
            // Handed straight to the send routine instead of through the MLME queue, and freed
            // right after, so that routine must not keep the pointer. Without memory for the
            // element the frame is skipped, and the rest of the link-down still runs.
            MlmeAssocSendDisassocFrame(pAd, pElem);
            PlatformFreeMemory(pElem, sizeof(*pElem));
            PlatformSleep(1000);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: no element for the disassociation\n", __func__);
        }
    }
    BOOLEAN saved = FALSE;
    if (infra || adhoc) {
        // The scan table is emptied on the way back up, so the entry has to be copied into the
        // port now. An index of MAX_LEN_OF_BSS_TABLE or more means the BSS is not in the table,
        // and then nothing is saved.
        const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, pPort->PortCfg.Bssid, pPort->Channel);
        if (idx < MAX_LEN_OF_BSS_TABLE) {
            pPort->SavedBssEntry = pAd->ScanTab.BssEntry[idx];
            // Zero marks the entry as not heard since the sleep; Reconnect waits for this field to
            // change.
            pPort->SavedBssEntry.LastBeaconRxTime = 0;
            saved = TRUE;
        }
    }
    if (infra) {
        const ULONG auth = pPort->PortCfg.AuthMode;
        if (auth >= kAuthWpaFirst && auth != kAuthNoGroupClear) {
            for (CIPHER_KEY& key : pPort->SharedKey) {
                key.CipherAlg = CIPHER_NONE;
                key.KeyLen = 0;
            }
        }
        PlatformIndicateDisassociation(pAd, pPort, pPort->PortCfg.Bssid, kReasonIndicated, kTagSleepDisassoc);
    }
    const ULONG cipher = pPort->PortCfg.UnicastCipherAlgorithm;
    // The three WEP ciphers set the mark whatever the link type, while RSNA-PSK sets it only on an
    // ad hoc link.
    if ((adhoc && pPort->PortCfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK) || cipher == DOT11_CIPHER_ALGO_WEP40 ||
        cipher == DOT11_CIPHER_ALGO_WEP104 || cipher == DOT11_CIPHER_ALGO_WEP) {
        pPort->bWepAdhocResumeMark = 1;
    }
    MlmeCntLinkDown(pPort, FALSE);
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    return saved;
}

// No timer of the port's connection, scan or antenna work may fire while the device sleeps.
void CancelPortTimers(PADAPTER pAd, PPORT pPort) {
    PORT_MLME& m = pPort->Mlme;
    BOOLEAN cancelled = FALSE;
    // The last entry belongs to the adapter, the others to the port. Whether a timer was really
    // pending is not looked at: cancelled only receives the call's output.
    for (PLATFORM_TIMER* pTimer :
         {&m.MlmeAssocTimeoutTimerCallbackTimer, &m.MlmeAssocReAssocTimeoutTimerCallbackTimer,
          &m.MlmeAssocDisAssocTimeoutTimerCallbackTimer, &m.AuthTimeoutTimer, &m.BeaconTimeoutTimer,
          &m.ScanTimeoutTimer, &m.AsicRxAntEvalTimeoutTimer, &m.RestoreChannelTimeoutTimer,
          &pPort->MlmePeriodicExecTimer, &pPort->SendBeaconTimer, &pAd->Mlme.N6PlatformScanRequestTimeoutTimer}) {
        PlatformCancelTimer(pTimer, &cancelled);
    }
    PlatformSleep(5000);
    WscStop(pAd, pPort);
    for (MLME_DLS_TIMER_ENTRY& e : m.DLSEntry) PlatformCancelTimer(&e.Timer, &cancelled);
}

// Cancels the reads still pending and waits for their completions; bounded (a completion that never
// lowers the count cannot hold the transition), traced when it gives up.
void DrainBulkIn(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    // Neither count is lowered in this loop: the completions of the reads do that, so each pass
    // cancels, sleeps and looks again.
    for (ULONG pass = 0; pHif->PendingRx > 0 || pHif->PendingRxMacStatus > 0; ++pass) {
        if (pass >= KX_POWER_RX_DRAIN_PASSES) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: bulk-in still pending (%d, %d), giving up the drain\n",
                     __func__, pHif->PendingRx, pHif->PendingRxMacStatus);
            break;
        }
        for (RX_CONTEXT& rx : pHif->RxContext) {
            if (rx.IRPPending && rx.pPrivate != nullptr && rx.pPrivate->Request != nullptr) {
                WdfRequestCancelSentRequest(rx.pPrivate->Request);
            }
        }
        PlatformSleep(KX_POWER_RX_DRAIN_SLEEP_US);
        // Adds one more sleep for each context still busy, so a pass with three busy contexts
        // lasts four sleeps. The longest drain is therefore KX_POWER_RX_DRAIN_PASSES times one
        // more than the number of receive contexts, in units of KX_POWER_RX_DRAIN_SLEEP_US.
        for (const RX_CONTEXT& rx : pHif->RxContext) {
            if (rx.IRPPending || rx.InUse) PlatformSleep(KX_POWER_RX_DRAIN_SLEEP_US);
        }
    }
}

// Sleep path for D1 and D3, run from the top down: link, P2P, access point, transmit queues,
// timers, radio, then bulk-in. The order matters because the disassociation frame needs a working
// transmitter and the drain needs receive to be stopped. It returns success in every case.
NDIS_STATUS GoToSleep(PADAPTER pAd, PPORT pPort, ULONG State) {
    pAd->DevicePowerState = State;
    BOOLEAN saved = FALSE;
    PPORT pPort0 = pAd->PortList[0];
    // With the device gone no frame can be sent, so the link-down is left out, and
    // fZPMP_ADAPTER_POWER_DOWN is not set either. With the device present the flag goes up only
    // after the link has been taken down.
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        if (pPort0 != nullptr && (pPort0->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED))
            saved = TakeLinkDown(pAd, pPort0);
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN);
    }
    if (P2P_CTRL* pP2p = pAd->pP2pCtrll; pP2p != nullptr && pP2p->pP2pDevicePort != nullptr) {
        PPORT p2p = pP2p->pP2pDevicePort;
        if (p2p->bActive && p2p->PortType == PORT_TYPE_EXT_STA &&
            (p2p->PortSubtype == 1 || p2p->PortSubtype == PORTSUBTYPE_P2PGO)) {
            P2pDown(pAd, p2p);
        }
    }
    if (pAd->OpMode == 2) pAd->OpMode = OPMODE_STA;
    if (pAd->OpMode == OPMODE_AP ||
        (pPort0 != nullptr && pPort0->PortType == PORT_TYPE_EXT_AP && pPort0->SoftAP.bAPStart)) {
        APStop(pAd, pPort0);
        if (pPort0 != nullptr) pPort0->SoftAP.bAPStart = FALSE;
    }
    NdisCommonCompleteAllTxQueues(pAd);
    CleanUpMLMEBulkOutQueue(pAd);
    CancelPortTimers(pAd, pPort);
    pPort->bScanStart = 0;
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
        NdisCommonRadioOff(pAd);
        NdisCommonWaitAndStopXmit(pAd);
        NdisCommonRecvStop(pAd);
    }
    // Runs even when the radio was already off, since reads may still be pending then. Receive has
    // to be stopped before it, because a read posted during the drain would raise the counts
    // again.
    DrainBulkIn(pAd);
    pPort->bPortInitialized = FALSE;
    if (saved) pPort0->bSavedBssValid = TRUE;
    return NDIS_STATUS_SUCCESS;
}

bool InSoftwareQueue(const TX_CFG* pTx, const XCU* pXcu) {
    for (const TX_SW_QUEUE& q : pTx->TxSwQueue) {
        for (const XCU* p = q.Head; p != nullptr; p = p->Next)
            if (p == pXcu) return true;
    }
    return false;
}

// Every transmit unit that no software queue holds goes back on the free queue, in order.
void RebuildIdleQueue(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr || pTx->pXcuPool == nullptr) return;
    NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
    // The old list is dropped without walking it and rebuilt from the pool, which also recovers
    // units that were with a transfer when the device went to sleep. With units 0 to 3 and unit 1
    // still in a software queue, the new order is 0, 2, 3. Adding unit 1 as well would cut that
    // queue's chain, as a unit has a single Next link.
    pTx->XcuIdelQueue = TX_SW_QUEUE{};
    for (ULONG i = 0; i < NUM_OF_XCU; ++i) {
        PXCU pXcu = &pTx->pXcuPool[i];
        if (!InSoftwareQueue(pTx, pXcu)) XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
    }
    NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
}

// Sets the transfer bookkeeping back to idle by overwriting it. It cancels nothing and waits for
// nothing, so it must run after the drain and before NdisCommonXmitStart and PostReads; reads
// posted earlier would be forgotten while still in flight.
void ResetTransferContexts(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    pHif->PendingRx = 0;
    pHif->PendingRxMacStatus = 0;
    pHif->NextRxBulkInIndex = RX_RING_SIZE - 1;
    pHif->NextRxMacStatusIndex = NUM_OF_RX_CONTEXT - 1;
    pHif->NextRxBulkInPosition = 0;
    pHif->BulkFlags = 0;
    pHif->BulkInComplete = 0;
    pHif->ScanCount = 0;
    for (LONG& p : pHif->PendingTx) p = 0;
    for (HT_TX_CONTEXT& tx : pHif->TxContext) {
        tx.IRPPending[0] = tx.IRPPending[1] = 0;
        tx.bCurWriting = 0;
        tx.bCopySavePad = 0;
        tx.CurWritePosition = tx.NextBulkOutPosition = tx.ENextBulkOutPosition = tx.BulkOutSize = 0;
    }
    auto resetSingle = [](TX_CONTEXT& c) {
        c.InUse = 0;
        c.ReadyToBulkOut = 0;
        c.IRPPending = 0;
        c.BulkOutSize = 0;
    };
    for (TX_CONTEXT& c : pHif->MLMEContext) resetSingle(c);
    resetSingle(pHif->FwPktContext);
    resetSingle(pHif->NullContext);
    resetSingle(pHif->RTSContext);
    resetSingle(pHif->PsPollContext);
    NdisAcquireSpinLock(&pHif->PktCmdLock);
    resetSingle(pHif->PktCmdContext);
    NdisReleaseSpinLock(&pHif->PktCmdLock);
    pHif->BulkOut.bBulkOutDataRunning = 0;
    pHif->BulkOut.bMgmtBulkOutPending = 0;
    for (RX_CONTEXT& rx : pHif->RxContext) {
        rx.InUse = rx.Readable = rx.IRPPending = 0;
        rx.ReadPosition = 0;
        rx.TransferBufferLength = 0;
    }
    for (BA_REORDER_BUFFER& b : pAd->BAReorderBuffer) {
        b.InUse = 0;
        for (BA_REORDER_SLOT& s : b.Slot) s.Valid = 0;
    }
    MlmeQueueReinitialize(pAd);
}

// Tops the reads of both bulk-in pipes up to the read count (never more in flight than the count).
void PostReads(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    // Only an exact 2 gives two reads per pipe; any other setting, or no configuration, gives one.
    // With two wanted and one pending, the first turn posts one and the second finds the pipe
    // full.
    const LONG reads = pAd->pNicCfg != nullptr && pAd->pNicCfg->NumOfBulkInIRP == 2 ? 2 : 1;
    for (LONG i = 0; i < reads; ++i) {
        if (pHif->PendingRx < reads) N6UsbBulkReceive(pAd);
        if (pHif->PendingRxMacStatus < reads) N6UsbBulkReceiveMacStatus(pAd);
    }
}

// After the reconnect decision: the saved BSS, refreshed by a beacon within 50 ms, becomes the scan table's
// first entry and the station reconnects; without auto-reconnect the driver scans.
void Reconnect(PADAPTER pAd, PPORT pPort) {
    const UCHAR* pSsid = pPort->MlmeAux.AutoReconnectSsid;
    if (pAd->StaCfg.bAutoReconnect == 1 && MlmeValidSsid(pSsid, pPort->MlmeAux.AutoReconnectSsidLen)) {
        // WakeUp zeroed LastBeaconRxTime for a valid saved entry; the receive path has to set it
        // while this thread sleeps, which is why receive, firmware and channel are brought up
        // first. The loop ends at the first beacon.
        for (ULONG i = 0; i < kReconnectPolls && pPort->SavedBssEntry.LastBeaconRxTime == 0; ++i) {
            PlatformSleep(kReconnectPollUs);
        }
        if (pPort->bSavedBssValid && pPort->SavedBssEntry.LastBeaconRxTime != 0) {
            pAd->ScanTab.BssEntry[0] = pPort->SavedBssEntry;
            // The table was emptied on wake-up, so the count may be 0 and must be raised for slot
            // 0 to count as used; if beacons have already added entries, say 3, the count stays 3
            // and slot 0 is overwritten.
            if (pAd->ScanTab.BssNr == 0) pAd->ScanTab.BssNr = 1;
            MlmeAutoReconnectLastSSID(pAd, pPort);
        }
        return;
    }
    MlmeAutoScan(pAd);
}

NDIS_STATUS WakeUp(PADAPTER pAd, PPORT pPort) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // Coming from D2 or D0 nothing was torn down (D2 is only recorded), so this block is skipped
    // and only the reads and the periodic timer are renewed below.
    if (pAd->DevicePowerState != NDIS_DEVICE_STATE_D2 && pAd->DevicePowerState != NDIS_DEVICE_STATE_D0) {
        pAd->TrackInfo.CountDownFromS3S4 = kResumeCountdown;
        pAd->DevicePowerState = NDIS_DEVICE_STATE_D0;
        RebuildIdleQueue(pAd);
        if (pPort->bSavedBssValid) {
            pPort->SavedBssEntry.LastBeaconRxTime = 0;
            pPort->Channel = pPort->SavedBssEntry.Channel;
        }
        BssTableInit(&pAd->ScanTab);
        BssTableClearSecondary(pAd);
        ResetTransferContexts(pAd);
        KX_CLEAR_FLAG(pAd, kD0ClearedFlags);
        NdisCommonXmitStart(pAd);
        NdisCommonRestartRecv(pAd);
        PostReads(pAd);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);

        ULONG fw = 0;
        const NTSTATUS read = HW_IO_READ32(pAd, kFwStatusRegister, &fw);
        // Decides whether the chip kept its firmware through the sleep. A value of 0x3 has bit 1
        // set (0x3 & 0x2 = 0x2), so the radio command is enough; 0x1, or a read without data,
        // leads to a fresh download. Either way this comes before AsicInitSequence and the channel
        // switch.
        if (KxRegReadHasData(read) && (fw & kFwRunning)) {
            KxCmdRadioOnOffCtrl(pAd, 1);
        } else {
            status = NICLoadFirmware(pAd);
            if (status != NDIS_STATUS_SUCCESS) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: firmware download failed 0x%x\n", __func__,
                         static_cast<unsigned>(status));
                return status;
            }
            KxCmdEfusBufferModeSet(pAd, 1);
        }
        AsicInitSequence(pAd);
        const UCHAR ch = pPort->SavedBssEntry.Channel;
        AsicSwitchChannel(pPort, ch, ch, BW_20, FALSE);
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        PlatformSetTimer(pPort, &pPort->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV);
        if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) {
            AsicSetBssid(pAd, pPort->PortCfg.Bssid, pPort->OwnMACAddressIdx);
            MgntPktSendBeacon(pPort);
            AsicEnableIbssSync(pAd);
        }
        // The search for a network after the wake-up is not held back by a scan from before the sleep.
        pAd->LastScanTime = 0;
        // A hang episode from before the sleep says nothing about the transfers started afresh above.
        PseHangCheckRestart(pAd);
        pPort->bPortInitialized = TRUE;
        PlatformSleep(5000);
        Reconnect(pAd, pPort);
    }
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_IDLE_RADIO_OFF)) PostReads(pAd);
    PlatformSetTimer(pPort, &pPort->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV);
    pAd->DevicePowerState = NDIS_DEVICE_STATE_D0;
    return status;
}

}  // namespace

NDIS_STATUS N6UsbSetPowerbyPort(PPORT pPort, ULONG DevicePowerState) {
    PADAPTER pAd = pPort != nullptr ? pPort->pAd : nullptr;
    if (pAd == nullptr || pAd->pHifCfg == nullptr) return STATUS_UNSUCCESSFUL;
    // NDIS numbers the states from D0 = 1 to D3 = 4, so one is taken off for the trace: 4 prints
    // as D3.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s: D%u -> D%u\n", __func__, pAd->DevicePowerState - 1,
             DevicePowerState - 1);
    // Checked before anything is stored, so an unspecified state (0) or a value above D3 leaves
    // the adapter as it was.
    if (DevicePowerState < NDIS_DEVICE_STATE_D0 || DevicePowerState > NDIS_DEVICE_STATE_D3) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: no device power state %u\n", __func__, DevicePowerState);
        return NDIS_STATUS_INVALID_DATA;
    }
    pAd->RequestedDevicePowerState = DevicePowerState;
    switch (DevicePowerState) {
        case NDIS_DEVICE_STATE_D0:
            return WakeUp(pAd, pPort);
        // D2 is recorded and nothing is stopped, and WakeUp relies on that when it skips the
        // rebuild for it. D1 is not treated alike: it shares the default branch with D3.
        case NDIS_DEVICE_STATE_D2:
            pAd->DevicePowerState = NDIS_DEVICE_STATE_D2;
            return NDIS_STATUS_SUCCESS;
        default:
            return GoToSleep(pAd, pPort, DevicePowerState);
    }
}
