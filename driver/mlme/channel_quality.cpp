// Small decisions of the station's periodic work: the channel-quality index (ChannelQuality, 0..100) from
// the second's transmit and receive counters and the link's signal, with a probe of an access point whose
// beacons stopped; the two rate runs that hand each peer of the port to the rate adaptation; and the
// PS-Poll power-save decision with MlmeSetPsm. All run on the internal command thread. The rate runs and
// the DMA recovery exclude each other: a run does nothing while the recovery holds transmission
// (BulkOut.bPSEResetStopTx) and keeps bStaRaRunning at 1 from its start to every exit, which the recovery
// waits for. The runs walk the MAC table under its read lock.
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/datapath.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kIdleTraffic = 50;  // frames a second an idle station may still move
constexpr UCHAR kTwoStreamRtsOffMcs = 14;
constexpr UCHAR kOneStreamRtsOffMcs = 6;

bool RecoveryHoldsTx(const ADAPTER* pAd) {
    return pAd->pHifCfg != nullptr && pAd->pHifCfg->BulkOut.bPSEResetStopTx != 0;
}

bool Dozing(const ADAPTER* pAd) { return (pAd->OpStatusFlags & fOP_STATUS_DOZE) != 0; }

// Entries no rate run looks at: the broadcast entry and the two roles kept for group frames.
bool SkippedByRateRun(const MAC_TAB_ENTRY* pEntry) {
    return pEntry->WlanIdxRole == ROLE_WLANIDX_BSSID || pEntry->WlanIdxRole == 6 || pEntry->WlanIdxRole == 7;
}

// The port's transmit rate as a legacy rate index for a null frame, and whether it goes as QoS null.
void SendNullToAp(PADAPTER pAd, PPORT pPort) {
    const bool uapsd = pPort->CommonCfg.bAPSDCapable && pPort->bAPSDAssociated;
    XmitSendNullFrame(pAd, pPort, pPort->CommonCfg.TxRate, uapsd ? TRUE : FALSE);
}

// Runs one rate-adaptation call for the entry with the MAC-table read lock released (the rate adaptation
// may take the write lock) and gives back the entry again under the lock; nullptr when it left the port
// meanwhile, which ends the walk.
template <typename Call>
PMAC_TAB_ENTRY OutsideLock(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, PLATFORM_RW_LOCK_STATE* pState,
                           Call call) {
    const UCHAR wcid = pEntry->wcid;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, pState);
    call(wcid);
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, pState);
    return MacTabFindEntryByWcid(pPort, wcid);
}

}  // namespace

void MlmeCalculateChannelQuality(PADAPTER pAd, PPORT pPort, ULONGLONG Now) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    const ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    const RSSI_SAMPLE& r = pPort->RssiSample;
    const LONG maxRssi = MlmeStrongestRssi(pAd, r.LastRssi[0], r.LastRssi[1], r.LastRssi[2]);

    const ULONG txCnt = c.OneSecTxNoRetryOkCount + c.OneSecTxRetryOkCount + c.OneSecTxFailCount / 4;
    const ULONG txPer = txCnt < 5 ? 0 : (txCnt - c.OneSecTxNoRetryOkCount) * 100 / txCnt;
    const ULONG rxCnt = c.OneSecRxOkCnt + c.OneSecRxFcsErrCnt;
    const ULONG rxPer = rxCnt < 5 ? 0 : c.OneSecRxFcsErrCnt * 100 / rxCnt;

    const bool infra = (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    const bool quiet = infra && pAd->ChannelStaySeconds > 1 && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS) &&
                       !Dozing(pAd) && pPort->CntlMachine.CurrState == CNTL_IDLE;
    if (quiet && Now > pAd->LastBeaconRxTime + MLME_ONE_SECOND_100NS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "Port%d, BEACON lost > 1 sec \n", pPort->PortNumber);
        MlmeSyncProbeInactiveStation(pAd, pPort, pPort->PortCfg.Bssid);
    }
    const ULONGLONG lostAfter = static_cast<ULONGLONG>(pAd->BeaconLostTime) * MLME_ONE_SECOND_100NS;
    if (quiet && Now > pAd->LastBeaconRxTime + lostAfter) {
        if (RecoveryHoldsTx(pAd)) {
            pAd->BeaconLostTraceCount = 0;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "BEACON lost > %d sec with TxOkCnt=%d -> CQI=0 pPortNum =%d\n",
                     pAd->BeaconLostTime, c.OneSecTxNoRetryOkCount + c.OneSecTxRetryOkCount, pPort->PortNumber);
            pPort->ChannelQuality = 0;
        }
    } else {
        ULONG normRssi = 0;
        if (maxRssi > -40) {
            normRssi = 100;
        } else if (maxRssi >= -90) {
            normRssi = static_cast<ULONG>(2 * (maxRssi + 90));
        }
        const ULONG q = (normRssi * 50 + (100 - txPer) * 30 + (100 - rxPer) * 20) / 100;
        pPort->ChannelQuality = q > 100 ? 100 : q;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "MMCHK - CQI= %d (Tx Fail=%d/Retry=%d/Total=%d, Rx Fail=%d/Total=%d, RSSI=%d dbm)\n",
             pPort->ChannelQuality, c.OneSecTxFailCount, c.OneSecTxRetryOkCount, txCnt, c.OneSecRxFcsErrCnt, rxCnt,
             static_cast<int>(maxRssi));
}

void MlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort) {
    if (RecoveryHoldsTx(pAd)) return;
    pAd->bStaRaRunning = 1;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s - pPort is  NULL, Error, and return this function", __func__);
        pAd->bStaRaRunning = 0;
        return;
    }
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    for (PMAC_TAB_ENTRY pEntry = pPort->MacTab.MacTabList.Head; pEntry != nullptr; pEntry = pEntry->Next) {
        if (SkippedByRateRun(pEntry)) continue;
        if (pPort->SoftAP.bAPStart) break;
        if (!pEntry->ValidAsCLI) continue;
        pEntry = OutsideLock(pAd, pPort, pEntry, &lockState, [pAd](UCHAR w) { DynamicTxRateSwitchingAdaptKX(pAd, w); });
        if (pEntry == nullptr) break;
        const bool twoStream = pEntry->RaInternal.pucTable == RateSwitchTableAdapt11N2S;
        const bool oneStream = pEntry->RaInternal.pucTable == RateSwitchTableAdapt11N1S;
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg);
        if (MlmeCheckConnectionNumber(pAd) == 1) {
            pAd->bDisableRtsProtect =
                (twoStream && mcs >= kTwoStreamRtsOffMcs) || (oneStream && mcs >= kOneStreamRtsOffMcs) ? 1 : 0;
        } else {
            pAd->bDisableRtsProtect = 0;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                 "===>%s(): pAd->bDisableRtsProtect = %d, pEntry->TxPhyCfg.Default.MCS = %d\n", __func__,
                 pAd->bDisableRtsProtect, mcs);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "two-stream table %d, one-stream table %d\n", twoStream ? 1 : 0,
                 oneStream ? 1 : 0);
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    pAd->bThermalChanged = 0;
    pAd->bStaRaRunning = 0;
}

void StaQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort) {
    if (RecoveryHoldsTx(pAd)) return;
    pAd->bStaRaRunning = 1;
    pAd->bStaQuickRateCheck = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>%s():\n", __func__);
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), line:%d, [ERROR] pPort is null pointer \n", __func__,
                 __LINE__);
        pAd->bStaRaRunning = 0;
        return;
    }
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    PPORT pWalkPort = pPort;
    for (PMAC_TAB_ENTRY pEntry = pPort->MacTab.MacTabList.Head; pEntry != nullptr; pEntry = pEntry->Next) {
        if (SkippedByRateRun(pEntry)) continue;
        if (pWalkPort->SoftAP.bAPStart && pEntry->WlanIdxRole == 4) break;
        if (pWalkPort->PortType == PORT_TYPE_P2P_CLIENT &&
            pEntry->wcid != MacTabGetWcidByRole(pWalkPort, ROLE_WLANIDX_P2P_GO))
            continue;
        if (!pEntry->ValidAsCLI) continue;
        if (pEntry->ValidAsP2P == 1) {
            PPORT p2p = MlmeSyncGetP2pPort(pAd, 0);
            if (p2p == nullptr) p2p = MlmeSyncGetP2pPort(pAd, 1);
            if (p2p != nullptr) pWalkPort = p2p;
        } else if (pAd->PortList[0] != nullptr) {
            pWalkPort = pAd->PortList[0];
        }
        pEntry = OutsideLock(pAd, pPort, pEntry, &lockState, [pAd](UCHAR w) { QuickResponeForRateAdaptKX(pAd, w); });
        if (pEntry == nullptr) break;
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    pAd->bStaRaRunning = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<===%s():\n", __func__);
}

void MlmeCheckPsmChange(PADAPTER pAd, PPORT pPort, ULONGLONG Now) {
    (void)Now;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    const ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    const bool infra = (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    const bool psMode = pAd->PSMode != 0;
    const bool active = pAd->StaCfg.Psm == PWR_ACTIVE;
    const bool idle = pPort->CntlMachine.CurrState == CNTL_IDLE;
    const bool noTx = c.OneSecTxNoRetryOkCount == 0;
    const bool countedDown = pAd->TrackInfo.CountDowntoPsm == 0;
    const bool light = pAd->OneSecTxTotal <= kIdleTraffic && pAd->LastOneSecRxOkDataCnt <= kIdleTraffic;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "MlmeSetPsm pAd->StaCfg.PSMControl.field.EnablePM4 = %d, pAd->TrackInfo.CountDowntoPsm = %d\n",
             (pAd->StaCfg.PSMControl >> 1) & 1, pAd->TrackInfo.CountDowntoPsm);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeSetPsm INFRA_ON(pPort) = %d\n", infra ? 1 : 0);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeSetPsm (PowerMode != DOT11_POWER_SAVING_NO_POWER_SAVING) = %d\n",
             psMode ? 1 : 0);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeSetPsm (pAd->StaCfg.Psm == PWR_ACTIVE) = %d\n", active ? 1 : 0);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeSetPsm (pPort->Mlme.CntlMachine.CurrState == CNTL_IDLE) = %d\n",
             idle ? 1 : 0);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "MlmeSetPsm (pAd->Counter.ZEVCounters.OneSecTxNoRetryOkCount == 0) = %d\n", noTx ? 1 : 0);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "MlmeSetPsm (pAd->TrackInfo.CountDowntoPsm <= 1) = %d\n",
             pAd->TrackInfo.CountDowntoPsm <= 1 ? 1 : 0);
    if (infra && psMode && active && idle && noTx && countedDown && light) {
        MlmeSetPsm(pAd, PWR_SAVE);
        SendNullToAp(pAd, pPort);
    }
}

void MlmeSetPsm(PADAPTER pAd, USHORT Psm) {
    pAd->StaCfg.Psm = Psm;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeSetPsm : PSM = %d\n", Psm);
}

void MlmeEmptyHookA(PADAPTER pAd, USHORT Preamble) {
    (void)pAd;
    (void)Preamble;
}
