// Notice of absence and opportunistic power save, run in software on the chip's TSF: a millisecond timer
// fires at every switch between presence and absence and queues KX_CMD_P2P_NOA_TIMEOUT; the P2P command
// thread switches the state, pauses or resumes the beacon synchronisation, holds or releases management
// frames and re-arms the timer. The timer callbacks run at DISPATCH_LEVEL and only set flags or queue
// commands; all schedule arithmetic runs on the P2P command thread (PASSIVE_LEVEL, TSF reads over USB).
// Wi-Fi Direct runs on port 0.
#include "driver/chip/bss_sync.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/noa_dequeue.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kNoAAttrId = 12;
constexpr UCHAR kContinuous = 255;
constexpr ULONG kOffsetContinuous = 0x6400;  // 25 TU
constexpr ULONG kOffsetCounted = 0xC800;     // 50 TU
constexpr ULONG kAfterBeacon = 0x7D000;      // 500 TU
constexpr ULONG kLongAbsence = 0x11800;      // 70 TU
constexpr ULONG kPauseSyncFrom = 0x19000;    // 100 TU
constexpr ULONG kDefaultInterval = 0x19000;
constexpr ULONG kClientLate = 0x200;
constexpr ULONG kPreAbsenceMs = 10;
constexpr ULONG kBeaconRunUs = 3000;   // a beacon with its Wi-Fi Direct elements on the air, at the longest
constexpr ULONG kSwitchLateUs = 2000;  // how late the switch timer (whole milliseconds) holds the beacons
constexpr ULONG kHoldAheadUs = 2000;   // a switch brought ahead of a TBTT comes this far before it
constexpr UCHAR kRoleAp = 1;
constexpr ULONG kClientInitialTsf = 0x333;
constexpr USHORT kRegAbsent = 0x1114;
constexpr ULONG kAbsentBit = 1u << 20;
constexpr USHORT kRegNoACtrl = 0x112C;

bool HaltingOrGone(PADAPTER pAd) {
    return KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
}

PPORT Port0(PADAPTER pAd) { return pAd->PortList[0]; }

bool SwNoA(const PORT* pPort) { return (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_SW_NOA) != 0; }

// The TSF low word (32 bits, microseconds); `fallback` when it cannot be read.
ULONG ReadTsfLow(PADAPTER pAd, ULONG fallback) {
    ULONG high = 0;
    ULONG low = fallback;
    if (!NT_SUCCESS(KxAsicReadTsf(pAd, &high, &low))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "[%s] UNABLE TO READ REGISTER %x \n", __func__, KX_TSF_LOW_REG);
        return fallback;
    }
    return low;
}

// Frees every frame still held for an absence.
void DropHeldFrames(PADAPTER pAd) {
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    NdisAcquireSpinLock(&q->Lock);
    while (q->Head != nullptr) {
        MGMT_RING_SLOT* pSlot = q->Head;
        q->Head = pSlot->pNext;
        pSlot->pNext = nullptr;
        if (q->Number != 0) --q->Number;
        PUCHAR pFrame = pSlot->pBuffer;
        NdisAcquireSpinLock(&pAd->pHifCfg->MgmtRingLock);
        pSlot->pBuffer = nullptr;
        pSlot->Length = 0;
        pSlot->Valid = 0;
        NdisReleaseSpinLock(&pAd->pHifCfg->MgmtRingLock);
        if (pFrame != nullptr) PlatformFreeMemory(pFrame, MGMT_FRAME_BUFFER_SIZE);
    }
    q->Tail = nullptr;
    NdisReleaseSpinLock(&q->Lock);
}

bool HeldFrames(PADAPTER pAd) {
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    NdisAcquireSpinLock(&q->Lock);
    const bool any = q->Number != 0;
    NdisReleaseSpinLock(&q->Lock);
    return any;
}

// Sends the frames held during an absence. One dequeue run sends what the management contexts take; while
// frames remain and the port stays present, the run is repeated as the contexts complete (a millisecond
// apart, a few times at most), so that no frame waits a whole period or, after the schedule's end, forever.
void ReleaseHeldFrames(PADAPTER pAd) {
    constexpr int kRounds = 8;
    constexpr ULONG kRoundUs = 1000;
    PPORT p0 = Port0(pAd);
    for (int round = 0; round < kRounds; ++round) {
        KXDeQueueNoAMgmtPacket(pAd);
        if (!HeldFrames(pAd) || p0 == nullptr || p0->P2PCfg.bInAbsence || KeGetCurrentIrql() != PASSIVE_LEVEL) break;
        PlatformSleep(kRoundUs);
    }
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}

// True while `tsf` has not passed `target` (within half the 32-bit TSF range).
bool TsfNotPast(ULONG tsf, ULONG target) { return static_cast<LONG>(target - tsf) >= 0; }

// The pre-absence timer of a schedule's first absence, `lead` microseconds ahead: the switch timer fires
// only on whole milliseconds after the switch, so the transmit paths hold frames from this timer on (the
// later switches arm it in P2pResetNoATimer).
void ArmFirstPreAbsence(PPORT pPort, ULONG lead) {
    const ULONG ms = (lead + 999) / 1000;
    if (ms > kPreAbsenceMs) PlatformSetTimer(pPort, &pPort->Mlme.P2pPreAbsenTimeOutTimer, ms - kPreAbsenceMs);
}

// The chip's beacons stop for an absence of the group owner and start again with its presence: a beacon at
// a TBTT inside an announced absence would break the notice.
// `restart`: the beacons start again at once when the owner is on its channel (after a one-time absence, a
// held beacon went out as it came and the beacon timer does not beacon while a scan runs).
void HoldBeacons(PADAPTER pAd, P2P_CFG& c, bool hold, bool restart = false) {
    if ((c.bNoABeaconHeld != 0) == hold) return;
    c.bNoABeaconHeld = hold ? 1 : 0;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) return;
    // Off the group's channel the beacons stay held until the radio is back (the channel switch lets go).
    if (hold || pAd->BeaconPort.bHeldAway == 0) KxAsicHoldBeacon(pAd, hold ? TRUE : FALSE);
    PPORT p0 = Port0(pAd);
    if (!hold && restart && p0 != nullptr && pAd->HwCfg.LatchRfRegs.Channel == p0->Channel) MgntPktSendBeacon(p0);
}

// The delay from `tsf` to the switch into the absence that starts at `start`. The switch timer runs on whole
// milliseconds through the command thread, so it holds the beacons up to a couple of milliseconds after the
// start: a TBTT whose beacon would run into the absence or falls in its first milliseconds brings the switch
// ahead of that TBTT (the owner is silent a little early; the TBTT before lies a beacon interval back).
ULONG AbsenceSwitchDelay(PADAPTER pAd, PPORT pPort, ULONG tsf, ULONG start) {
    const ULONG delay = start - tsf;
    ULONG toTbtt = 0;
    if (!NT_SUCCESS(KxAsicReadTbttRemain(pAd, &toTbtt))) return delay;
    const ULONG period = (pPort->CommonCfg.BeaconPeriod != 0 ? pPort->CommonCfg.BeaconPeriod : 100) * 1024u;
    ULONG tbtt = toTbtt;  // the next TBTT, from `tsf` on
    while (static_cast<LONG>(tbtt - (delay - kBeaconRunUs)) < 0) tbtt += period;
    if (static_cast<LONG>(tbtt - (delay + kSwitchLateUs)) >= 0 || tbtt <= kHoldAheadUs) return delay;
    return tbtt - kHoldAheadUs;
}

bool OneTimeAbsence(const P2P_CFG& c) {
    return c.OneTimeNoAState == P2P_ONE_TIME_NOA_ABSENCE || c.OneTimeNoAState == P2P_ONE_TIME_NOA_SCAN_REQUESTED;
}

void GoTimeOut(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    P2P_NOA_SCHEDULE& s = c.GONoASchedule;
    if (c.GONoAScheduleValid == 0 && !OneTimeAbsence(c)) {
        P2pStopNoA(pAd, nullptr);
        return;
    }
    if (s.Count > 0 && s.Count < kContinuous && c.bNoAAwake == 0) {
        --s.Count;
        if (s.Count == 0) {
            P2pStopNoA(pAd, nullptr);
            if (!P2pQueryHwAbsentBit(pAd)) AsicResumeBssSync(pAd);
            return;
        }
    }
    if (c.OneTimeNoAState == P2P_ONE_TIME_NOA_SCAN_REQUESTED) {
        PPORT p0 = Port0(pAd);
        if (c.P2pScanReq[7] != 0 && p0 != nullptr) {
            p0->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
            MlmeEnqueue(pAd, p0, MLME_MACHINE_SYNC, 0, sizeof(c.P2pScanReq), c.P2pScanReq);
        }
        c.OneTimeNoAState = P2P_ONE_TIME_NOA_SCAN_RUNS;
    }
    const bool enteringAbsence = c.bNoAAwake == 1;
    const ULONG nextLen = enteringAbsence ? s.Interval - s.Duration : s.Duration;
    const ULONG tsf = ReadTsfLow(pAd, 0);
    if (s.Count == kContinuous) {
        const bool wrapped = (s.ThreToWrapAround > s.StartTime && tsf > s.ThreToWrapAround) ||
                             (s.ThreToWrapAround <= s.StartTime && s.ThreToWrapAround < tsf && tsf < s.StartTime);
        if (wrapped) {
            c.bNoAResume = 1;
            P2pStopNoA(pAd, nullptr);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pGPTimeOutHandle.!!StopGP.  return.3. will resume.\n");
            return;
        }
    }
    const ULONG passedTarget = c.NextTargetTimePoint;
    // Targets are compared as 32-bit TSF distances, so that a schedule runs on across the TSF's wrap.
    if (TsfNotPast(tsf, c.NextTargetTimePoint)) {
        // Entering a presence, the next switch is into an absence.
        P2pResetNoATimer(
            pAd,
            enteringAbsence ? c.NextTargetTimePoint - tsf : AbsenceSwitchDelay(pAd, pPort, tsf, c.NextTargetTimePoint),
            FALSE);
        c.PrevTargetTimePoint = c.NextTargetTimePoint;
        c.NextTargetTimePoint += nextLen;
    } else {
        if (s.Count == kContinuous) {
            c.bNoAResume = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " Prepare resume NoA. \n");
        }
        P2pStopNoA(pAd, nullptr);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "3 P2pGPTimeOutHandle.!!StopGP.  return.2 \n");
        return;
    }
    if (enteringAbsence) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " ----------------------->>> NoA  Go to SLEEP \n");
        c.bWMMPSInAbsent = 1;
        c.bInAbsence = 1;
        c.bPreAbsence = 1;
        c.bNoAAwake = 0;
        if (s.Duration >= kPauseSyncFrom && !OneTimeAbsence(c)) AsicPauseBssSync(pAd);
        HoldBeacons(pAd, c, true);
        for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
            if (e->WlanIdxRole != ROLE_WLANIDX_BSSID && e->WlanIdxRole != ROLE_WLANIDX_AP && e->ValidAsCLI)
                ApUapsdCloseServicePeriod(pAd, e, TRUE);
        }
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, " NoA  Wake UP ----------------------->>> \n");
    c.bNoAAwake = 1;
    c.bWMMPSInAbsent = 0;
    c.bInAbsence = 0;
    c.bPreAbsence = 0;
    HoldBeacons(pAd, c, false);
    if (!P2pQueryHwAbsentBit(pAd)) AsicResumeBssSync(pAd);
    if (SwNoA(pPort) && s.Count > 100 && P2pAdjustSwNoATimer(pAd, pPort, tsf, passedTarget))
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "SwBasedNoA : Dequeue here. %d\n", s.Count);
    // The frames held during the absence leave at every presence (a continuous schedule included).
    ReleaseHeldFrames(pAd);
}

void ClientTimeOut(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    if (c.NoAGoWcid >= P2P_NOA_GO_WCID_NONE) return;
    if (c.NoAGoWcid != MacTabGetWcidByRole(pPort, kRoleAp))
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pGPTimeOutHandle. !bug, please check driver %d. \n", c.NoAGoWcid);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, c.NoAGoWcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 c.NoAGoWcid);
        return;
    }
    MAC_TAB_P2P_INFO& g = pEntry->P2pInfo;
    if (!g.bNoAValid) return;
    auto& d = g.NoADesc[0];
    if (d.Count > 0 && d.Count < kContinuous && g.bNoAAwake == 0) {
        --d.Count;
        if (d.Count == 0) {
            P2pStopNoA(pAd, pEntry);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "P2pGPTimeOutHandle. Count down to zero!!StopGP.  return.1 \n");
            return;
        }
    }
    const bool enteringAbsence = g.bNoAAwake == 1;
    const ULONG nextLen = enteringAbsence ? d.Interval - d.Duration + kClientLate : d.Duration - kClientLate;
    const ULONG tsf = ReadTsfLow(pAd, kClientInitialTsf);
    if (TsfNotPast(tsf, g.NextTargetTime)) {
        P2pResetNoATimer(pAd, g.NextTargetTime - tsf, FALSE);
        g.PrevTargetTime = g.NextTargetTime;
        c.PrevTargetTimePoint = g.NextTargetTime;
        g.NextTargetTime += nextLen;
    } else {
        P2pStopNoA(pAd, pEntry);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "4  P2pGPTimeOutHandle.!!StopGP.  Error Case. shoudn't happen! \n");
        return;
    }
    if (enteringAbsence) {
        g.bNoAAwake = 0;
        c.bInAbsence = 1;
        c.bPreAbsence = 1;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Enter Absence now ======> %d\n", tsf);
        return;
    }
    g.bNoAAwake = 1;
    c.bInAbsence = 0;
    c.bPreAbsence = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Enter Awake now ======= %d\n", tsf);
    if (pPort->CommonCfg.bAPSDCapable && pAd->StaCfg.Psm != 0) {
        for (UCHAR q = 0; q < 4; ++q) {
            if (!c.bMoreDataQueue[q]) continue;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                     "P2pGPTimeOutHandle!WMM-PS!Wakeup! QueId#%d sends a Qos Null frame to GO due to MoreData \n", q);
            XmitSendNullFrame(pAd, pPort, pPort->CommonCfg.TxRate, TRUE);
            c.bMoreDataQueue[q] = 0;
        }
    }
    ReleaseHeldFrames(pAd);
}

}  // namespace

BOOLEAN P2pQueryHwAbsentBit(PADAPTER pAd) {
    ULONG v = 0;
    MacIoRead32(pAd, kRegAbsent, &v);
    return (v & kAbsentBit) != 0 ? TRUE : FALSE;
}

BOOLEAN P2pResetNoATimer(PADAPTER pAd, ULONG Delay, BOOLEAN bOneTimeNoA) {
    PPORT pPort = Port0(pAd);
    if (pPort == nullptr) return FALSE;
    if (!SwNoA(pPort)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "No GP support in USB device\n");
        return FALSE;
    }
    // Whole milliseconds, rounded up: the timer never fires before the switch it is for (a shift by 10 would
    // divide by 1,024 and fire 2.3 % early, 13 ms before a first absence 580 ms ahead), and a switch less
    // than a millisecond ahead still gets its timer.
    if (Delay == 0 || Delay > 0xFFFF * 1000u) return FALSE;
    const ULONG ms = (Delay + 999) / 1000;
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "[%s] Set NoA Timer = %ld \n", __func__, static_cast<long>(ms));
    PlatformSetTimer(pPort, &pPort->Mlme.P2pSwNoATimeOutTimer, ms);
    ++c.NoATimerArmCount;
    if (c.bNoAAwake == 0 && !bOneTimeNoA && ms > kPreAbsenceMs)
        PlatformSetTimer(pPort, &pPort->Mlme.P2pPreAbsenTimeOutTimer, ms - kPreAbsenceMs);
    return TRUE;
}

void P2pGOStartNoA(PADAPTER pAd, PPORT pPort, BOOLEAN bOneTimeNoA) {
    P2P_CFG& c = pPort->P2PCfg;
    P2P_NOA_SCHEDULE& s = c.GONoASchedule;
    if (s.Duration == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "   .!!!!wrong command to start NoA. Duration is =  %d  \n",
                 s.Duration);
        return;
    }
    if (s.Interval == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "   .!!!!wrong command to start NoA. Interval is =  %d  \n",
                 s.Interval);
        return;
    }
    if (s.Count == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "   .!!!!wrong command to start NoA. Count is =  %d  \n", s.Count);
        return;
    }
    DropHeldFrames(pAd);
    const ULONG offset = s.Count == kContinuous ? kOffsetContinuous : kOffsetCounted;
    P2pStopOpPS(pAd, pPort);
    ++c.NoAIndex;
    if (!bOneTimeNoA) c.GONoAScheduleValid = 1;
    ULONG high = 0;
    ULONG tsf = 0;
    ULONG toTbtt = 0;
    if (!NT_SUCCESS(KxAsicReadTsf(pAd, &high, &tsf)))
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "[%s] UNABLE TO READ REGISTER %x \n", __func__, KX_TSF_LOW_REG);
    KxAsicReadTbttRemain(pAd, &toTbtt);
    s.TsfHigh = high;
    if (!bOneTimeNoA) {
        const ULONG delay = toTbtt + offset + kAfterBeacon;
        const ULONG base = tsf + delay;
        c.NoAScheduleStart = base;
        s.StartTime = s.Duration > kLongAbsence ? base - offset : base;
        // The absences run from the start the attribute announces: a long absence is announced from the
        // beacon on (offset earlier), and the group owner must be silent from there, not from `base`.
        const ULONG lead = AbsenceSwitchDelay(pAd, pPort, tsf, s.StartTime);
        c.NextTargetTimePoint = s.StartTime + s.Duration;
        c.PrevTargetTimePoint = s.StartTime;
        s.ThreToWrapAround = s.StartTime + 0x7FFFFFFF;
        c.bNoAAwake = 1;
        if (P2pResetNoATimer(pAd, lead, FALSE)) ArmFirstPreAbsence(pPort, lead);
    } else {
        // A TBTT at the absence's start brings the switch ahead of it, as for a schedule; the absence is
        // announced from the switch on, since the scan leaves the channel there.
        const ULONG lead = AbsenceSwitchDelay(pAd, pPort, tsf, tsf + kAfterBeacon);
        s.StartTime = c.NoAScheduleStart = tsf + lead;
        c.NextTargetTimePoint = tsf + lead + s.Duration;
        c.PrevTargetTimePoint = tsf + lead;
        s.ThreToWrapAround = s.StartTime + 0x7FFFFFFF;
        c.bNoAAwake = 1;
        // The absence is announced in the beacons and probe responses until it is over, and the transmit
        // paths hold frames from the pre-absence timer on, as for a schedule. Its window in system time
        // bounds the scan that runs in it.
        c.bOneTimeNoAAnnounced = 1;
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        c.OneTimeNoAStart = now.QuadPart + static_cast<LONGLONG>(lead) * 10;
        c.OneTimeNoAEnd = c.OneTimeNoAStart + static_cast<LONGLONG>(s.Duration) * 10;
        if (P2pResetNoATimer(pAd, lead, TRUE)) ArmFirstPreAbsence(pPort, lead);
    }
    c.bNoAAwake = 1;
    c.bWMMPSInAbsent = 0;
    c.NoATimerArmCount = 0;
}

void P2pStopNoA(PADAPTER pAd, PVOID pMacEntry) {
    PPORT pPort = Port0(pAd);
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    const bool oneTime = c.bOneTimeNoAAnnounced != 0;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->Mlme.P2pPreAbsenTimeOutTimer, &cancelled);
    c.bInAbsence = 0;
    c.bPreAbsence = 0;
    c.NoAGoWcid = P2P_NOA_GO_WCID_NONE;
    if (HeldFrames(pAd)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "TxSwNoAMgmtQueue.Number = %d. Dequeue.!!!! \n",
                 pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number);
        ReleaseHeldFrames(pAd);
    }
    if (c.bPeerGoNoA == 1) {
        c.bPeerGoNoA = 0;
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_SET_CTWINDOW, nullptr, 0);
    }
    if (pMacEntry != nullptr) {
        MAC_TAB_P2P_INFO& g = static_cast<PMAC_TAB_ENTRY>(pMacEntry)->P2pInfo;
        g.NoADesc[0].Count = 0xF3;
        g.bNoAValid = 0;
        g.bNoAAwake = 1;
        g.NoAIndex = static_cast<UCHAR>(g.NoAIndex - 1);
    }
    PlatformCancelTimer(&pPort->Mlme.P2pSwNoATimeOutTimer, &cancelled);
    c.GONoAScheduleValid = 0;
    c.bNoAAwake = 1;
    c.bWMMPSInAbsent = 0;
    if (!c.bNoAResume) {
        c.GONoASchedule.Count = 1;
        c.GONoASchedule.Interval = kDefaultInterval;
    }
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        ULONG v = 0;
        MacIoRead32(pAd, kRegNoACtrl, &v);
        MacIoWrite32(pAd, kRegNoACtrl, v & ~0x2u);
    }
    c.NoATimerArmCount = 0;
    c.bPreAbsence = 0;
    c.bOneTimeNoAAnnounced = 0;
    HoldBeacons(pAd, c, false, oneTime);
    // The data the absence held (a joining client's key handshake among it) leaves now, not at the next send.
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}

ULONG P2pOneTimeAbsenceLeftMs(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    const P2P_CFG& c = pPort->P2PCfg;
    if (!c.bOneTimeNoAScan) return P2P_ABSENCE_UNBOUNDED;
    if (!c.bOneTimeNoAAnnounced) return 0;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    if (now.QuadPart < c.OneTimeNoAStart || now.QuadPart >= c.OneTimeNoAEnd) return 0;
    return static_cast<ULONG>((c.OneTimeNoAEnd - now.QuadPart) / 10000);
}

void P2pStartOpPS(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    if (c.GONoAScheduleValid) P2pStopNoA(pAd, nullptr);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P : !! P2pStartOpPS \n");
    c.CTWindows = 0xB2;
    if ((pPort->CommonCfg.P2pControl & P2P_CONTROL_SIGMA_CT_WINDOW) != 0 && c.P2pConfigMode >= 32 &&
        c.SigmaCtWindow >= 5)
        c.CTWindows = static_cast<UCHAR>(0x80 + (c.SigmaCtWindow & 0x7F));
    c.bInAbsence = 0;
    c.bPreAbsence = 0;
}

void P2pStopOpPS(PADAPTER, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    // An absence that is announced (a schedule or a one-time absence) stays an absence.
    if (!c.GONoAScheduleValid && !c.bOneTimeNoAAnnounced) c.bInAbsence = 0;
    c.CTWindows = 0;
}

void P2pCalcNoATime(PADAPTER, PPORT pPort, ULONG StartTime, PUCHAR pAttr) {
    const P2P_NOA_SCHEDULE& s = pPort->P2PCfg.GONoASchedule;
    pAttr[0] = kNoAAttrId;
    pAttr[1] = 15;
    pAttr[2] = 0;
    pAttr[3] = pPort->P2PCfg.NoAIndex;
    pAttr[4] = 0;
    pAttr[5] = s.Count;
    const ULONG words[3] = {s.Duration, s.Interval, StartTime};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) pAttr[6 + 4 * w + b] = static_cast<UCHAR>(words[w] >> (8 * b));
}

BOOLEAN P2pUpdateNoASchedule(PADAPTER pAd, PPORT pPort, PVOID pMacEntry, const UCHAR* pAttr, ULONG AttrLen) {
    constexpr ULONG kHeader = 3;
    if (pAttr == nullptr || pMacEntry == nullptr || AttrLen < kHeader || pAttr[0] != kNoAAttrId) return FALSE;
    PMAC_TAB_ENTRY pEntry = static_cast<PMAC_TAB_ENTRY>(pMacEntry);
    MAC_TAB_P2P_INFO& g = pEntry->P2pInfo;
    P2P_CFG& c = pPort->P2PCfg;
    const USHORT len = static_cast<USHORT>(pAttr[1] | (pAttr[2] << 8));
    // The attribute's body must lie within the bytes given, and hold Index and CT window at least.
    if (len < 2 || len > AttrLen - kHeader) return FALSE;
    if (len == 2) {
        g.CTWindow = pAttr[4];
        c.CTWindows = pAttr[4];
        P2pStopNoA(pAd, pEntry);
        return FALSE;
    }
    // A descriptor needs 13 bytes after Index and CT window; a shorter attribute carries none.
    if (len < 15) return FALSE;
    auto le32 = [&](int at) {
        return static_cast<ULONG>(pAttr[at]) | (static_cast<ULONG>(pAttr[at + 1]) << 8) |
               (static_cast<ULONG>(pAttr[at + 2]) << 16) | (static_cast<ULONG>(pAttr[at + 3]) << 24);
    };
    g.CTWindow = pAttr[4];
    c.CTWindows = pAttr[4];
    auto& d = g.NoADesc[0];
    d.Count = pAttr[5];
    d.Duration = le32(6);
    d.Interval = le32(10);
    d.StartTime = le32(14);
    if (pAttr[3] == g.NoAIndex) return FALSE;
    g.NoAIndex = pAttr[3];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2P : !!!NEW NOA Here =[%d, %d] Count = %d. Duration =  %d \n",
             pAttr[3], g.NoAIndex, d.Count, d.Duration);
    if (d.Duration <= 64 || d.Interval <= 64) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "!!!!!Interval or Duration too small. ignore.  = %x return 1\n",
                 d.Duration);
        return FALSE;
    }
    if (d.Duration >= d.Interval && d.Count > 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "!!!!!Duration > Inveral.  return 2\n");
        return FALSE;
    }
    c.NoAScheduleStart = d.StartTime;
    const ULONG tsf = ReadTsfLow(pAd, kClientInitialTsf);
    c.NoAGoWcid = static_cast<UCHAR>(pEntry->wcid);
    if (static_cast<LONG>(d.StartTime - tsf) > 0) {
        g.NextTargetTime = d.StartTime + d.Duration;
        c.GONoASchedule.OngoingAwakeTime = g.NextTargetTime;
        c.PrevTargetTimePoint = d.StartTime;
        g.bNoAAwake = 1;
        if (!P2pResetNoATimer(pAd, d.StartTime - tsf, FALSE)) return FALSE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "!!!!!Start NoA 1  GPDiff = %d \n", d.StartTime - tsf);
        g.bNoAValid = 1;
        return TRUE;
    }
    // The schedule started already: its next absence is the first StartTime + k x Interval more than 128 us
    // ahead (computed, not stepped, so that an old start time costs nothing). That absence ends Duration
    // after it starts.
    constexpr ULONG kMinLead = 128;
    const ULONG elapsed = tsf - d.StartTime;
    ULONG nextStart = d.StartTime + (elapsed / d.Interval + 1) * d.Interval;
    if (nextStart - tsf <= kMinLead) nextStart += d.Interval;
    g.NextTargetTime = nextStart + d.Duration;
    c.GONoASchedule.OngoingAwakeTime = g.NextTargetTime;
    g.bNoAAwake = 1;
    if (!P2pResetNoATimer(pAd, nextStart - tsf, FALSE)) return FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "!!!!!Start NoA 2  GPDiff = %d\n", nextStart - tsf);
    g.bNoAValid = 1;
    return TRUE;
}

BOOLEAN P2pAdjustSwNoATimer(PADAPTER pAd, PPORT pPort, ULONG Tsf, ULONG PrevTarget) {
    P2P_CFG& c = pPort->P2PCfg;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, c.ApWcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 c.ApWcid);
        return FALSE;
    }
    const P2P_NOA_SCHEDULE& s = c.GONoASchedule;
    if (!TsfNotPast(c.NoAScheduleStart, Tsf)) return FALSE;
    if (s.OngoingAwakeTime < (s.Interval - s.Duration) / 4) {
        c.NoAScheduleStart = PrevTarget;
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pAdjustSwNoATimer HERE HERE!!!! \n");
    P2pStopNoA(pAd, pEntry);
    UCHAR attr[18];
    P2pCalcNoATime(pAd, pPort, (c.NoATimerArmCount - 1) * s.Interval + s.StartTime, attr);
    pEntry->P2pInfo.NoAIndex = static_cast<UCHAR>(pEntry->P2pInfo.NoAIndex - 1);
    P2pUpdateNoASchedule(pAd, pPort, pEntry, attr, sizeof(attr));
    c.NoAScheduleStart = PrevTarget;
    return TRUE;
}

void P2pGPTimeOutHandle(PADAPTER pAd) {
    PPORT pPort = Port0(pAd);
    if (pPort == nullptr) return;
    const ULONG st = pPort->P2PCfg.P2PConnectState;
    // An owner that serves a device joining its group (WPS as registrar, then the four-way handshake) keeps
    // the absences it announced: they begin and end on time, and what it held meanwhile leaves at their end.
    if (st >= P2P_I_AM_GO_OP || st == P2P_ANY_IN_FORMATION_AS_GO || P2pGoServesJoiningDevice(st))
        GoTimeOut(pAd, pPort);
    else if (st == P2P_I_AM_CLIENT_OP)
        ClientTimeOut(pAd, pPort);
}

void P2pSwNoATimeOutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = static_cast<PPORT>(FunctionContext);
    PADAPTER pAd = pPort != nullptr ? pPort->pAd : nullptr;
    if (pAd == nullptr || HaltingOrGone(pAd)) return;
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_P2P_NOA_TIMEOUT, nullptr, 0);
}

void P2pPreAbsenTimeOutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = static_cast<PPORT>(FunctionContext);
    if (pPort != nullptr) pPort->P2PCfg.bPreAbsence = 1;
}

void SwTBTTTimeOutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = static_cast<PPORT>(FunctionContext);
    PADAPTER pAd = pPort != nullptr ? pPort->pAd : nullptr;
    if (pAd == nullptr || HaltingOrGone(pAd)) return;
    if (SwNoA(pPort)) KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_TBTT_TIMER, nullptr, 0);
}

void P2PCTWindowTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    PPORT pPort = static_cast<PPORT>(FunctionContext);
    PADAPTER pAd = pPort != nullptr ? pPort->pAd : nullptr;
    if (pAd == nullptr || HaltingOrGone(pAd)) return;
    P2P_CFG& c = pPort->P2PCfg;
    if ((c.CTWindows & 0x80) == 0) return;
    if (c.P2PConnectState == P2P_I_AM_CLIENT_OP && pAd->StaCfg.Psm == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s: CLI, Disable OPPS in non-doze mode\n", __func__);
        return;
    }
    if (c.P2PConnectState >= P2P_I_AM_GO_OP && c.bAllClientsPsm == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s: GO, Not all Psm. Disable OPPS\n", __func__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s: Enable OPPS (CTWindows= %d)\n", __func__, c.CTWindows);
    c.bInAbsence = 1;
}
