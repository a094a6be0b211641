// The MLME queue and its handler. Internal messages (MlmeEnqueue) are queued and handled at once in the
// caller's context; received frames (MlmeEnqueueForRecv) are classified to (machine, message), queued and
// left to MlmeThread. One context at a time runs actions (HandlerRunning under HandlerLock); a context
// that finds the handler taken only queues, and the running context takes its element before it leaves.
// Queue.Lock guards the counters, the Occupied flags and the copy into a slot; the two locks are never
// held together and no lock is held while an action runs.
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kStopFlags = fZPMP_ADAPTER_MLME_RESTARTING | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN |
                             fZPMP_ADAPTER_NIC_NOT_EXIST;

int Bit(const ADAPTER* pAd, ULONG f) { return KX_TEST_FLAG(pAd, f) ? 1 : 0; }

ULONG NextSlot(ULONG i) { return i + 1 == MAX_LEN_OF_MLME_QUEUE ? 0 : i + 1; }

// Takes slot Tail under Lock (held by the caller) and advances the ring.
MLME_QUEUE_ELEM* TakeTailSlot(MLME_QUEUE* Queue) {
    MLME_QUEUE_ELEM* pElem = &Queue->Entry[Queue->Tail];
    Queue->Tail = NextSlot(Queue->Tail);
    Queue->Num++;
    pElem->Occupied = TRUE;
    return pElem;
}

void ReleaseElem(MLME_QUEUE_ELEM* pElem) {
    pElem->Occupied = FALSE;
    pElem->MsgLen = 0;
}

bool IsApRole(const PORT* pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_P2PGO ||
           pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP;
}

// The access-point roles' classification; FALSE drops the frame.
BOOLEAN ClassifyForAp(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen, ULONG* Machine, ULONG* MsgType) {
    const bool go = pPort->PortSubtype == PORTSUBTYPE_P2PGO;
    if ((pPort->P2PCfg.bGroupOwner && !go) || (pPort->SoftAP.bAPStart && go)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "[%s %d]warn:breturn FALSE\n", __func__, __LINE__);
        return FALSE;
    }
    if (!ApMsgTypeSubst(pAd, pPort, pFrame, FrameLen, Machine, MsgType)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d]:(Return) un-recongnized mgmt->subtype=%d\n", __func__,
                 __LINE__, (pFrame[0] >> 4) & 0xF);
        return FALSE;
    }
    if (*MsgType == 0 && ((!go && !pPort->SoftAP.bAPStart) || (go && !pPort->P2PCfg.bGroupOwner))) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d] return: Drop PROBE_REQ\n", __func__, __LINE__);
        return FALSE;
    }
    const bool beacon = ((pFrame[0] >> 2) & 0x3) == 0 && ((pFrame[0] >> 4) & 0xF) == 8;
    if (*MsgType != 0 && beacon) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d]drop beacon\n", __func__, __LINE__);
        return FALSE;
    }
    return TRUE;
}

// The queue's port for a received frame: port 0 takes the probe responses that arrive for the idle
// Wi-Fi Direct port while port 0 scans.
ULONG QueuePortForRecv(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType) {
    const ULONG p2pPort = pPort->P2PCfg.PortNumber;
    PPORT p0 = pAd->PortList[0];
    if (p2pPort != 0 && pPort->PortNumber == p2pPort && Machine == MLME_MACHINE_SYNC && MsgType == KX2_PEER_PROBE_RSP &&
        p0 != nullptr && p0->Mlme.SyncMachine.CurrState != 0 && pPort->Mlme.SyncMachine.CurrState == 0) {
        return 0;
    }
    return pPort->PortNumber;
}

}  // namespace

NDIS_STATUS MlmeQueueInitialize(MLME_QUEUE* Queue) {
    NdisAllocateSpinLock(&Queue->Lock);
    Queue->Num = 0;
    Queue->Head = 0;
    Queue->Tail = 0;
    for (auto& e : Queue->Entry) {
        e.Occupied = FALSE;
        e.MsgLen = 0;
        PlatformZeroMemory(e.Msg, MAX_LEN_OF_MLME_MSG);
    }
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN MlmeQueueEmpty(MLME_QUEUE* Queue) {
    NdisAcquireSpinLock(&Queue->Lock);
    const BOOLEAN empty = Queue->Num == 0;
    NdisReleaseSpinLock(&Queue->Lock);
    return empty;
}

BOOLEAN MlmeQueueFull(MLME_QUEUE* Queue) {
    NdisAcquireSpinLock(&Queue->Lock);
    const BOOLEAN full = Queue->Num == MAX_LEN_OF_MLME_QUEUE || Queue->Entry[Queue->Tail].Occupied;
    NdisReleaseSpinLock(&Queue->Lock);
    return full;
}

BOOLEAN MlmeQueueFullForRecv(MLME_QUEUE* Queue) {
    NdisAcquireSpinLock(&Queue->Lock);
    const BOOLEAN full = Queue->Num >= MLME_QUEUE_RECV_LIMIT || Queue->Entry[Queue->Tail].Occupied;
    NdisReleaseSpinLock(&Queue->Lock);
    return full;
}

void MlmeQueueReset(MLME_QUEUE* Queue) {
    NdisAcquireSpinLock(&Queue->Lock);
    Queue->Num = 0;
    Queue->Head = 0;
    Queue->Tail = 0;
    NdisReleaseSpinLock(&Queue->Lock);
}

namespace {

// The checks and the copy of MlmeEnqueue, without running the handler.
bool QueueInternal(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, ULONG MsgLen, const VOID* Msg) {
    MLME_QUEUE* Queue = &pAd->Mlme.Queue;
    if (KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN | fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "MlmeEnqueue: Flags changed : (%d, %d, %d, %d) \n",
                 Bit(pAd, fZPMP_ADAPTER_MLME_RESTARTING), Bit(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS),
                 Bit(pAd, fZPMP_ADAPTER_POWER_DOWN), Bit(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
        return FALSE;
    }
    if (MsgLen > MAX_LEN_OF_MLME_MSG) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "MlmeEnqueue: msg too large, size = %d \n", MsgLen);
        return FALSE;
    }
    // Fullness is decided under the same lock hold that takes the slot, so two producers cannot both take
    // the last one.
    NdisAcquireSpinLock(&Queue->Lock);
    if (Queue->Num == MAX_LEN_OF_MLME_QUEUE || Queue->Entry[Queue->Tail].Occupied) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME,
                 "MlmeEnqueue: full, msg dropped and may corrupt MLME. Num=%d,Head=%d,Tail=%d,Machine=%d,MsgType=%d,"
                 "MsgLen=%d\n",
                 Queue->Num, Queue->Head, Queue->Tail, Machine, MsgType, MsgLen);
        NdisReleaseSpinLock(&Queue->Lock);
        return FALSE;
    }
    MLME_QUEUE_ELEM* pElem = TakeTailSlot(Queue);
    pElem->Machine = Machine;
    pElem->MsgType = MsgType;
    pElem->MsgLen = MsgLen;
    pElem->PortNumber = pPort->PortNumber;
    if (MsgLen != 0 && Msg != nullptr) PlatformMoveMemory(pElem->Msg, Msg, MsgLen);
    NdisReleaseSpinLock(&Queue->Lock);
    return true;
}

}  // namespace

BOOLEAN MlmeEnqueue(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, ULONG MsgLen, const VOID* Msg) {
    if (!QueueInternal(pAd, pPort, Machine, MsgType, MsgLen, Msg)) return FALSE;
    MlmeHandler(pAd);
    return TRUE;
}

BOOLEAN MlmeEnqueueAtPassive(PADAPTER pAd, PPORT pPort, ULONG Machine, ULONG MsgType, ULONG MsgLen, const VOID* Msg) {
    PLATFORM_THREAD* pThread = pAd->pHifCfg != nullptr ? &pAd->pHifCfg->hMLMEThread : nullptr;
    if (KeGetCurrentIrql() == PASSIVE_LEVEL || pThread == nullptr || pThread->pThreadObject == nullptr ||
        pAd->TerminateThreads == 1) {
        return MlmeEnqueue(pAd, pPort, Machine, MsgType, MsgLen, Msg);
    }
    if (!QueueInternal(pAd, pPort, Machine, MsgType, MsgLen, Msg)) return FALSE;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: machine %u, message 0x%x left to the MLME thread\n", __func__,
             static_cast<unsigned>(Machine), static_cast<unsigned>(MsgType));
    NdisSetEvent(&pThread->WakeEvent);
    return TRUE;
}

BOOLEAN MlmeEnqueueForRecv(PADAPTER pAd, PPORT pPort, UCHAR Wcid, CHAR Rssi0, CHAR Rssi1, CHAR Rssi2, ULONG MsgLen,
                           const VOID* Msg) {
    MLME_QUEUE* Queue = &pAd->Mlme.Queue;
    if (KX_TEST_FLAGS(pAd, kStopFlags)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "Return MlmeEnqueueForRecv: Flags changed : (%d, %d, %d, %d) \n",
                 Bit(pAd, fZPMP_ADAPTER_MLME_RESTARTING), Bit(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS),
                 Bit(pAd, fZPMP_ADAPTER_POWER_DOWN), Bit(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
        return FALSE;
    }
    if (MsgLen > MAX_LEN_OF_MLME_MSG) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "Return %s: frame too large, size = %d \n", __func__, MsgLen);
        return FALSE;
    }
    PLATFORM_THREAD* pThread = pAd->pHifCfg != nullptr ? &pAd->pHifCfg->hMLMEThread : nullptr;
    if (MlmeQueueFullForRecv(Queue)) {
        if (pThread != nullptr) NdisSetEvent(&pThread->WakeEvent);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "[%s %d]warn:breturn FALSE\n", __func__, __LINE__);
        return FALSE;
    }
    // Every classification reads the 24-byte header (and the mapping bounds what it reads beyond it).
    if (Msg == nullptr || MsgLen < 24) return FALSE;
    const auto* pFrame = static_cast<const UCHAR*>(Msg);
    ULONG Machine = 0;
    ULONG MsgType = 0;
    // A group owner's OS scan (one that leaves only inside announced absences) takes the beacons it hears
    // into its scan table, as a station's scan does: the access-point classification drops every beacon.
    const bool beacon = ((pFrame[0] >> 2) & 0x3) == 0 && ((pFrame[0] >> 4) & 0xF) == 8;
    const bool goScanBeacon =
        beacon && pPort->P2PCfg.bOneTimeNoAScan && pPort->Mlme.SyncMachine.CurrState == SCAN_LISTEN;
    if (IsApRole(pPort) && !goScanBeacon) {
        if (!ClassifyForAp(pAd, pPort, pFrame, MsgLen, &Machine, &MsgType)) return FALSE;
    } else if (goScanBeacon) {
        if (!MlmeMsgTypeSubst(pAd, pPort, pFrame, MsgLen, &Machine, &MsgType)) return FALSE;
    } else {
        if (!MlmeMsgTypeSubst(pAd, pPort, pFrame, MsgLen, &Machine, &MsgType)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: (Return) un-recongnized mgmt->subtype=%d\n", __func__,
                     (pFrame[0] >> 4) & 0xF);
            return FALSE;
        }
        // Port 0 takes no probe request, unless it is the Wi-Fi Direct device port with Wi-Fi Direct on:
        // a listening device answers the searches of its peers.
        const P2P_CTRL* pP2p = pAd->pP2pCtrll;
        const bool p2pDevice =
            pP2p != nullptr && pP2p->pP2pDevicePort == pPort && pPort->P2PCfg.P2PDiscoProvState != P2P_DISABLE;
        if (pPort->PortNumber == 0 && MsgType == KX2_PEER_PROBE_REQ && !p2pDevice) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s %d]warn:breturn FALSE\n", __func__, __LINE__);
            return FALSE;
        }
    }
    NdisAcquireSpinLock(&Queue->Lock);
    if (Queue->Num >= MLME_QUEUE_RECV_LIMIT || Queue->Entry[Queue->Tail].Occupied) {
        NdisReleaseSpinLock(&Queue->Lock);
        if (pThread != nullptr) NdisSetEvent(&pThread->WakeEvent);
        return FALSE;
    }
    MLME_QUEUE_ELEM* pElem = TakeTailSlot(Queue);
    pElem->Machine = Machine;
    pElem->MsgType = MsgType;
    pElem->MsgLen = MsgLen;
    pElem->Rssi0 = Rssi0;
    pElem->Rssi1 = Rssi1;
    pElem->Rssi2 = Rssi2;
    pElem->Channel = pAd->HwCfg.LatchRfRegs.Channel;
    pElem->Wcid = Wcid;
    pElem->PortNumber = QueuePortForRecv(pAd, pPort, Machine, MsgType);
    if (pElem->PortNumber != pPort->PortNumber) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                 "%s:: Machine(%d),  MsgType(%d), Channel(%d), Wcid(%d), OrgPortNum(%d)-->QPortNum(%d)\n", __func__,
                 Machine, MsgType, pElem->Channel, Wcid, pPort->PortNumber, pElem->PortNumber);
    }
    PlatformMoveMemory(pElem->Msg, Msg, MsgLen);
    NdisReleaseSpinLock(&Queue->Lock);
    if (pThread != nullptr) NdisSetEvent(&pThread->WakeEvent);
    return TRUE;
}

BOOLEAN MlmeDequeue(MLME_QUEUE* Queue, MLME_QUEUE_ELEM** Elem) {
    NdisAcquireSpinLock(&Queue->Lock);
    if (Queue->Num == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeDequeue fail, num=%d\n", Queue->Num);
        NdisReleaseSpinLock(&Queue->Lock);
        return FALSE;
    }
    *Elem = &Queue->Entry[Queue->Head];
    Queue->Num--;
    Queue->Head = NextSlot(Queue->Head);
    NdisReleaseSpinLock(&Queue->Lock);
    return TRUE;
}

namespace {

// Runs queued elements until the queue is empty (TRUE) or a stop flag or a missing port ends the run
// (FALSE: what is left stays queued).
bool RunQueued(PADAPTER pAd) {
    MLME_STRUCT* pMlme = &pAd->Mlme;
    while (!MlmeQueueEmpty(&pMlme->Queue)) {
        if (KX_TEST_FLAGS(pAd, kStopFlags)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "Device Halted or Removed, clear queue and exit MlmeHandler! (queue num = %d)(%d %d %d %d)\n",
                     pMlme->Queue.Num, Bit(pAd, fZPMP_ADAPTER_MLME_RESTARTING),
                     Bit(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS), Bit(pAd, fZPMP_ADAPTER_POWER_DOWN),
                     Bit(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
            return false;
        }
        MLME_QUEUE_ELEM* pElem = nullptr;
        if (!MlmeDequeue(&pMlme->Queue, &pElem)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeHandler: MlmeQueue empty\n");
            continue;
        }
        PPORT pPort = pElem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pElem->PortNumber] : nullptr;
        if (pPort == nullptr) {
            ReleaseElem(pElem);
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "pPort == NULL exit MlmeHandler!\n");
            return false;
        }
        if (pElem->Machine == MLME_MACHINE_CNTL) {
            MlmeCntlMachinePerformAction(pAd, &pPort->CntlMachine, pElem);
        } else if (STATE_MACHINE* pMachine = MlmeGetStateMachine(pPort, pElem->Machine); pMachine != nullptr) {
            MlmeStateMachinePerformAction(pAd, pMachine, pElem);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR: Illegal machine in MlmeHandler()\n");
        }
        ReleaseElem(pElem);
    }
    return true;
}

}  // namespace

void MlmeHandler(PADAPTER pAd) {
    MLME_STRUCT* pMlme = &pAd->Mlme;
    for (;;) {
        NdisAcquireSpinLock(&pMlme->HandlerLock);
        if (pMlme->HandlerRunning) {
            NdisReleaseSpinLock(&pMlme->HandlerLock);
            return;
        }
        pMlme->HandlerRunning = TRUE;
        NdisReleaseSpinLock(&pMlme->HandlerLock);

        const bool emptied = RunQueued(pAd);

        NdisAcquireSpinLock(&pMlme->HandlerLock);
        pMlme->HandlerRunning = FALSE;
        NdisReleaseSpinLock(&pMlme->HandlerLock);
        // A context that queued after the last look at the queue and before the handler was let go found
        // it taken and left its element to us: look once more, or it would wait for the MLME thread's
        // next time-out.
        if (!emptied || MlmeQueueEmpty(&pMlme->Queue)) return;
    }
}

BOOLEAN MlmeWaitHandlerIdle(PADAPTER pAd) {
    for (;;) {
        NdisAcquireSpinLock(&pAd->Mlme.HandlerLock);
        const BOOLEAN running = pAd->Mlme.HandlerRunning;
        NdisReleaseSpinLock(&pAd->Mlme.HandlerLock);
        if (!running) return TRUE;
        PlatformSleep(5000);
    }
}
