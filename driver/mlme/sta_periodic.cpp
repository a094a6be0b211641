// The station's one-second work (STAMlmePeriodicExec), run by the internal command thread for
// KX_CMD_PERIODIC_EXECUT on a station adapter. In order: entry gates, calibration and the TKIP
// countermeasure block, idle radio-off (PM5), the power-save decision, the chip's counters and block-ack
// retries, the receive antenna, channel quality and the traffic sums, then by link kind: the
// infrastructure upkeep (direct links, keep-alive, beacon loss with its reconnection, fast roaming), the
// IBSS upkeep (802.11h radar time, loss of the IBSS) or, unassociated, automatic scan and reconnection;
// then link indications, protection and block-ack kicks, the 20/40 MHz coexistence scan.
//
// Beacon loss is decided here: a second without any reception whose last beacon is at least 3 s old
// takes the link down (disassociation indicated with reason 2, tag 106) and starts reconnecting; a second
// with receptions but channel quality below 5 (channel_quality.cpp zeroes it after BeaconLostTime seconds
// without beacons) only reconnects. Reconnection requests are counted (AutoReconnectCount) and stop after
// KeepReconnectCnt, when the reconnect SSID is cleared; a connected second starts a new count.
//
// Runs at PASSIVE_LEVEL on the command thread, the only runner of the periodic work; it takes the adapter
// state lock only to read the pause state and the MAC-table lock for the protection step.
#include "driver/chip/bss_sync.h"
#include "driver/chip/calibration.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/p2p_hold.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kPaused = 1;
constexpr UCHAR kBadChannelQuality = 5;
// Compared with a strict greater-than against MlmeSecondCount, so 31 is the first count at which
// idle radio-off may start.
constexpr ULONG kPm5GraceSeconds = 30;
constexpr ULONG kOpModeMonitor = 3;
constexpr ULONG kPortOpModeMonitor = 0x80000000;
// A bit of the adapter's OpStatusFlags. LinkRegisterUpkeep sets it while beacons are fresh and
// clears it once they go stale, so each change of state is acted on once.
constexpr ULONG kRetryLimitBit = 0x8000;
constexpr ULONG kOpStatus2040 = 0x10000;
constexpr ULONG kLongDistanceFrames = 600;
constexpr ULONG kAntEvalBusyFrames = 50;
constexpr ULONG kIbssLostSeconds = 10;
constexpr UCHAR kRadarSeconds = 65;
constexpr UCHAR kRadarStateCac = 2;
constexpr ULONG kExtraInfoRadar = 11;
constexpr UCHAR kMaxCoexistScans = 20;
constexpr ULONG kCoexistInfoRequest = 0x1;  // bit 0 of the next 20/40 coexistence report
constexpr ULONG kP2pClientOp = 29;
constexpr UCHAR kP2pPowerSaveNoKeepAlive = 32;
// Baseline that stands for "no measurement". ReceiveAntenna writes it to force a fresh antenna
// evaluation at the next usable signal.
constexpr CHAR kNoRssi = -99;
// These two are what IbssProtection picks from the peers' rates. InfraProtection may also pass the
// access point's own two-bit value, so the mode given to AsicUpdateProtect ranges from 0 to 3.
constexpr USHORT kProtectAll = 3;
constexpr USHORT kProtect20Only = 2;

bool Connected(const PORT* p) { return (p->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0; }
bool Infra(const PORT* p) { return (p->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0; }
bool Adhoc(const PORT* p) { return (p->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0; }
bool Scanning(const ADAPTER* pAd) { return KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS); }
bool CntlIdle(const PORT* p) { return p->CntlMachine.CurrState == CNTL_IDLE; }

// PortList may hold empty slots, hence the null test. The first port of the type wins, and callers
// must handle a null result.
PPORT FindPortOfType(PADAPTER pAd, ULONG Type) {
    for (PPORT p : pAd->PortList) {
        if (p != nullptr && p->PortType == Type) return p;
    }
    return nullptr;
}

// The time of the link's last beacon: a Wi-Fi Direct client takes its group owner's.
ULONGLONG LastBeaconTime(PADAPTER pAd, PPORT pPort) {
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        // Without a valid group owner entry the client falls back to the adapter-wide beacon time,
        // so the callers get a time in either case.
        const MAC_TAB_ENTRY* pGo = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_P2P_GO);
        if (pGo != nullptr && pGo->ValidAsCLI) return pGo->LastBeaconRxTime;
    }
    return pAd->LastBeaconRxTime;
}

// FALSE when nothing more may run this second.
bool EntryGates(PADAPTER pAd, PPORT pPort0) {
    // The state is copied out under the lock and judged after the release, so the lock is not held
    // during the periodic work.
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    const ULONG state = pAd->MiniportState;
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    if (state == kPaused) return false;
    if (pAd->bPowerTransitionCountdown && pAd->PowerTransitionTicks == 0) return false;
    // STAMlmePeriodicExec uses port 0 without further null tests once this gate has passed, so the
    // test must stay ahead of all that work.
    if (pPort0 == nullptr || pPort0->PortType == PORT_TYPE_EXT_AP) return false;
    return true;
}

// Idle radio-off once every condition holds.
bool MayEnterPm5(PADAPTER pAd, PPORT pPort, bool hold) {
    const PPORT pDev = FindPortOfType(pAd, PORT_TYPE_P2P_DEVICE);
    return pPort->PortSubtype == PORTSUBTYPE_STA && pAd->OpMode != kOpModeMonitor && pAd->PSMode != 0 &&
           !Infra(pPort) && !Adhoc(pPort) && !hold && (pDev == nullptr || pDev->P2PCfg.P2PConnectState == 0) &&
           pPort->Mlme.SyncMachine.CurrState == SYNC_IDLE && CntlIdle(pPort) && pPort->WscControl.WscState == 0 &&
           !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF) && (pAd->StaCfg.PSMControl & 0x1) != 0 &&
           pPort->CurrentOpMode != kPortOpModeMonitor && !pPort->SoftAP.bAPStart && pAd->CountDowntoRadioOff == 0 &&
           pAd->OnTestingWHQL == 0 && pAd->WHQLPatch == 0 && pAd->Mlme.MlmeSecondCount > kPm5GraceSeconds;
}

// The receive antenna.
void ReceiveAntenna(PADAPTER pAd, PPORT pPort) {
    const ULONG sec = pAd->Mlme.MlmeSecondCount;
    if (pAd->HwCfg.NicConfig2.field.AntDiversity == 1) {
        if (sec % 2 == 0) return;
        RX_ANT_CTRL& a = pAd->RxAnt;
        if (Connected(pPort)) {
            // Fewer than 5 packets since the last check make the old baseline meaningless.
            // Resetting it to -99 means that a later average such as -60 differs by 39 and
            // triggers the evaluation below.
            if (a.RcvPktNumWhenEvaluate < 5) {
                a.Pair1AvgRssi[0] = a.Pair1AvgRssi[1] = kNoRssi;
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                         "MlmePeriodicExecTimerCallback: no traffic/beacon, reset RSSI\n");
            }
            a.RcvPktNumWhenEvaluate = 0;
            // The stored average is scaled by eight to keep fractions; -480 gives -60 here.
            const SHORT real = static_cast<SHORT>(pPort->RssiSample.AvgRssiX8[0] / 8);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Ant-realrssi0(%d), Lastrssi0(%d)\n", real, a.Pair1AvgRssi[0]);
            const LONG diff = real - a.Pair1AvgRssi[0];
            // The baseline moves only when the change exceeds 5, so slow drift adds up instead of
            // being absorbed. From -60, a reading of -65 does nothing, and a following -66 gives a
            // difference of -6, which stores -66 and evaluates the antennas.
            if (diff > 5 || diff < -5) {
                a.Pair1AvgRssi[0] = real;
                AsicEvaluateRxAnt(pAd, pPort);
            }
        } else {
            // Without a link there is no signal to compare, so the primary and secondary antennas
            // swap on each odd second and both get a turn at finding a network.
            const UCHAR t = a.Pair1PrimaryRxAnt;
            a.Pair1PrimaryRxAnt = a.Pair1SecondaryRxAnt;
            a.Pair1SecondaryRxAnt = t;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "MlmePeriodicExecTimerCallback: no connect, switch to another one to try connection");
            AsicSetRxAnt(pAd, a.Pair1PrimaryRxAnt);
        }
        return;
    }
    if (pAd->bRxAntEvalEnable) {
        // TrafficSums refreshes OneSecTxTotal only after this step, so the choice rests on an
        // earlier second's traffic. More than 50 frames stretch the interval from 3 to 10 seconds,
        // which disturbs a busy link less often.
        const ULONG every = pAd->OneSecTxTotal > kAntEvalBusyFrames ? 10 : 3;
        if (sec % every == 0) AsicEvaluateRxAnt(pAd, pPort);
    }
}

// Channel quality and the traffic of the second.
void TrafficSums(PADAPTER pAd, PPORT pPort, ULONGLONG now) {
    if (Connected(pPort) && !Scanning(pAd)) {
        pAd->ChannelStaySeconds++;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "channel stay(%d) \n", pAd->ChannelStaySeconds);
        // While a scan asked for by the system is pending the quality is not recalculated.
        // BeaconLoss, which runs later in the same second, then judges the value left from before.
        if (!pAd->bOsScanRequested) MlmeCalculateChannelQuality(pAd, pPort, now);
    }
    const ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    pAd->LastOneSecRxOkDataCnt = pAd->OneSecRxOkDataCnt;
    // Each sent frame falls into one of three outcomes: delivered at first try, delivered after
    // retries, or failed. The sum is used later this second by the long-distance test in
    // InfraLink, so this function has to run before it.
    pAd->OneSecTxTotal = c.OneSecTxNoRetryOkCount + c.OneSecTxRetryOkCount + c.OneSecTxFailCount;
    pAd->Rx30SecDataSum += pAd->OneSecRxOkDataCnt;
    // The heavy-traffic test of the scan requests: data frames sent and received over ten seconds.
    if (HIF_CFG* pHif = pAd->pHifCfg; pHif != nullptr) {
        pHif->TenSecondTrafficSum += pHif->TxDataOneSecCount + pHif->RxDataOneSecCount;
        // Clearing both counters after adding them keeps a frame from being counted again in the
        // next second.
        pHif->TxDataOneSecCount = 0;
        pHif->RxDataOneSecCount = 0;
        // The finished sum is published at seconds 10, 20, 30 and so on, then restarted. Readers
        // of TenSecondTrafficCnt thus see a complete window and not a partial sum: a steady 100
        // frames per second shows as 1000 once a full window has passed.
        if (pAd->Mlme.MlmeSecondCount % 10 == 0) {
            pHif->TenSecondTrafficCnt = pHif->TenSecondTrafficSum;
            pHif->TenSecondTrafficSum = 0;
        }
    }
    // Same scheme with a window of 30 seconds, for received data frames only.
    if (pAd->Mlme.MlmeSecondCount % 30 == 0) {
        pAd->ThirtySecRxCnt = pAd->Rx30SecDataSum;
        pAd->Rx30SecDataSum = 0;
    }
}

// The two register upkeep steps of a connected link. The legacy MAC
// register accessors change nothing on this chip; the counter and the flag still move.
void LinkRegisterUpkeep(PADAPTER pAd, PPORT pPort, ULONGLONG lastBeacon, ULONGLONG now) {
    // Once the count has reached 2 it advances by one each connected second until it rests at 5.
    // Values 0 and 1 are not moved here.
    if (pPort->PeerDelBACount >= 2 && pPort->PeerDelBACount <= 4) pPort->PeerDelBACount++;
    const bool stale = now > lastBeacon + MLME_ONE_SECOND_100NS;
    if (!CntlIdle(pPort)) return;
    // Testing the bit as well as the beacon age makes this an edge: the branch runs once when
    // beacons go stale, not in each second that they stay away. A scan is excluded because it
    // takes the receiver off the link's channel.
    if (stale && !Scanning(pAd) && (pAd->OpStatusFlags & kRetryLimitBit) != 0) {
        pAd->OpStatusFlags &= ~kRetryLimitBit;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: recover TX_RTY_CFG", __func__);
    } else if (!stale && (pAd->OpStatusFlags & kRetryLimitBit) == 0 && !pPort->P2PCfg.GONoAScheduleValid &&
               !pPort->P2PCfg.bInAbsence) {
        pAd->OpStatusFlags |= kRetryLimitBit;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: recover TX_RTY_CFG", __func__);
    }
}

// The direct-link half: null frames to connected TDLS peers. A connected slot whose peer has no
// MAC-table entry is skipped (traced); the beacon-loss check still runs.
void DirectLinkKeepAlive(PADAPTER pAd, PPORT pPort, bool uapsd) {
    if (!(pPort->DLSCapable != 0 && pPort->DirectMode == 1)) return;
    // The period is 20 seconds for a U-APSD link and 10 otherwise. Slot i sends when the remainder
    // equals i + 4, so the peers are served in different seconds: slot 0 at 4, 14 and 24 with the
    // short period, slot 1 at 5, 15 and 25.
    const ULONG sec = pAd->Mlme.MlmeSecondCount % (uapsd ? 20 : 10);
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        const TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
        if (!t.Valid || t.Status != TDLS_MODE_CONNECTED || sec != i + 4) continue;
        const MAC_TAB_ENTRY* pEntry = MacTabFindEntryByAddr(pPort, t.MacAddr);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__,
                     __LINE__, -1);
            continue;
        }
        XmitSendNullFrameForDirect(pAd, pPort, pEntry->TxPhyCfg, FALSE, t.MacAddr);
    }
}

// Beacon loss.
void BeaconLoss(PADAPTER pAd, PPORT pPort, bool silent, ULONGLONG lastBeacon, ULONGLONG now) {
    if (silent) {
        // A scan or a dozing radio explains the silence by itself, so neither may count as loss.
        // Otherwise the age of the last beacon decides: at 2.5 s the link is kept, at 3 s it goes
        // down.
        if (Scanning(pAd) || (pAd->OpStatusFlags & fOP_STATUS_DOZE) != 0 || now < lastBeacon + MLME_BEACON_LOST_100NS)
            return;
        const UCHAR* b = pPort->PortCfg.Bssid;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "%s  (%d) MMCHK - No BEACON for (%llu)ms. Dead CQI. Auto Recovery attempt #%d bssid=%2x:%2x:%2x\n",
                 __func__, __LINE__, static_cast<unsigned long long>(now - lastBeacon), pAd->BeaconLossRecoveryCount,
                 b[3], b[4], b[5]);
        pAd->AssociationState = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "TONDIS:  STAMlmePeriodicExec::CQI_IS_DEAD, PlatformIndicateDisassociation Reason=0x%08x, "
                 "[%02x:%02x:%02x:%02x:%02x:%02x]\n",
                 DOT11_ASSOC_STATUS_UNREACHABLE, b[0], b[1], b[2], b[3], b[4], b[5]);
        // The indication comes before MlmeCntLinkDown so that it names the BSSID of the link that
        // is still in place. The reconnection must follow the link down, since it starts a new
        // attempt from the control machine.
        PlatformIndicateDisassociation(pAd, pPort, pPort->PortCfg.Bssid, DOT11_ASSOC_STATUS_UNREACHABLE,
                                       INDICATE_TAG_BEACON_LOST);
        pPort->bLinkLost = 1;
        MlmeCntLinkDown(
            pPort, pPort->P2PCfg.P2PConnectState == kP2pClientOp || MlmeP2pDiscoveryHoldsDevice(pAd) ? TRUE : FALSE);
        pPort->BeaconSilentCount = 0;
        MlmeAutoReconnectLastSSID(pAd, pPort);
        return;
    }
    // Reached only in a second with receptions. The link is not taken down and no disassociation
    // is indicated here; only a reconnection is requested and the recovery count raised.
    if (pPort->ChannelQuality < kBadChannelQuality) {
        pAd->BeaconLossRecoveryCount++;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s  (%d) MMCHK - Bad CQI. Auto Recovery attempt #%d\n", __func__,
                 __LINE__, pAd->BeaconLossRecoveryCount);
        MlmeAutoReconnectLastSSID(pAd, pPort);
    }
}

// The infrastructure link.
void InfraLink(PADAPTER pAd, PPORT pPort, bool silent, bool hold, ULONGLONG now) {
    // The beacon time is read once, so the register upkeep, the long-distance step and the loss
    // decision all judge the same age in this second.
    const ULONGLONG lastBeacon = LastBeaconTime(pAd, pPort);
    if (Connected(pPort)) LinkRegisterUpkeep(pAd, pPort, lastBeacon, now);
    DlsCheckTimeout(pAd, pPort);
    if (pPort->DLSCapable != 0 && pPort->DirectMode == 1 && Connected(pPort)) {
        TdlsLinkMaintenance(pAd);
        TdlsSearchTabMaintenance(pAd);
    }
    const ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    // Only a quiet link is adjusted: received and sent frames together must stay below 600. With
    // 400 received and 150 sent the step runs; with 400 and 200 it does not, as the link evidently
    // works without it.
    if (now > lastBeacon + MLME_ONE_SECOND_100NS && !Scanning(pAd) && !pAd->bOsScanRequested &&
        c.OneSecRxOkCnt + pAd->OneSecTxTotal < kLongDistanceFrames && pPort->P2PCfg.P2pMsState == P2pMs_STATE_IDLE) {
        MlmeEmptyHookB(pAd, 0);
        BbUpdateRxAgcVgaForLongDistance(pAd);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MMCHK - No BEACON. restore R66 to the low bound\n");
    }
    const bool uapsd = pPort->CommonCfg.bAPSDCapable && pPort->bAPSDAssociated;
    // Keeps a U-APSD link alive at seconds 8, 28, 48 and so on. A client whose group owner has a
    // CTWindows value of 32 or more sends none.
    if (uapsd && pAd->Mlme.MlmeSecondCount % 20 == 8 && pPort->P2PCfg.CTWindows < kP2pPowerSaveNoKeepAlive)
        XmitSendNullFrame(pAd, pPort, pPort->CommonCfg.TxRate, TRUE);
    DirectLinkKeepAlive(pAd, pPort, uapsd);
    // In the hold state, which STAMlmePeriodicExec derives from the WHQL flags, the link is
    // neither taken down nor reconnected from here.
    if (!hold) BeaconLoss(pAd, pPort, silent, lastBeacon, now);
    if (!Infra(pPort)) return;  // the link went down above
    // The second byte of the setting is the roaming threshold as a positive number. A byte of 0x4B
    // is 75 and becomes -75 dBm.
    const LONG dBmToRoam = -static_cast<LONG>((pAd->FastRoamingSetting >> 8) & 0xFF);
    const RSSI_SAMPLE& r = pPort->RssiSample;
    const LONG maxRssi = MlmeStrongestRssi(pAd, r.LastRssi[0], r.LastRssi[1], r.LastRssi[2]);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MaxRssi=%d, dBmToRoam=%d\n", static_cast<int>(maxRssi),
             static_cast<int>(dBmToRoam));
    // The comparison includes equality, so with a threshold of -75 a strongest signal of -75
    // already looks for a better access point, while -74 stays.
    if ((pAd->FastRoamingSetting & FAST_ROAMING_ENABLE) != 0 && maxRssi <= dBmToRoam) MlmeCheckForFastRoaming(pAd, now);
}

// The IBSS.
void IbssLink(PADAPTER pAd, PPORT pPort, ULONGLONG now) {
    if (RadarChannelCheck(pPort->bIEEE80211H, pPort->Channel) && pPort->RadarState == kRadarStateCac) {
        pPort->RadarCount++;
        // The first 65 seconds only count and the 66th decides. On radar the count restarts with
        // the state unchanged, so the wait begins again; otherwise beaconing starts and leaving
        // the state ends the counting.
        if (pPort->RadarCount > kRadarSeconds) {
            if (MlmeRadarCheckStub(pAd)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "Found radar signal!!!\n\n");
                pAd->ExtraInfo = kExtraInfoRadar;
                pPort->RadarCount = 0;
            } else {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Not found radar signal, start send beacon\n");
                AsicEnableBssSync(pAd, pPort->CommonCfg.BeaconPeriod);
                pPort->RadarState = 0;
            }
        }
    }
    if (now > pAd->LastBeaconRxTime + kIbssLostSeconds * MLME_ONE_SECOND_100NS && Connected(pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "MMCHK - excessive BEACON lost, last STA in this IBSS, MediaState=Disconnected\n");
        // Clearing the connected flag makes the loss a one-time event, because the enclosing test
        // requires it. Without this the cleanup and the indication would repeat each second until
        // a new beacon came.
        pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
        BssTableRemoveEntry(&pAd->ScanTab, pPort->PortCfg.Bssid, pPort->Channel);
        // The peers are noted under the read lock and deleted after its release. Deleting during
        // the walk would change the list under the loop and call the delete routines with the lock
        // held.
        UCHAR wcids[MAX_LEN_OF_MAC_TABLE];
        UCHAR addrs[MAX_LEN_OF_MAC_TABLE][MAC_ADDR_LEN];
        ULONG n = 0;
        PLATFORM_RW_LOCK_STATE lockState;
        PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
        for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr && n < MAX_LEN_OF_MAC_TABLE; e = e->Next) {
            // Entries with the BSSID or access point role are not peers and stay in the table.
            if (!e->ValidAsCLI || e->WlanIdxRole == ROLE_WLANIDX_BSSID || e->WlanIdxRole == ROLE_WLANIDX_AP) continue;
            wcids[n] = e->wcid;
            PlatformMoveMemory(addrs[n], e->Addr, MAC_ADDR_LEN);
            ++n;
        }
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
        for (ULONG i = 0; i < n; ++i) {
            KxAsicDelWcidTab(pAd, wcids[i]);
            MacTableDeleteAndResetEntry(pAd, pPort, wcids[i], addrs[i], TRUE);
        }
        // The whole network is lost and not one peer, so the indication carries an all-zero
        // address.
        const UCHAR zero[MAC_ADDR_LEN] = {};
        PlatformIndicateDisassociation(pAd, pPort, zero, DOT11_ASSOC_STATUS_UNREACHABLE, INDICATE_TAG_IBSS_LOST);
        pAd->bHtPeerPresent = 0;
        pPort->bAdhocPeerCck = pPort->bAdhocPeerOfdm = 0;
        // Restarts the scan interval, so steps that wait for MLME_SCAN_INTERVAL_100NS hold off for
        // a full interval after the loss.
        pAd->LastScanTime = now;
        NdisAcquireSpinLock(&pAd->AdhocKeyLock);
        // Records are recycled, not released: each is taken from the head of the used list and
        // pushed on the free list. With A, B in use and C free, the free list ends as B, A, C and
        // the count rises by 2. The head must advance before r->pNext is overwritten, or the rest
        // of the used list would be lost.
        while (pAd->pAdhocPeerInUse != nullptr) {
            ADHOC_PEER_RECORD* r = pAd->pAdhocPeerInUse;
            pAd->pAdhocPeerInUse = r->pNext;
            r->pNext = pAd->pAdhocPeerFree;
            pAd->pAdhocPeerFree = r;
            pAd->AdhocPeerFreeCount++;
        }
        NdisReleaseSpinLock(&pAd->AdhocKeyLock);
        return;
    }
    MlmeInfoMantainAdhcoList(pAd, pPort, nullptr);
}

// A scan request to the sync machine while the control machine waits for it.
void QueueSyncScan(PADAPTER pAd, PPORT pPort, const UCHAR* pSsid, UCHAR SsidLen, UCHAR ScanType, ULONGLONG now) {
    MLME_SCAN_REQ_STRUCT req;
    MlmeCntScanParmFill(pAd, &req, pSsid, SsidLen, 3, ScanType);
    // A scan without a given name must not carry an SSID entry, so the count is forced to zero
    // whatever the fill routine set.
    if (pSsid == nullptr) req.NumOfSsids = 0;
    // The waiting state is set before the request is queued, so the control machine is already
    // waiting when the sync machine takes it up. It also makes CntlIdle false, which holds back
    // other steps here that require an idle machine.
    pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
    pAd->LastScanTime = now;
}

// Not associated.
void Unassociated(PADAPTER pAd, PPORT pPort, ULONGLONG now) {
    const ULONG sec = pAd->Mlme.MlmeSecondCount;
    // True at seconds 60, 121, 182 and so on. During the WHQL test this ends the resume preference
    // below even if no run has cleared the flag at its end.
    if (sec % 61 == 60 && pAd->OnTestingWHQL) pPort->Mlme.bPeriodicExecOnResume = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MLME periodic exec, no association so far\n");
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "pAd->StaCfg.bAutoReconnect(%d), TestWHCK %d OntestingWHQL = %d\n",
             pAd->StaCfg.bAutoReconnect, pAd->WHQLPatch, pAd->OnTestingWHQL);
    MLME_AUX& aux = pPort->MlmeAux;
    const bool oldScan = now > pAd->LastScanTime + MLME_SCAN_INTERVAL_100NS;
    if (pAd->StaCfg.bAutoReconnect == 1 && MlmeValidSsid(aux.AutoReconnectSsid, aux.AutoReconnectSsidLen)) {
        if (pPort->Mlme.bPeriodicExecOnResume && pPort->bLastConnectedBssValid) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "[080821]call MlmeAutoReconnectLastSSID...\n");
            // The last connected network is put into the first slot so that the reconnection can
            // find it without a scan. The count is raised from 0 to 1 for the same reason, as an
            // entry beyond BssNr would not count as present.
            pAd->ScanTab.BssEntry[0] = pPort->LastConnectedBss;
            if (pAd->ScanTab.BssNr == 0) pAd->ScanTab.BssNr = 1;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeAutoReconnectLastSSID_1, PortNum(%d)\n",
                     pPort->PortNumber);
            // Either results exist to choose from or the control machine is busy. The branches
            // after this one can therefore rely on an empty table and an idle machine.
            MlmeAutoReconnectLastSSID(pAd, pPort);
        } else if (pAd->ScanTab.BssNr > 0 || !CntlIdle(pPort)) {
            if (!CntlIdle(pPort)) return;
            // Seconds ending in 7 are reserved for refreshing the scan table and the others for
            // connecting. If the last scan is too recent, such a second passes without either.
            if (sec % 10 == 7) {
                if (oldScan) {
                    MlmeAutoScan(pAd);
                    pAd->LastScanTime = now;
                }
            } else if (!Scanning(pAd)) {
                // The limit bounds the attempts after one loss. STAMlmePeriodicExec sets the count
                // back to 0 in each second with an infrastructure link.
                if (pAd->AutoReconnectCount < pAd->KeepReconnectCnt) {
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "pAd->StaCfg.bAutoReconnect is TRUE %d\n",
                             pPort->PortNumber);
                    MlmeAutoReconnectLastSSID(pAd, pPort);
                } else {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "AutoReconnect hit the max times %d\n",
                             pAd->KeepReconnectCnt);
                    aux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
                    PlatformZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
                }
            }
        } else if (oldScan) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "[%s][LINE_%d]CNTL - No matching BSS, start a new ACTIVE scan SSID[%.*s]\n", __func__, __LINE__,
                     static_cast<int>(aux.AutoReconnectSsidLen), aux.AutoReconnectSsid);
            QueueSyncScan(pAd, pPort, aux.AutoReconnectSsid, aux.AutoReconnectSsidLen, SCAN_ACTIVE_FAST, now);
        } else if (pAd->StaCfg.BssType == BSS_TYPE_INDEPENDENT) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeAutoReconnectLastSSID_2, PortNum(%d)\n",
                     pPort->PortNumber);
            MlmeAutoReconnectLastSSID(pAd, pPort);
        }
        return;
    }
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) return;
    const ULONG cs = pPort->P2PCfg.P2PConnectState;
    // A Wi-Fi Direct formation in progress blocks this path unless the connect state is already
    // above 29, so the automatic scan and reconnection do not disturb the negotiation.
    if (CntlIdle(pPort) && pAd->StaCfg.bAutoReconnect == 0 && pPort->WscControl.WscState == 2 &&
        (pPort->P2PCfg.P2pMsState != P2pMs_STATE_FORMATION || cs > kP2pClientOp)) {
        if (sec % 10 == 7) {
            // This gap is far shorter than the one-second period, so a scan stamped in an earlier
            // second does not hold this one back, unlike the scan interval used above.
            if (now > pAd->LastScanTime + 10000) {  // 1 ms
                MlmeAutoScan(pAd);
                pAd->LastScanTime = now;
            }
        } else if (!pPort->bWscReconnectPacing || sec % 5 == 1) {
            MlmeCntWscReconnectByBssid(pAd, pPort);
        }
    }
}

// Protection and the reference rate of an IBSS. The caller holds the MAC-table read lock;
// FALSE ends the work (the lock was released).
bool IbssProtection(PADAPTER pAd, PPORT pPort, PLATFORM_RW_LOCK_STATE* pLockState, USHORT* pMode) {
    bool htPeer = false;
    USHORT mode = 0;
    // The reference peer is chosen each fourth second only. TxCountInPeriod is cleared at that
    // time, so it covers the frames sent since the previous choice.
    const bool rank = pAd->Mlme.MlmeSecondCount % 4 == 0;
    // Only rates above 1 compete, and a wcid of 0 means that no peer qualified.
    ULONG bestSentRate = 1, bestRate = 1;
    UCHAR bestSentWcid = 0, bestWcid = 0;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (!e->ValidAsCLI || e->WlanIdxRole == ROLE_WLANIDX_BSSID) continue;
        const ULONG phyMode = READ_PHY_CFG_MODE(pAd, &e->TxPhyCfg);
        // The strictest need wins regardless of list order. A peer with mode 0 or 1, or one marked
        // bNeedProtect, sets 3; a 20 MHz peer can set 2 only while the mode is still 0, so it
        // never lowers a 3.
        if (phyMode <= 1 || e->bNeedProtect) {
            mode = kProtectAll;
        } else if (mode == 0 && READ_PHY_CFG_BW(pAd, &e->TxPhyCfg) == BW_20 &&
                   (pPort->CommonCfg.AddHtInfo.AddHtInfo2 & 0x2) != 0) {
            mode = kProtect20Only;
        }
        if (phyMode >= 2) htPeer = true;
        if (rank) {
            const ULONG rate =
                GetTxRateFromPhyCfg(static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, &e->TxPhyCfg)),
                                    static_cast<UCHAR>(phyMode), static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, &e->TxPhyCfg)),
                                    static_cast<UCHAR>(READ_PHY_CFG_SHORT_GI(pAd, &e->TxPhyCfg)));
            if (e->TxCountInPeriod > 0 && rate > bestSentRate) {
                bestSentRate = rate;
                bestSentWcid = e->wcid;
            }
            if (rate > bestRate) {
                bestRate = rate;
                bestWcid = e->wcid;
            }
            e->TxCountInPeriod = 0;
        }
    }
    pAd->bHtPeerPresent = htPeer ? 1 : 0;
    // The register is written only when a needed mode differs from the one last set, not in each
    // second.
    if (mode != 0 && mode != pPort->CurrProtectMode) {
        pPort->CurrProtectMode = mode;
        // The lock is dropped for the register write and taken again because the caller expects to
        // hold it on a TRUE return. The table may change in between, so no entry pointer from the
        // walk above may be used afterwards.
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, pLockState);
        AsicUpdateProtect(pAd, mode, 63, 0, 0);
        PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, pLockState);
    }
    if (rank) {
        // A peer that was sent frames is preferred to a faster idle one. If peer 2 has traffic at
        // rate 150 and peer 3 is idle at 300, peer 2 is chosen; with no traffic at all it is peer
        // 3.
        const UCHAR chosen = (bestSentWcid != 0 && bestSentWcid != bestWcid) ? bestSentWcid : bestWcid;
        if (chosen != 0) {
            // Looked up again by wcid because the lock may have been released since the walk. A
            // missing entry ends the work, and by contract the lock is released first.
            const MAC_TAB_ENTRY* pChosen = MacTabFindEntryByWcid(pPort, chosen);
            if (pChosen == nullptr) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__,
                         __LINE__, chosen);
                PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, pLockState);
                return false;
            }
            for (ULONG& w : pPort->RefTxPhyCfg) WRITE_PHY_CFG_DOUBLE_WORD(pAd, &w, pChosen->TxPhyCfg);
            pAd->AdhocRefWcid = chosen;
        }
    }
    *pMode = 0;
    return true;
}

// The access point's protection. The caller holds the MAC-table read lock; FALSE ends the work
// (the lock was released).
bool InfraProtection(PADAPTER pAd, PPORT pPort, PLATFORM_RW_LOCK_STATE* pLockState, USHORT* pMode) {
    const USHORT role = pPort->PortType == PORT_TYPE_P2P_CLIENT ? ROLE_WLANIDX_P2P_GO : ROLE_WLANIDX_AP;
    const MAC_TAB_ENTRY* pAp = MacTabFindEntryByRole(pPort, role);
    // Without the access point's entry there is nothing to compare. The FALSE makes
    // STAMlmePeriodicExec return, which also skips the coexistence scan and leaves the resume flag
    // as it is.
    if (pAp == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, pLockState);
        return false;
    }
    const USHORT apBits = pPort->MlmeAux.AddHtInfo.AddHtInfo2 & 0x3;
    // While the radio is idle-off a change is not recorded in bNeedProtect either. The difference
    // between entry and port thus remains and is acted on once the radio is back.
    const bool radioIdleOff = KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF);
    *pMode = 0xFFFF;
    // With VHT enabled a mode is delivered each second. The two branches below are edges: they
    // deliver one only when the access point's need differs from the port's record, and otherwise
    // 0xFFFF leaves the register alone.
    if (pPort->CommonCfg.DesiredVhtPhy.bVhtEnable) {
        pPort->bNeedProtect = 1;
        *pMode = pPort->SoftAP.bProtectionOverride ? kProtectAll : apBits;
    } else if (pAp->bNeedProtect && !pPort->bNeedProtect && !radioIdleOff) {
        pPort->bNeedProtect = 1;
        *pMode = kProtectAll;
    } else if (!pAp->bNeedProtect && pPort->bNeedProtect && !radioIdleOff) {
        pPort->bNeedProtect = 0;
        *pMode = apBits;
    }
    return true;
}

// FALSE ends the work.
bool ProtectionAndBlockAck(PADAPTER pAd, PPORT pPort) {
    USHORT mode = 0xFFFF;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    if (Adhoc(pPort)) {
        if (!IbssProtection(pAd, pPort, &lockState, &mode)) return false;
        // IbssProtection has programmed its mode itself, so the value is set back to "nothing to
        // write" to avoid a second write below.
        mode = 0xFFFF;
    } else if (Infra(pPort)) {
        if (!InfraProtection(pAd, pPort, &lockState, &mode)) return false;
    }
    // The wcids are gathered under the lock and used after its release, so neither the protection
    // write nor the block-ack frames are issued with it held.
    UCHAR bcast[MAX_LEN_OF_MAC_TABLE];
    ULONG n = 0;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr && n < MAX_LEN_OF_MAC_TABLE; e = e->Next) {
        if (e->WlanIdxRole == ROLE_WLANIDX_BSSID) bcast[n++] = e->wcid;
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    // 0xFFFF alone means no change; 0 is a real mode and is written.
    if (mode != 0xFFFF) AsicUpdateProtect(pAd, mode, 60, 0, 0);
    for (ULONG i = 0; i < n; ++i) AsicSendBA(pAd, pPort, pPort->Channel, bcast[i]);
    return true;
}

}  // namespace

void STAMlmePeriodicExec(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>%s():\n", __func__);
    PPORT pPort0 = pAd->PortList[0];
    // Two ports are in play: the link work runs on port 0, while calibration, power save and link
    // indications follow the station port. Without a station port both are port 0.
    PPORT pStaPort = MlmeSyncGetStaPort(pAd);
    const ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    // Only the link's own frames count: a neighbour's beacons must not keep a lost access point alive.
    const ULONG received = pAd->OneSecRxOkDataCnt + c.OneSecRxLinkMgmtCnt;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Per sec Receive PktNum = %d\n", received);
    const bool silent = received == 0;
    // Done ahead of the entry gates, so a second with receptions clears the silence count even
    // when the rest of the work is skipped.
    if (!silent && pPort0 != nullptr) pPort0->BeaconSilentCount = 0;
    if (!EntryGates(pAd, pPort0)) return;
    if (pStaPort == nullptr) pStaPort = pPort0;
    PPORT pPort = pPort0;
    const bool hold = pAd->WHQLPatch == 1 && pAd->OnTestingWHQL == 1;
    const ULONGLONG now = pAd->Mlme.MlmeCurrentTime;
    const ULONG sec = pAd->Mlme.MlmeSecondCount;

    // Calibration and countermeasure.
    if (pAd->RegistryCfg.AdaptiveFreq && !pPort->SoftAP.bAPStart && Infra(pStaPort)) FrequencyCalibration(pAd);
    if (pAd->bCounterMeasureBlock && now > pAd->CounterMeasureTime + 60 * MLME_ONE_SECOND_100NS)
        pAd->bCounterMeasureBlock = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "MMCHK - CommonCfg.Ssid[%d]=%c%c%c%c... MlmeAux.Ssid[%d]=%c%c%c%c...\n", pPort->PortCfg.SsidLen,
             pPort->PortCfg.Ssid[0], pPort->PortCfg.Ssid[1], pPort->PortCfg.Ssid[2], pPort->PortCfg.Ssid[3],
             pPort->MlmeAux.SsidLen, pPort->MlmeAux.Ssid[0], pPort->MlmeAux.Ssid[1], pPort->MlmeAux.Ssid[2],
             pPort->MlmeAux.Ssid[3]);

    // Idle radio-off.
    if ((pAd->StaCfg.PSMControl & 0x2) != 0) {
        // Counted down before MayEnterPm5 looks at it. If this bit of PSMControl is not set, the
        // countdown does not move here.
        if (pAd->CountDowntoRadioOff > 0) pAd->CountDowntoRadioOff--;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s][LINE_%d]PSM - CountDowntoRadioOff=%d)\n", __func__, __LINE__,
                 pAd->CountDowntoRadioOff);
    }
    if (MayEnterPm5(pAd, pPort, hold)) EnterPM5(pAd);

    // Power save.
    if (Infra(pStaPort) && pStaPort->PortSubtype <= 1 && !Scanning(pAd)) MlmeCheckPsmChange(pAd, pStaPort, now);

    // The peer AP's signal.
    if (PMAC_TAB_ENTRY pAp = MacTabFindEntryByWcid(pPort, 1); pAp != nullptr) {
        // The six slots hold the last samples in 0 to 2 and the averages in 3 to 5, so AvgRssi[1]
        // goes to slot 4.
        for (ULONG i = 0; i < 3; ++i) {
            pAp->RssiSample[i] = pPort->RssiSample.LastRssi[i];
            pAp->RssiSample[3 + i] = pPort->RssiSample.AvgRssi[i];
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "[%s][LINE_%d]pEntry->RssiSample.LastRssi[0]=%d)\n", __func__,
                 __LINE__, pAp->RssiSample[0]);
    }

    // Counters and block-ack.
    NICUpdateRawCounters(pAd);
    if (pPort->bActive && pPort->PortSubtype <= 1) ORIBATimerTimeout(pAd, pPort);

    ReceiveAntenna(pAd, pPort);
    TrafficSums(pAd, pPort, now);

    // 9-11 by link kind.
    if (Infra(pPort)) {
        pAd->AutoReconnectCount = 0;  // a new loss gets KeepReconnectCnt requests again
        InfraLink(pAd, pPort, silent, hold, now);
    } else if (Adhoc(pPort)) {
        IbssLink(pAd, pPort, now);
    } else if (!hold) {
        Unassociated(pAd, pPort, now);
    }

    // Link indications.
    if (sec % 2 == 0 && (Infra(pStaPort) || Adhoc(pStaPort))) {
        PlatformIndicateLinkQuality(pAd, pStaPort->PortNumber);
        PlatformIndicateNewLinkSpeed(pAd, pStaPort->PortNumber, 0);
    }

    // Endurance traces.
    if (pAd->RegistryCfg.EnduranceTest == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s: OneSecTxNoRetryOkCount = %d, OneSecTxRetryOkCount = %d, OneSecTxFailCount = %d, "
                 "OneSecFalseCCACnt = %d, OneSecTxNoRetryOkCount = %d\n",
                 __func__, c.OneSecTxNoRetryOkCount, c.OneSecTxRetryOkCount, c.OneSecTxFailCount, c.OneSecFalseCCACnt,
                 c.OneSecTxNoRetryOkCount);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s: OneSecRxOkCnt = %d, OneSecRxOkDataCnt = %d, OneSecRxFcsErrCnt = %d, OneSecBeaconSentCnt = %d, "
                 "LastOneSecRxOkDataCnt = %d\n",
                 __func__, c.OneSecRxOkCnt, pAd->OneSecRxOkDataCnt, c.OneSecRxFcsErrCnt, c.OneSecBeaconSentCnt,
                 pAd->LastOneSecRxOkDataCnt);
        // The beacon tallies of the receive path (own network, other networks) cover one second each.
        PORT_MLME& beacons = pStaPort->Mlme;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s: 1 sec my Beacon %d, not my Beacon %d\n", __func__,
                 beacons.EnduranceOwnBeaconCount, beacons.EnduranceOtherBeaconCount);
        beacons.EnduranceOwnBeaconCount = 0;
        beacons.EnduranceOtherBeaconCount = 0;
    }

    // Protection and block-ack kicks.
    if (!ProtectionAndBlockAck(pAd, pPort)) return;

    // 20/40 MHz coexistence scan.
    const USHORT interval = pPort->Dot11BssWidthTriggerScanInt;
    // The zero test must precede the modulo, which would otherwise divide by zero. With an
    // interval of 300 the scan is due at seconds 299, 599 and so on, provided both adapter and
    // port have the 20/40 bit and the last scan is old enough.
    if ((pAd->OpStatusFlags & kOpStatus2040) != 0 && (pPort->OpStatusFlags & kOpStatus2040) != 0 &&
        pPort->WscControl.WscState == 0 && interval != 0 && sec % interval == static_cast<ULONG>(interval - 1) &&
        pPort->CoexistScanCount < kMaxCoexistScans && now > pAd->LastScanTime + MLME_SCAN_INTERVAL_100NS) {
        pPort->CoexistScanCount++;
        QueueSyncScan(pAd, pPort, nullptr, 0, SCAN_2040_BSS_COEXIST, now);
        pPort->CommonCfg.BSSCoexist2040 |= kCoexistInfoRequest;
    }

    // The resume preference in Unassociated lasts until a run gets this far. A run that returned
    // early keeps it for the next second.
    pPort->Mlme.bPeriodicExecOnResume = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<===%s():\n", __func__);
}
