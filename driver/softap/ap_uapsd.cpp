// U-APSD of the access point on a group owner's port: the capability a station announces at association,
// the per-station queues that hold its frames of delivery-enabled categories while it dozes, the two
// transmit queue sets from which service periods are served, the delivery, tagging and closing steps, the
// end-of-service-period mark, the QoS-Null and the queue maintenance. Nothing here acts unless the
// adapter's U-APSD enable pair is set, apart from the clean-up and the QoS-Null sender.
#include "driver/chip/reg_access.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "platform/trace/trace.h"

namespace {

// Cap for one station queue; ApUapsdPacketEnqueue compares with >=, so a queue that holds 1024
// frames refuses the next one.
constexpr ULONG kMaxUapsdQueueFrames = 1024;
constexpr ULONG kMaxFramesPerRun = 64;
constexpr ULONG kNoAGuardUs = 3000;    // an absence this close ends service periods
constexpr USHORT kRegTsfLow = 0x111C;  // legacy TSF register
// The count is raised before it is compared with >, so the drop comes in the tenth round in a row
// that finds frames.
constexpr ULONG kIdleRoundsLimit = 9;  // rounds with frames held before they are dropped
constexpr ULONG kP2pGoOperating = 29;  // Wi-Fi Direct connect states above this: group in operation
constexpr ULONG kP2pSpecialState = 35;
constexpr UCHAR kQosInfoVo = 0x01;
constexpr UCHAR kQosInfoVi = 0x02;
constexpr UCHAR kQosInfoBk = 0x04;
constexpr UCHAR kQosInfoBe = 0x08;
constexpr UCHAR kQosEosp = 0x10;
// Index of the station queues and of the per-category arrays. The set queues are numbered by pipe
// instead, and kWakeMap translates: best effort (1) goes to set queue 0 and background (0) to set
// queue 1.
constexpr UCHAR kQidBk = 0;
constexpr UCHAR kQidBe = 1;
constexpr UCHAR kQidVi = 2;
constexpr UCHAR kQidVo = 3;
// The set queue a station queue of index i moves to at wake-up.
constexpr UCHAR kWakeMap[NUM_OF_UAPSD_AC] = {1, 0, 2, 3};
// 802.1p priority to queue index.
constexpr UCHAR kPriorityToQueue[8] = {1, 0, 0, 1, 2, 2, 3, 3};
constexpr ULONG kNullLen = 24;
constexpr ULONG kQosNullLen = 26;
constexpr USHORT kFcNull = 0x0048;
constexpr USHORT kFcQosNull = 0x00C8;
constexpr USHORT kFcFromDs = 0x0200;
constexpr ULONG kNullRefuse = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                              fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST;
// A scan is not among these flags. For an operating group owner DeliveryBlocked compares the
// radio's channel with the port's instead.
constexpr ULONG kGoRefuse = fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                            fZPMP_ADAPTER_NIC_NOT_EXIST;
constexpr ULONG kOtherRefuse =
    fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS;

bool UapsdEnabled(PADAPTER pAd) { return pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0; }

bool UapsdPort(PADAPTER pAd, PPORT pPort) {
    return pPort != nullptr && UapsdEnabled(pAd) && pPort->PortSubtype == PORTSUBTYPE_P2PGO;
}

// Both conditions count: a station without a set has number 255, which fails the range check, and
// a station whose capability flag was cleared must not be served from a set.
bool HoldsSet(PMAC_TAB_ENTRY pEntry) {
    return pEntry->Uapsd.UAPSDQAid < NUM_OF_UAPSD_CLI && (pEntry->ClientStatusFlags & fCLIENT_STATUS_APSD_CAPABLE) != 0;
}

ULONG SetFrames(PADAPTER pAd, UCHAR Set) {
    ULONG n = 0;
    // UAPSD_QAID_NONE ends here, so a station without a set reads as having an empty one and
    // callers need no check of their own.
    if (Set >= NUM_OF_UAPSD_CLI) return 0;
    for (const KX_QUEUE_HEADER& q : pAd->UAPSD.TxSwUapsdQueue[Set]) n += q.Number;
    return n;
}

ULONG StationFrames(PMAC_TAB_ENTRY pEntry) {
    ULONG n = 0;
    for (const KX_QUEUE_HEADER& q : pEntry->Uapsd.UAPSDQueue) n += q.Number;
    return n;
}

// Completes every frame of one set queue as failed, under its per-queue lock.
void DropSetQueue(PADAPTER pAd, UCHAR Set, UCHAR Idx) {
    NdisAcquireSpinLock(&pAd->UapsdQueueLock[Idx]);
    ApCleanupPsQueue(pAd, &pAd->UAPSD.TxSwUapsdQueue[Set][Idx]);
    NdisReleaseSpinLock(&pAd->UapsdQueueLock[Idx]);
}

// Puts a unit back at the head of a queue.
void InsertHead(KX_QUEUE_HEADER* pQueue, PXCU pXcu) {
    // Linking in front keeps the order of delivery when a frame was taken out but could not be
    // sent. The tail has to be set as well when the queue had run empty, or the next append would
    // start from a null tail. The caller holds the queue's lock.
    pXcu->Next = static_cast<PXCU>(pQueue->Head);
    pQueue->Head = pXcu;
    if (pQueue->Tail == nullptr) pQueue->Tail = pXcu;
    ++pQueue->Number;
}

// The TSF low word as the legacy accessor gives it.
ULONG CurrentTsf(PADAPTER pAd) {
    ULONG now = 0;
    MacIoRead32(pAd, kRegTsfLow, &now);
    return now;
}

// Whether the delivery on pipe Pipe must stop now.
bool DeliveryBlocked(PADAPTER pAd, PPORT pPort, UCHAR Pipe) {
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && pPort->P2PCfg.P2PConnectState > kP2pGoOperating) {
        // The interrupted mark counts only while a notice-of-absence schedule is valid;
        // ApUapsdUnTagFrame sets it shortly before an absence, and from then on this test holds
        // the remaining frames back.
        const bool bBlocked = pAd->HwCfg.LatchRfRegs.Channel != pPort->Channel || KX_TEST_FLAGS(pAd, kGoRefuse) ||
                              pPort->P2PCfg.bInAbsence != 0 || pPort->P2PCfg.bNoAAbsenceSwitch != 0 ||
                              pPort->P2PCfg.P2PSubState == kP2pSpecialState ||
                              (pPort->P2PCfg.GONoAScheduleValid != 0 && pPort->P2PCfg.bUapsdSPInterrupted != 0);
        if (bBlocked) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                     "--ApUapsdDeQueueUAPSDPacket %d reset-in-progress pAd->flags = %x!!--\n", Pipe, pAd->Flags);
        }
        return bBlocked;
    }
    return KX_TEST_FLAGS(pAd, kOtherRefuse);
}

// Gives the entry's set back; the caller holds the main lock.
void GiveBackSetLocked(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    // The order matters: the clean-up finds the set's queues through UAPSDQAid, so the number may
    // be erased only afterwards, and the bitmap bit is freed only once the queues are empty, so
    // that the next holder does not inherit frames. Example: bitmap 3 and set 1 give 3 & ~2 = 1.
    MAC_TAB_UAPSD_BLOCK& u = pEntry->Uapsd;
    if (u.UAPSDQAid >= NUM_OF_UAPSD_CLI) return;
    ApUapsdCleanupUapsdQueue(pAd, pEntry, 0);
    pAd->UAPSD.UapsdSWQBitmap = static_cast<UCHAR>(pAd->UAPSD.UapsdSWQBitmap & ~(1u << u.UAPSDQAid));
    u.UAPSDQAid = UAPSD_QAID_NONE;
    u.bAPSDAllAC = 0;
    pEntry->ClientStatusFlags &= ~fCLIENT_STATUS_APSD_CAPABLE;
}

}  // namespace

// Takes UapsdLock itself, so a caller that already holds this spin lock must not come here; code
// inside the lock uses GiveBackSetLocked.
void ApUapsdGiveBackSet(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pEntry == nullptr) return;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    GiveBackSetLocked(pAd, pEntry);
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
}

// Turns the QoS information octet of an association into the entry's per-category flags and, under
// UapsdLock, gives, keeps or takes back a queue set. A station that finds no free set stays
// associated but loses the capability flag, and the other functions then treat it as having no
// U-APSD.
void ApUapsdAssocParse(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR QosInfo) {
    if (pAd == nullptr || pPort == nullptr || pEntry == nullptr || pPort->CommonCfg.bAPSDCapable == 0) return;
    MAC_TAB_UAPSD_BLOCK& u = pEntry->Uapsd;
    // Bits 5 and 6 hold the service period length. QosInfo 0x4F gives 2 here and sets the flags of
    // all four categories below.
    u.MaxSPLength = static_cast<UCHAR>((QosInfo >> 5) & 3);
    // The octet's bits run VO, VI, BK, BE from bit 0, while the array follows the queue indices
    // BK, BE, VI, VO. Example: 0x05 means voice and background and becomes {1, 0, 0, 1}.
    const UCHAR bits[NUM_OF_UAPSD_AC] = {
        static_cast<UCHAR>((QosInfo & kQosInfoBk) != 0), static_cast<UCHAR>((QosInfo & kQosInfoBe) != 0),
        static_cast<UCHAR>((QosInfo & kQosInfoVi) != 0), static_cast<UCHAR>((QosInfo & kQosInfoVo) != 0)};
    bool bAny = false;
    bool bAll = true;
    for (ULONG i = 0; i < NUM_OF_UAPSD_AC; ++i) {
        // One announced bit makes a category both trigger-enabled and delivery-enabled; the two
        // arrays are filled alike here.
        u.bAPSDCapablePerAC[i] = bits[i];
        u.bAPSDDeliverEnabledPerAC[i] = bits[i];
        bAny = bAny || bits[i] != 0;
        bAll = bAll && bits[i] != 0;
    }
    // The search for a free bit and its marking must happen under one hold of the lock, otherwise
    // two stations associating together could get the same set.
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    if (!bAny || !UapsdPort(pAd, pPort)) {
        // A station that held a set and now asks for no U-APSD gives it back: it would be lost otherwise.
        GiveBackSetLocked(pAd, pEntry);
        // GiveBackSetLocked returns before it touches the flag when the station holds no set, so
        // the flag is cleared here for that case.
        pEntry->ClientStatusFlags &= ~fCLIENT_STATUS_APSD_CAPABLE;
    } else if (HoldsSet(pEntry)) {
        // A station that associates again keeps the set it holds.
    } else if (pAd->UAPSD.UapsdSWQBitmap < (1u << NUM_OF_UAPSD_CLI)) {
        UCHAR set = UAPSD_QAID_NONE;
        // Takes the lowest clear bit; the loop ends as soon as set is no longer UAPSD_QAID_NONE.
        // With bitmap 1 it passes over set 0 and picks set 1.
        for (UCHAR n = 0; n < NUM_OF_UAPSD_CLI && set == UAPSD_QAID_NONE; ++n)
            if ((pAd->UAPSD.UapsdSWQBitmap & (1u << n)) == 0) set = n;
        // This is where the station ends up when the sets are used up: with two sets taken the
        // bitmap is 3, still below 1 << 2 = 4, so the outer test passes and the loop finds no
        // clear bit.
        if (set == UAPSD_QAID_NONE) {
            pEntry->ClientStatusFlags &= ~fCLIENT_STATUS_APSD_CAPABLE;
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                     "assoc uapsd> UAPSDQ Entries are not enough ~~~ So disable uapsd\n");
        } else {
            pEntry->ClientStatusFlags |= fCLIENT_STATUS_APSD_CAPABLE;
            u.UAPSDQAid = set;
            pAd->UAPSD.UapsdSWQBitmap = static_cast<UCHAR>(pAd->UAPSD.UapsdSWQBitmap | (1u << set));
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "assoc uapsd> Client with apsd capable JOIN (pEntry->UAPSDQAid=%d, "
                     "pAd->UAPSD.UapsdSWQBitmap=%d)\n",
                     u.UAPSDQAid, pAd->UAPSD.UapsdSWQBitmap);
        }
    } else {
        pEntry->ClientStatusFlags &= ~fCLIENT_STATUS_APSD_CAPABLE;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                 "assoc uapsd> Entry Queue is not enough. So disable client apsd (pAd->UAPSD.UapsdSWQBitmap=%d)\n",
                 pAd->UAPSD.UapsdSWQBitmap);
    }
    // Tested after the allocation, so a station that was refused a set gets 0 even if it announced
    // all four categories. The delivery and the maintenance use this flag to decide when the TIM
    // bit may go.
    if (HoldsSet(pEntry) && bAll) {
        u.bAPSDAllAC = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "assoc uapsd> all AC are UAPSD\n");
    } else {
        u.bAPSDAllAC = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "assoc uapsd> at least one AC is not UAPSD %d -%d -%d -%d\n",
                 bits[kQidBe], bits[kQidBk], bits[kQidVi], bits[kQidVo]);
    }
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
}

// QueIdx is a station queue index (0 background to 3 voice), not a pipe. On STATUS_UNSUCCESSFUL
// the unit has been neither queued nor completed here, so it stays with the caller.
NDIS_STATUS ApUapsdPacketEnqueue(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, PXCU pXcu, UCHAR QueIdx) {
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "uapsd> pEntry == NULL!\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (pAd == nullptr || pXcu == nullptr || QueIdx >= NUM_OF_UAPSD_AC) return STATUS_UNSUCCESSFUL;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    KX_QUEUE_HEADER* pQueue = &pEntry->Uapsd.UAPSDQueue[QueIdx];
    if (pQueue->Number >= kMaxUapsdQueueFrames) {
        // Copied while the lock is held, because the message is printed after the release, when
        // the number may already have changed.
        const ULONG held = pQueue->Number;
        NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "uapsd> many(%ld) WCID(%d) AC(%d)\n", static_cast<long>(held),
                 pEntry->wcid, QueIdx);
        return STATUS_UNSUCCESSFUL;
    }
    ApPsQueueAppend(pQueue, pXcu);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "Chk::%s(%d)==>Insert ac ps Q#%d, pQueUapsd->Number(=%d)\n", __func__,
             __LINE__, QueIdx, static_cast<int>(pQueue->Number));
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
    return NDIS_STATUS_SUCCESS;
}

// Moves the frames of a station's queues into its set without tagging them and without opening a
// service period, unlike ApUapsdTriggerFrameHandle. Nothing is transmitted here; the frames wait
// in the set for a run of ApUapsdDeQueueUAPSDPacket on their pipe.
void ApUapsdAllPacketDeliver(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pEntry == nullptr || pEntry->Uapsd.UAPSDQAid >= NUM_OF_UAPSD_CLI) return;
    const UCHAR set = pEntry->Uapsd.UAPSDQAid;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    for (int i = NUM_OF_UAPSD_AC - 1; i >= 0; --i) {
        const UCHAR m = kWakeMap[i];
        KX_QUEUE_HEADER* pDst = &pAd->UAPSD.TxSwUapsdQueue[set][m];
        for (;;) {
            PXCU pXcu = ApPsQueueRemoveHead(&pEntry->Uapsd.UAPSDQueue[i]);
            if (pXcu == nullptr) break;
            // Lock order: UapsdLock first, then the per-queue lock. The lock is indexed by the
            // destination m, not by i, because it guards the set queue that the delivery on pipe m
            // empties.
            NdisAcquireSpinLock(&pAd->UapsdQueueLock[m]);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                     "uapsd> Insert UAPSDQueue to TxSwUapsdQueue (Number before= %d)\n",
                     static_cast<int>(pDst->Number));
            ApPsQueueAppend(pDst, pXcu);
            NdisReleaseSpinLock(&pAd->UapsdQueueLock[m]);
        }
    }
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
}

// Returns FALSE when the frame does not count as a trigger for this station, and TRUE when it was
// dealt with, also if a running service period left nothing to do. Frames move from the station
// queues to the set under the lock; the transmit follows after its release.
BOOLEAN ApUapsdTriggerFrameHandle(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, UCHAR UserPriority) {
    if (pAd == nullptr || pEntry == nullptr || !UapsdPort(pAd, pPort) || !HoldsSet(pEntry)) return FALSE;
    // Example: priority 5 maps to queue 2, video; if the station did not announce video, the frame
    // triggers nothing.
    const UCHAR trigger = kPriorityToQueue[UserPriority & 7];
    if (pEntry->Uapsd.bAPSDCapablePerAC[trigger] == 0) return FALSE;
    const UCHAR set = pEntry->Uapsd.UAPSDQAid;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    if (pEntry->Uapsd.bAPSDFlagSPStart != 0) {
        // Frames still in the set mean the open period goes on. What has gathered in the station
        // queues meanwhile is left there for a later trigger.
        if (SetFrames(pAd, set) != 0) {
            NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
            return TRUE;  // a service period is still being served
        }
        // Everything of the last one has gone and the station asks again: a tag that was never seen
        // leaving must not hold the station to the old service period.
        pEntry->Uapsd.bAPSDFlagSPStart = 0;
        for (ULONG& t : pEntry->Uapsd.UAPSDTagOffset) t = 0;
    }
    // Move what the station's queues hold into its set, highest category first, each frame tagged so that
    // the service period closes once the last one has left the ring.
    PXCU pLast = nullptr;
    for (int i = NUM_OF_UAPSD_AC - 1; i >= 0; --i) {
        const UCHAR m = kWakeMap[i];
        for (;;) {
            PXCU pXcu = ApPsQueueRemoveHead(&pEntry->Uapsd.UAPSDQueue[i]);
            if (pXcu == nullptr) break;
            // Each frame is first marked as having a successor, since the loop cannot know which
            // one is the last. The marks are corrected on pLast after the loop.
            pXcu->bUapsdTag = 1;
            pXcu->bMoreData = 1;
            pXcu->bEosp = 0;
            NdisAcquireSpinLock(&pAd->UapsdQueueLock[m]);
            ApPsQueueAppend(&pAd->UAPSD.TxSwUapsdQueue[set][m], pXcu);
            NdisReleaseSpinLock(&pAd->UapsdQueueLock[m]);
            pLast = pXcu;
        }
    }
    // pLast is the frame moved last. With two voice frames and one best-effort frame held, the
    // best-effort frame gets the end-of-service-period mark and the voice frames keep more-data
    // set.
    if (pLast != nullptr) {
        pLast->bMoreData = 0;
        pLast->bEosp = 1;
        // Has to be set before the delivery starts: ApUapsdUnTagFrame passes over entries without
        // an open period, so a completion would not close it.
        pEntry->Uapsd.bAPSDFlagSPStart = 1;
        pEntry->Uapsd.UAPSDTxNum = 0;
    }
    // Released before anything is sent, because ApUapsdDeQueueUAPSDPacket takes UapsdLock itself
    // when it checks the TIM bit.
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
    // bAPSDFlagSPStart stays 0 on this path: the QoS-Null carries the end mark itself, so there is
    // no tagged frame whose completion would have to close the period.
    if (pLast == nullptr) {
        // Nothing held: the service period opens and ends with a QoS-Null of the trigger's priority.
        ApUapsdSendNullFrame(pAd, pPort, pEntry->Addr, pEntry->CurrTxRate, TRUE, TRUE, UserPriority & 7);
        return TRUE;
    }
    for (int p = NUM_OF_UAPSD_AC - 1; p >= 0; --p) ApUapsdDeQueueUAPSDPacket(pAd, pPort, static_cast<UCHAR>(p), pEntry);
    return TRUE;
}

// Takes no UapsdLock, because GiveBackSetLocked and ApUapsdQueueMaintenance call it with that lock
// held; the per-queue locks are taken inside. The station keeps its set number and its bitmap bit.
// A nonzero bCleanup empties the sets of other stations too, not just this one's.
void ApUapsdCleanupUapsdQueue(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR bCleanup) {
    if (pAd == nullptr || pEntry == nullptr) return;
    MAC_TAB_UAPSD_BLOCK& u = pEntry->Uapsd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "clean uapsd>size of UAPSDQueue= %d-%d-%d-%d\n",
             static_cast<int>(u.UAPSDQueue[0].Number), static_cast<int>(u.UAPSDQueue[1].Number),
             static_cast<int>(u.UAPSDQueue[2].Number), static_cast<int>(u.UAPSDQueue[3].Number));
    for (KX_QUEUE_HEADER& q : u.UAPSDQueue) ApCleanupPsQueue(pAd, &q);
    u.UAPSDTxNum = 0;
    u.bAPSDFlagSPStart = 0;
    if (bCleanup != 0) {
        for (UCHAR set = 0; set < NUM_OF_UAPSD_CLI; ++set) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "clean uapsd>#%d  Reset all UAPSD SWQ (max NUM_OF_UAPSD_CLI=%d)\n", set,
                     static_cast<int>(NUM_OF_UAPSD_CLI));
            for (UCHAR i = 0; i < NUM_OF_UAPSD_AC; ++i) DropSetQueue(pAd, set, i);
        }
    } else if (u.UAPSDQAid < NUM_OF_UAPSD_CLI) {
        const KX_QUEUE_HEADER* q = pAd->UAPSD.TxSwUapsdQueue[u.UAPSDQAid];
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "clean uapsd>size of TxSwUapsdQueue= %d-%d-%d-%d\n",
                 static_cast<int>(q[0].Number), static_cast<int>(q[1].Number), static_cast<int>(q[2].Number),
                 static_cast<int>(q[3].Number));
        for (UCHAR i = 0; i < NUM_OF_UAPSD_AC; ++i) DropSetQueue(pAd, u.UAPSDQAid, i);
    }
}

// One round of upkeep for one station: drops frames that stay too long, then clears the TIM bit if
// nothing is left that it should announce.
void ApUapsdQueueMaintenance(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pEntry == nullptr || pAd->pTxCfg == nullptr) return;
    PPORT pPort = pEntry->pPort;
    MAC_TAB_UAPSD_BLOCK& u = pEntry->Uapsd;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    if (StationFrames(pEntry) != 0 || SetFrames(pAd, u.UAPSDQAid) != 0) {
        // Counts rounds that found frames, not the age of a frame. An empty round or a drop sets
        // it back to 0.
        if (++u.UapsdIdleCount > kIdleRoundsLimit) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "uapsd> UAPSD queue timeout! clean all queued frames...\n");
            ApUapsdCleanupUapsdQueue(pAd, pEntry, 0);
            u.UapsdIdleCount = 0;
        }
    } else {
        u.UapsdIdleCount = 0;
    }
    // Counted after the possible clean-up, so a set that was just emptied already lets the TIM bit
    // go in this round.
    const bool bSetEmpty = SetFrames(pAd, u.UAPSDQAid) == 0;
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
    if (pPort == nullptr) return;
    PLATFORM_RW_LOCK_STATE ls;
    // The power-save queue has a lock of its own, taken only after UapsdLock is released, so the
    // two are not nested here.
    PlatformAcquireReadLock(&pAd->pTxCfg->PsQueueLock, &ls);
    const bool bPsEmpty = pEntry->PsQueue.Number == 0;
    PlatformReleaseRWLock(&pAd->pTxCfg->PsQueueLock, &ls);
    // If the four categories are all under U-APSD, the set and the power-save queue must both be
    // empty before the bit goes. For a mixed station the TIM speaks for the categories outside
    // U-APSD, so the power-save queue alone decides.
    if (u.bAPSDAllAC != 0) {
        if (bSetEmpty && bPsEmpty) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                     "clear  client#%d TIM in ApMlmePeriodicExec :: UAPSD Case ALL AC are UAPSD::\n", pEntry->wcid);
            ApClearTimBit(pPort, pEntry->wcid);
        }
    } else if (bPsEmpty) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                 "clear  client#%d TIM in ApUapsdQueueMaintenance :: UAPSD Case ALL AC are not UAPSD::\n",
                 pEntry->wcid);
        ApClearTimBit(pPort, pEntry->wcid);
    }
}

// Upper limit of frames for one delivery run: 64 without a notice-of-absence schedule, 1 while the
// group owner is present with enough time left, and 0 otherwise. The single frame makes the next
// run read the clock again before it sends more.
ULONG ApUapsdGetNextPktNum(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    if (pEntry == nullptr || pAd == nullptr || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, " uapsd> ApUapsdGetNextPktNum=0 due to null entry\n");
        return 0;
    }
    if (pPort->P2PCfg.GONoAScheduleValid == 0) return kMaxFramesPerRun;
    const ULONG now = CurrentTsf(pAd);
    // With now = 10000 the next time point must lie above 13000: 13001 allows one frame, 13000
    // none.
    if (pPort->P2PCfg.bInAbsence == 0 && pPort->P2PCfg.bNoAAbsenceSwitch == 0 &&
        pPort->P2PCfg.NextTimePointForWMMPSCounting > now + kNoAGuardUs) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, " uapsd> ApUapsdGetNextPktNum=%d within NoA Schedule\n", 1);
        return 1;
    }
    return 0;
}

// Sends frames of the station's set queue for one pipe until the limit, a blocked port, a full
// ring or an error stops it, then checks the TIM bit. Call it without UapsdLock or the pipe's
// queue lock held.
void ApUapsdDeQueueUAPSDPacket(PADAPTER pAd, PPORT pPort, UCHAR Pipe, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pPort == nullptr || pEntry == nullptr || pAd->pTxCfg == nullptr) return;
    TX_CFG* pTx = pAd->pTxCfg;
    if (Pipe >= NUM_OF_UAPSD_AC) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d]Error BulkOutPipeId=%d (Return)\n", __func__, __LINE__, Pipe);
        return;
    }
    const UCHAR set = pEntry->Uapsd.UAPSDQAid;
    if (set >= NUM_OF_UAPSD_CLI) return;
    // A cheap first check for a single descriptor; the real need of a frame is asked for in the
    // loop, once its fragment count is known.
    if (NdisCommonFreeDescriptorRequest(pAd, TX_ROOM_KIND_DATA_RING, Pipe, 1) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "--ApUapsdDeQueueUAPSDPacket %d queue full !!  early return\n",
                 Pipe);
        return;
    }
    const ULONG allowed = ApUapsdGetNextPktNum(pAd, pPort, pEntry);
    if (allowed == 0) return;

    // The running mark admits one run per pipe, and a second caller leaves at once instead of
    // waiting. It is needed besides the queue lock because that lock is dropped during each
    // transmit, when another run could overtake this one and change the frame order.
    NdisAcquireSpinLock(&pTx->DeQueueRunningLock[Pipe]);
    if (pTx->DeQueueRunning[Pipe] != 0) {
        NdisReleaseSpinLock(&pTx->DeQueueRunningLock[Pipe]);
        return;
    }
    // From here on the function must reach its end, where the mark is cleared; a return in between
    // would stop the pipe for good. That is why the loop leaves with break.
    pTx->DeQueueRunning[Pipe] = 1;
    NdisReleaseSpinLock(&pTx->DeQueueRunningLock[Pipe]);

    KX_QUEUE_HEADER* pQueue = &pAd->UAPSD.TxSwUapsdQueue[set][Pipe];
    ULONG sent = 0;
    NdisAcquireSpinLock(&pAd->UapsdQueueLock[Pipe]);
    while (pQueue->Head != nullptr && sent < allowed) {
        // Asked again for each frame, since an absence, a reset or a channel change can begin
        // while the lock is released for the transmit.
        if (DeliveryBlocked(pAd, pPort, Pipe)) break;
        PXCU pXcu = ApPsQueueRemoveHead(pQueue);
        if (NdisCommonFreeDescriptorRequest(pAd, TX_ROOM_KIND_DATA_RING, Pipe, pXcu->FragCount) != STATUS_SUCCESS) {
            InsertHead(pQueue, pXcu);
            break;
        }
        // The ring writer takes its own locks: the queue lock is not held across the transmit.
        NdisReleaseSpinLock(&pAd->UapsdQueueLock[Pipe]);
        NDIS_STATUS status = STATUS_UNSUCCESSFUL;
        if (pXcu->bApFrame == 1) {
            // ApUapsdTagFrame reads this field to choose the pipe under which it records the ring
            // position, so it must be set before the transmit.
            pXcu->BulkOutPipeId = Pipe;
            status = ApDataHardTransmit(pAd, pXcu);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s ==> Unknown OpMode [%d]\n", __func__, pXcu->bApFrame);
        }
        NdisAcquireSpinLock(&pAd->UapsdQueueLock[Pipe]);
        // The ring ran short after all: the unit is still ours and goes back to the head, to be
        // the first of a later run.
        if (status == NDIS_STATUS_RESOURCES) {
            InsertHead(pQueue, pXcu);
            break;
        }
        // Other failures, including a unit that is not an access point frame, complete the unit as
        // failed and end the run. The queue lock is released around the completion call.
        if (status != NDIS_STATUS_SUCCESS) {
            NdisReleaseSpinLock(&pAd->UapsdQueueLock[Pipe]);
            PlatformCompleteTxPacket(pAd, pXcu, STATUS_UNSUCCESSFUL);
            NdisAcquireSpinLock(&pAd->UapsdQueueLock[Pipe]);
            break;
        }
        ++sent;
    }
    NdisReleaseSpinLock(&pAd->UapsdQueueLock[Pipe]);

    // Aid equals the entry's index in the pool of 32, so 31 is the highest value; 0 is left out.
    // The set is counted only after the queue lock was released, because other paths take
    // UapsdLock first and the queue lock second; the reverse order could deadlock.
    if (pEntry->Uapsd.bAPSDAllAC != 0 && pEntry->Aid >= 1 && pEntry->Aid <= 31) {
        NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
        const bool bEmpty = SetFrames(pAd, set) == 0;
        NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
        if (bEmpty && ApClearTimBit(pPort, static_cast<UCHAR>(pEntry->Aid))) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, " %s : Clear TIM, Current bit map=%d \n", __func__,
                     static_cast<int>(pPort->SoftAP.TimBitmap[0]));
            // The beacon is rebuilt through the command queue, and only when ApClearTimBit
            // returned true.
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_BEACON_PORT_UPDATE, nullptr, 0);
        }
    }
    NdisAcquireSpinLock(&pTx->DeQueueRunningLock[Pipe]);
    pTx->DeQueueRunning[Pipe] = 0;
    NdisReleaseSpinLock(&pTx->DeQueueRunningLock[Pipe]);
}

// Records where a frame of a service period was written in its pipe's ring, so that
// ApUapsdUnTagFrame can tell when it has left. FALSE means nothing was recorded, because the port,
// the entry or the pipe was not valid.
BOOLEAN ApUapsdTagFrame(PADAPTER pAd, PXCU pXcu, UCHAR Wcid, ULONG WritePosition) {
    if (pAd == nullptr || pXcu == nullptr || pXcu->PortNumber >= MAX_NUM_OF_PORTS) return FALSE;
    PPORT pPort = pAd->PortList[pXcu->PortNumber];
    PMAC_TAB_ENTRY pEntry = pPort != nullptr ? MacTabFindEntryByWcid(pPort, Wcid) : nullptr;
    // The position is one of the ring of the pipe that carries the frame: the completion of that pipe
    // looks for it there.
    const UCHAR pipe = pXcu->BulkOutPipeId;
    if (pEntry == nullptr || pipe >= NUM_OF_UAPSD_AC) return FALSE;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    // One position is kept per pipe and a later frame overwrites it: after frames at 100 and 300
    // the tag is 300, so the completion waits for the newer one. A value of 0 stands for no tag.
    pEntry->Uapsd.UAPSDTagOffset[pipe] = WritePosition;
    ++pEntry->Uapsd.UAPSDTxNum;
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "uapsd> tag offset = %d, AcQueId=%d\n", static_cast<int>(WritePosition),
             pXcu->QueIdx);
    return TRUE;
}

// FramesLeft counts the frames that follow this one; with anything but 0 the unit stays unchanged,
// and an existing mark is not removed.
void ApUapsdMarkLastFrameEosp(PADAPTER pAd, ULONG FramesLeft, PXCU pXcu) {
    if (pAd == nullptr || pXcu == nullptr || FramesLeft != 0) return;
    pXcu->bEosp = 1;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "uapsd>[#1] HardTX: the LAST pkt, change Eosp to 1 (Num=%d)\n",
             static_cast<int>(FramesLeft));
}

// Ends an open service period; without one it changes nothing, so a repeated call does no harm.
// With bNoAInterrupt set the frames in the set and their count are kept across the absence,
// otherwise the set is emptied. Takes UapsdLock itself.
void ApUapsdCloseServicePeriod(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR bNoAInterrupt) {
    if (pAd == nullptr || pEntry == nullptr) return;
    NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
    MAC_TAB_UAPSD_BLOCK& u = pEntry->Uapsd;
    if (pEntry->ValidAsCLI != 0 && u.bAPSDFlagSPStart != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "uapsd> [#%d ] Close Service Period !!! bNoAInterrupt=%d\n",
                 pEntry->wcid, bNoAInterrupt);
        if (bNoAInterrupt == 0) {
            u.UAPSDTxNum = 0;
            if (u.UAPSDQAid < NUM_OF_UAPSD_CLI)
                for (UCHAR i = 0; i < NUM_OF_UAPSD_AC; ++i) DropSetQueue(pAd, u.UAPSDQAid, i);
        }
        u.bAPSDFlagSPStart = 0;
        // Positions of the finished period must not remain, or a completion during the next one
        // could match them and close it too early.
        for (ULONG& t : u.UAPSDTagOffset) t = 0;
    }
    NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
}

// Runs for a finished stretch of a pipe's ring. It first interrupts the service periods if an
// absence is near, then clears the tags whose frames have left and closes the periods that are
// done. The read lock keeps the entry list stable during both walks.
void ApUapsdUnTagFrame(PADAPTER pAd, UCHAR Pipe, ULONG BulkStartPos, ULONG BulkEndPos) {
    PPORT pPort = pAd != nullptr ? pAd->PortList[0] : nullptr;
    if (pPort == nullptr || Pipe >= NUM_OF_UAPSD_AC) return;
    PLATFORM_RW_LOCK_STATE ls;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &ls);
    if (pPort->P2PCfg.GONoAScheduleValid != 0) {
        const ULONG now = CurrentTsf(pAd);
        const ULONG next = pPort->P2PCfg.NextTimePointForWMMPSCounting;
        // Tested before the subtraction because the values are unsigned: a time point already past
        // would wrap to a huge distance.
        if (next > now) {
            // With next = 12000 and now = 10000 the distance of 2000 is below the guard and the
            // open periods close with their frames kept. The mark prevents a repeat at the
            // following completions, and DeliveryBlocked reads it too.
            if (next - now < kNoAGuardUs && pPort->P2PCfg.bUapsdSPInterrupted == 0) {
                pPort->P2PCfg.bUapsdSPInterrupted = 1;
                for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next)
                    if (p->ValidAsCLI != 0) ApUapsdCloseServicePeriod(pAd, p, 1);
            }
        } else {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP,
                     "ApUapsdUnTagFrame: NextTimePointForWMMPSCounting= %d, CurrentTime= %d\n", static_cast<int>(next),
                     static_cast<int>(now));
        }
    }
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr; p = p->Next) {
        if (p->ValidAsCLI == 0) continue;
        NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
        const ULONG t = p->Uapsd.UAPSDTagOffset[Pipe];
        bool bLeft = false;
        if (p->Uapsd.bAPSDFlagSPStart != 0 && t != 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "uapsd> untag - bulkStartPos = %d\n",
                     static_cast<int>(BulkStartPos));
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "uapsd> untag - bulkEnPos = %d\n", static_cast<int>(BulkEndPos));
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "uapsd> untag - record offset = %d ( QId=%d )\n",
                     static_cast<int>(t), Pipe);
            // Three ways to count as left. From 100 to 300, a tag of 200 lies inside. In a stretch
            // that wraps, from 900 to 100, tags 950 and 50 match but 500 does not. A tag of 40
            // before a stretch from 100 to 300 is taken as already passed, so there only a tag
            // above 300 stays.
            bLeft = (BulkStartPos <= t && t <= BulkEndPos) ||
                    (BulkEndPos < BulkStartPos && (t >= BulkStartPos || t <= BulkEndPos)) ||
                    (BulkStartPos < BulkEndPos && t <= BulkStartPos);
            if (bLeft) p->Uapsd.UAPSDTagOffset[Pipe] = 0;
        }
        // A tag that has left is not enough: while the set still holds frames the period stays
        // open, and the next frame sent records a new tag.
        const bool bClose = bLeft && SetFrames(pAd, p->Uapsd.UAPSDQAid) == 0;
        // Released before the close, which takes the same spin lock.
        NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
        if (bClose) ApUapsdCloseServicePeriod(pAd, p, 0);
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &ls);
}

// Builds a Null or QoS-Null frame from the access point to one station and hands it to the
// management transmit. RateIdx enters only the duration field and is not passed on.
void ApUapsdSendNullFrame(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, UCHAR RateIdx, UCHAR bQosNull, UCHAR bEosp,
                          UCHAR UserPriority) {
    if (pAd == nullptr || pPort == nullptr || pDa == nullptr || pAd->pTxCfg == nullptr) return;
    if (KX_TEST_FLAGS(pAd, kNullRefuse)) return;
    UCHAR frame[kQosNullLen] = {};
    const USHORT fc = static_cast<USHORT>((bQosNull != 0 ? kFcQosNull : kFcNull) | kFcFromDs);
    // The station answers with an ACK of 14 bytes after a SIFS, and the duration reserves the
    // medium for both.
    const USHORT duration = static_cast<USHORT>(pPort->SifsTime + XmitCalcDuration(pAd, RateIdx, 14));
    // Header fields are stored low byte first: a QoS-Null has 0x00C8 | 0x0200 = 0x02C8, sent as C8
    // 02.
    frame[0] = static_cast<UCHAR>(fc & 0xFF);
    frame[1] = static_cast<UCHAR>(fc >> 8);
    frame[2] = static_cast<UCHAR>(duration & 0xFF);
    frame[3] = static_cast<UCHAR>(duration >> 8);
    PlatformMoveMemory(frame + 4, pDa, MAC_ADDR_LEN);
    // In a frame from the distribution system address 2 is the BSSID and address 3 the source; the
    // access point is both, so the BSSID is written twice.
    PlatformMoveMemory(frame + 10, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(frame + 16, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    // Sequence control stays 0: the management transmit numbers the frame.
    ULONG length = kNullLen;
    if (bQosNull != 0) {
        // Priority in the low three bits, end of service period in bit 4: priority 5 with the mark
        // gives 0x15.
        frame[24] = static_cast<UCHAR>((UserPriority & 7) | (bEosp != 0 ? kQosEosp : 0));
        frame[25] = 0;
        length = kQosNullLen;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "uapsd > In ap send null frame, bQosNull=%d, and bEOSP=%d\n", bQosNull,
             bEosp);
    NdisCommonMiniportMMRequest(pAd, frame, length, 0);
}
