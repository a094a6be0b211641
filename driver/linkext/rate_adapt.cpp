// The rate-adaptation passes over a peer: every 500 ms the adaptation pass judges the error ratio at the
// first rate since the last pass and raises, lowers or keeps the rate (or, with too little traffic, places it
// by signal strength); on the first 100 ms tick after a change the quick check keeps the change or takes it
// back. Both run on the internal command thread from KX_CMD_QKERIODIC_EXECUT; the station side walks its
// peers in the MLME's rate runs, the access-point side here.
#include "driver/linkext/rate_adapt.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kJudgeMinFrames = 15;  // a pass judges the rate only above this many frames
// A penalty of 0 marks a row as free to raise to. These values are what a row gets after a rate
// was given up; raRateSwitchDecide eases them on good passes and raises only once the row is back
// at 0.
constexpr UCHAR kPenaltyLowered = 8;
constexpr UCHAR kPenaltyNoShortGi = 16;
constexpr UCHAR kPenaltyBadRaise = 16;
constexpr ULONG kHighErrorRatio = 50;
// The result of raCombineRssi when the adapter view reports no receive stream at all; it lies
// below every threshold the rate choice compares with.
constexpr CHAR kNoRssi = -100;
constexpr ULONG kGoP2pStateOperating = 34;  // P2PSTATE_GO_OPERATING
constexpr UCHAR kTwoStreamRtsOffMcs = 13;   // RTS off above these MCS, with a single connection
constexpr UCHAR kOneStreamRtsOffMcs = 5;

// Defaults of the adaptation's fixed values when port 0 or the adapter does not carry them.
constexpr USHORT kLowTrafficRounds = 4;
constexpr CHAR kQuickRssiThreshold = -70;
constexpr USHORT kQuickTxOkRatio = 110;
constexpr ULONG kPassPeriodMs = 500;
constexpr ULONG kQuickPeriodMs = 100;

UCHAR RowMcs(const UCHAR* pRow) { return pRow[RA_ROW_MCS]; }
// Bit 1 of the mode byte marks a short guard interval row; bits 4 to 6 hold the modulation, where
// 0 is CCK.
bool RowShortGi(const UCHAR* pRow) { return (pRow[RA_ROW_MODE] & 0x02) != 0; }
bool RowIsCck(const UCHAR* pRow) { return ((pRow[RA_ROW_MODE] >> 4) & 0x7) == 0; }

// An adapter without a HIF configuration counts as not held, so the rate runs go ahead.
bool RecoveryHoldsTx(const ADAPTER* pAd) {
    return pAd->pHifCfg != nullptr && pAd->pHifCfg->BulkOut.bPSEResetStopTx != 0;
}

// Port 0 carries the tuning for the whole adapter, whichever port the peer belongs to. A stored 0
// means not set and gives the default, so 0 itself cannot be configured; the two getters below
// work the same way.
USHORT LowTrafficRounds(const ADAPTER* pAd) {
    const PORT* p = pAd->PortList[0];
    return (p != nullptr && p->RaSetup.RaLowTrafficRounds != 0) ? p->RaSetup.RaLowTrafficRounds : kLowTrafficRounds;
}

CHAR QuickRssiThreshold(const ADAPTER* pAd) {
    const PORT* p = pAd->PortList[0];
    return (p != nullptr && p->RaSetup.RaQuickRssiThreshold != 0) ? p->RaSetup.RaQuickRssiThreshold
                                                                  : kQuickRssiThreshold;
}

USHORT QuickTxOkRatio(const ADAPTER* pAd) {
    const PORT* p = pAd->PortList[0];
    return (p != nullptr && p->RaSetup.RaQuickTxOkRatio != 0) ? p->RaSetup.RaQuickTxOkRatio : kQuickTxOkRatio;
}

// TxOk and the error ratio in percent at the first rate; a failure count above the transmissions (which the
// chip never reports) counts as no success.
void TxOkAndRatio(const RA_TX_COUNTERS& c, ULONG* pTxOk, ULONG* pRatio) {
    // With 40 frames in total, 40 sent at the first rate and 10 of them failed, 30 are good and
    // the ratio is 100 - 75 = 25. The success share is rounded down, so 2 good of 3 give 34.
    // Without traffic the ratio is 0, which looks like a perfect link: callers must look at
    // TxTotalCnt as well.
    ULONG ok = c.Rate1TxCnt >= c.Rate1FailCnt ? static_cast<ULONG>(c.Rate1TxCnt - c.Rate1FailCnt) : 0;
    if (ok > c.TxTotalCnt) ok = c.TxTotalCnt;
    *pTxOk = ok;
    *pRatio = c.TxTotalCnt == 0 ? 0 : 100 - static_cast<ULONG>(static_cast<ULONGLONG>(ok) * 100 / c.TxTotalCnt);
}

void TraceCounters(const RA_TX_COUNTERS& c, ULONG ratio) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "TxTotalCnt = %d\n", c.TxTotalCnt);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Rate1 Tx Cnt = %d\n", c.Rate1TxCnt);
    for (ULONG i = 0; i < 4; ++i)
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Rate%d Tx Cnt = %d\n", i + 2, c.RateTxCnt[i]);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Rate1 fail = %d\n", c.Rate1FailCnt);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Rate1ErrorRatio = %d\n", ratio);
}

// One run of the core for the peer of that WCID: the adaptation pass or the quick check.
void RaRunPeer(PADAPTER pAd, UCHAR Wcid, bool Quick) {
    if (pAd == nullptr || Wcid >= MAX_LEN_OF_MAC_TABLE) return;
    PMAC_TAB_ENTRY pEntry = &pAd->MacTabPool.Entry[Wcid];
    if (pEntry->RaInternal.pucTable == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s(), Line:%d, pEntry->RaInternal.pucTable is NULL\t\n",
                 Quick ? "QuickResponeForRateAdaptKX" : "DynamicTxRateSwitchingAdaptKX", __LINE__);
        return;
    }
    // The run works on a copy of the peer's rate state and stores it back in one go at the end.
    // The functions called in between must therefore change ra; a change made directly to
    // pEntry->RaInternal would be overwritten.
    RA_INTERNAL ra = pEntry->RaInternal;
    RaAdapterView adView;
    PlatformZeroMemory(&adView, sizeof(adView));
    RA_PEER_VIEW* pView = &pEntry->RaPeerView;
    raWrapperEntrySet(pAd, pEntry, pView);
    raFillAdapterInfo(pAd, &adView);
    UCHAR rows = 0;
    UCHAR initRow = 0;
    // The table is chosen anew on every run, from the peer and adapter views filled just before,
    // so those two calls have to stay ahead of it.
    raSelectTxRateTable(pView, &adView, &ra, &ra.pucTable, &rows, &initRow);
    // Everything below reads rows through this pointer, so a selection that is not one of the
    // known tables is replaced by the 11b table rather than followed.
    if (!raIsRateTable(ra.pucTable)) {
        ra.pucTable = RateSwitchTableAdapt11B;
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Select wrong TX rate table!\n", __func__);
    }
    // The table may have changed under the peer (its capabilities or the thermal state changed).
    raBoundRowIndexes(&ra);
    if (Quick)
        raQuickRateCheck(pAd, pView, &adView, &ra);
    else
        raRateSwitchStep(pAd, pView, &adView, &ra);
    raFillEntryInfo(pAd, pEntry, pView);
    pEntry->RaInternal = ra;
}

// Entries of an access-point port that the rate runs skip.
bool SkippedByApRateRun(const PORT* pPort, const MAC_TAB_ENTRY* pEntry) {
    // The port's own BSSID entry is no peer to adapt. An entry in the AP role is taken only on an
    // extensible station port whose soft AP is not started; the others must be valid, associated
    // clients, and a P2P group owner entry in the operating state is left out too.
    if (pEntry->WlanIdxRole == ROLE_WLANIDX_BSSID) return true;
    if (pEntry->WlanIdxRole == ROLE_WLANIDX_AP && !(pPort->PortType == PORT_TYPE_EXT_STA && !pPort->SoftAP.bAPStart))
        return true;
    if (!pEntry->ValidAsCLI || pEntry->Sst != SST_ASSOC) return true;
    return pEntry->WlanIdxRole == ROLE_WLANIDX_P2P_GO && pEntry->ValidAsP2P == 1 &&
           pEntry->P2pInfo.P2pClientState == kGoP2pStateOperating;
}

// The WCIDs of the port's entries a run takes, gathered under the MAC-table read lock; the runs themselves
// go by WCID with the lock released (they talk to the chip).
ULONG CollectRatePeers(PADAPTER pAd, PPORT pPort, bool Quick, UCHAR Wcids[MAX_LEN_OF_MAC_TABLE]) {
    ULONG n = 0;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    // The bound on n keeps the caller's array, which has one slot per table entry, from
    // overrunning however long the list is.
    for (PMAC_TAB_ENTRY pEntry = pPort->MacTab.MacTabList.Head; pEntry != nullptr && n < MAX_LEN_OF_MAC_TABLE;
         pEntry = pEntry->Next) {
        // The quick run leaves out AP-role entries altogether, even those the adaptation pass
        // accepts on a station port.
        const bool skip = Quick ? (pEntry->WlanIdxRole == ROLE_WLANIDX_AP || SkippedByApRateRun(pPort, pEntry))
                                : SkippedByApRateRun(pPort, pEntry);
        // Only the WCID is kept, because a list pointer must not be followed once the lock is
        // released; RaRunPeer finds the entry again from the number.
        if (!skip) Wcids[n++] = pEntry->wcid;
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    return n;
}

}  // namespace

BOOLEAN raReadTxCounters(PADAPTER pAd, UCHAR Wcid, RA_TX_COUNTERS* pCnt) {
    // Cleared first, so a failed read leaves zeros behind. Callers still have to test the result,
    // since zeros would look like a peer without traffic.
    PlatformZeroMemory(pCnt, sizeof(*pCnt));
    WTBL_TX_COUNTER c;
    if (!KxAsicWtblGetTxCounters(pAd, Wcid, &c)) return FALSE;
    pCnt->TxTotalCnt = c.FirstCount;
    pCnt->Rate1TxCnt = c.W0Low;
    pCnt->Rate1FailCnt = c.W0High;
    // Index 0 belongs to the second rate of the chip's retry chain, hence the i + 2 in
    // TraceCounters.
    for (ULONG i = 0; i < 4; ++i) pCnt->RateTxCnt[i] = c.W1Bytes[i];
    return TRUE;
}

// Takes the weakest of the receive streams in use, so the rate is chosen for the worst one. For
// -60, -65 and -70 the result is -60 with one stream, -65 with two and -70 with three.
CHAR raCombineRssi(const RaAdapterView* pAdView, const CHAR Rssi[3]) {
    CHAR r = kNoRssi;
    if (pAdView->RxStream == 1) r = Rssi[0];
    if (pAdView->RxStream >= 2) r = Rssi[0] < Rssi[1] ? Rssi[0] : Rssi[1];
    if (pAdView->RxStream == 3 && Rssi[2] < r) r = Rssi[2];
    return r;
}

// Scaled is the quick check's success count stretched to the length of a full pass. With the
// default ratio of 110 and 100 successes in the last pass, 110 is still not improved and 111 is.
// The 64-bit products keep large counts from wrapping; two zero counts give TRUE.
BOOLEAN raTxOkCountNotImproved(PADAPTER pAd, const RaAdapterView* pAdView, const RA_INTERNAL* pRa, ULONG Scaled) {
    (void)pAdView;
    return static_cast<ULONGLONG>(Scaled) * 100 <= static_cast<ULONGLONG>(QuickTxOkRatio(pAd)) * pRa->LastTxOkCount
               ? TRUE
               : FALSE;
}

// Finds the row to try next above Idx. mcsGroup says which of the row's three up fields to start
// from, and the search moves to a lower group while the candidate carries a penalty. It changes
// pRa->mcsGroup, which raRateSwitchDecide and raQuickRateCheck read afterwards. The group is
// expected not to exceed the stream count s.
UCHAR raSelectUpRate(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa, UCHAR Idx) {
    const UCHAR* pTable = pRa->pucTable;
    const UCHAR* pCur = raGetRow(pTable, Idx);
    const UCHAR t = pAdView->TxStream;
    UCHAR s = 1;
    // s is the number of streams both sides can use: 0xFF in a set byte means the peer takes all
    // eight MCS of that stream count. A peer whose third byte is neither 0 nor 0xFF counts as one
    // stream when we send three.
    if (pView->McsSet2 == 0xFF && t == 3)
        s = 3;
    else if (pView->McsSet0 == 0xFF && pView->McsSet1 == 0xFF && t >= 2 && (t == 2 || pView->McsSet2 == 0))
        s = 2;
    if (pAdView->bThermalTxOneStream) s = 1;

    const UCHAR up1 = pCur[RA_ROW_UP1];
    const UCHAR up2 = pCur[RA_ROW_UP2];
    const UCHAR up3 = pCur[RA_ROW_UP3];
    UCHAR d = 0;
    // mcsGroup falls by one on every round, so the rounds are few; the bound only guards the loop.
    for (ULONG round = 0; round < 8; ++round) {
        const UCHAR g = pRa->mcsGroup;
        if (s == 3 && g <= 3) {
            if (g == 1) {
                d = up1;
            } else if (g == 2) {
                d = up2;
            } else if (g == 3) {
                d = up3;
            } else {
                // Group 0 means the single groups are used up. Of the fields that lead away from
                // Idx the one with the lowest penalty wins, and on a tie the higher up field
                // stays. The two-stream branch below does the same with two fields.
                d = up3 != Idx ? up3 : (up2 != Idx ? up2 : up1);
                if (up2 != Idx && raGetRowPenalty(pRa, up2) < raGetRowPenalty(pRa, d)) d = up2;
                if (up1 != Idx && raGetRowPenalty(pRa, up1) < raGetRowPenalty(pRa, d)) d = up1;
            }
        } else if (s == 2 && g <= 2) {
            if (g == 1) {
                d = up1;
            } else if (g == 2) {
                d = up2;
            } else {
                d = up2 != Idx ? up2 : up1;
                if (up1 != Idx && raGetRowPenalty(pRa, up1) < raGetRowPenalty(pRa, d)) d = up1;
            }
        } else if (s == 1 && g <= 1) {
            d = up1;
        } else if (s == 3) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "3ss:wrong mcsGroup value\n");
        } else if (s == 2) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "2ss:wrong mcsGroup value %d\n", g);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "1ss:wrong mcsGroup value %d\n", g);
        }
        // An up field that points past the table is treated as having nothing higher, which ends
        // the search below.
        if (d >= raTableRowCount(pTable)) d = Idx;
        const UCHAR* pRow = raGetRow(pTable, d);
        // MCS 32 is usable only when the peer's bandwidth, our own HT bandwidth and the peer's MCS
        // 32 support all allow it. Otherwise the search steps over the row to that row's own first
        // up field.
        if (RowMcs(pRow) == 32 && !(pView->MaxBw == 1 && pAdView->HtBw == 1 && pView->bMcs32 == 1)) {
            pRa->mcsGroup = 1;
            const UCHAR r = pRow[RA_ROW_UP1];
            return r < raTableRowCount(pTable) ? r : Idx;
        }
        // A peer without short guard interval must not be raised to such a row. The penalty is set
        // again each time the row comes up here, so the easing in raRateSwitchDecide does not free
        // it.
        if (RowShortGi(pRow) && pView->MaxShortGi == 0) raSetRowPenalty(pRa, d, kPenaltyNoShortGi);
        if (d == Idx) {
            pRa->mcsGroup = 0;
            return Idx;
        }
        // With two streams and group 2, a penalised up2 leads to group 1 and up1; if that is
        // penalised too, group 0 returns the better of both despite its penalty. The caller still
        // has to check the penalty before raising.
        if (raGetRowPenalty(pRa, d) == 0 || pRa->mcsGroup == 0) return d;
        pRa->mcsGroup--;
    }
    return d;
}

// Maps each MCS to a table row for raSelectRateByRssi: slots 0 to 23 by MCS, 24 and 25 for CCK
// rows of MCS 0 and 1. A slot without a usable row stays RA_NO_ROW, and MCS 32 gets no slot.
void raBuildMcsRowMap(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, const UCHAR* pTable, UCHAR ShortGiChoice,
                      UCHAR Map[RA_MCS_MAP_SLOTS]) {
    (void)pView;
    for (ULONG i = 0; i < RA_MCS_MAP_SLOTS; ++i) Map[i] = RA_NO_ROW;
    const UCHAR rows = raTableRowCount(pTable);
    for (UCHAR r = 0; r < rows; ++r) {
        const UCHAR* pRow = raGetRow(pTable, r);
        const UCHAR mcs = RowMcs(pRow);
        // Rows that need more streams than we transmit are left out, so the signal-based choice
        // cannot land on them.
        if (mcs >= 8 && pAdView->TxStream < 2) continue;
        if (mcs >= 16 && pAdView->TxStream < 3) continue;
        if (mcs <= 2) {
            // The first row of an MCS takes the slot and a later row that is not CCK replaces it.
            // A CCK row goes to slot 24 or 25 only when it finds its slot already taken, and only
            // on channels up to 14.
            if (Map[mcs] == RA_NO_ROW || !RowIsCck(pRow)) {
                Map[mcs] = r;
            } else if (mcs == 0 && pAdView->Channel <= 14) {
                Map[24] = r;
            } else if (mcs == 1 && pAdView->Channel <= 14) {
                Map[25] = r;
            }
        } else if (mcs == 7 || mcs == 14 || mcs == 15 || mcs == 21 || mcs == 22) {
            // For these MCS only the long guard interval row is entered, so placement by signal
            // takes the more robust of the two. For MCS 23 the caller chooses through
            // ShortGiChoice.
            if (!RowShortGi(pRow)) Map[mcs] = r;
        } else if (mcs == 23) {
            if ((RowShortGi(pRow) ? 1 : 0) == ShortGiChoice) Map[mcs] = r;
        } else if (mcs < 24) {
            Map[mcs] = r;
        }
    }
}

// Walks a list ordered from the fastest rate down and takes the first slot that has a row and
// whose threshold the signal exceeds. With the one-stream list and offset 0, -78 fails -72, -74
// and -77 but exceeds -79, so slot 4 is chosen. An empty slot is passed over in favour of the next
// slower one.
UCHAR raSelectRateByRssi(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, const RA_INTERNAL* pRa,
                         const UCHAR Map[RA_MCS_MAP_SLOTS], CHAR Rssi, CHAR RssiOffset) {
    struct Step {
        UCHAR Slot;
        SHORT Rssi;
    };
    static constexpr Step k3[] = {{23, -72}, {22, -74}, {21, -77}, {20, -79}, {11, -81}, {10, -83}, {2, -86}, {1, -88}};
    static constexpr Step k2[] = {{15, -72}, {14, -74}, {13, -77}, {12, -79}, {11, -81}, {10, -83}, {2, -86}, {1, -88}};
    static constexpr Step k1[] = {{7, -72}, {6, -74}, {5, -77}, {4, -79}, {3, -81}, {2, -83}, {1, -86}};
    const UCHAR t = pAdView->TxStream;
    const Step* steps = k1;
    ULONG count = sizeof(k1) / sizeof(k1[0]);
    if (pView->McsSet2 == 0xFF && t == 3) {
        steps = k3;
        count = sizeof(k3) / sizeof(k3[0]);
    } else if (pView->McsSet0 == 0xFF && pView->McsSet1 == 0xFF && t >= 2 && pAdView->bThermalTxOneStream == 0 &&
               (t == 2 || pView->McsSet2 == 0)) {
        steps = k2;
        count = sizeof(k2) / sizeof(k2[0]);
    }
    const SHORT rssi = Rssi;
    const SHORT off = RssiOffset;
    for (ULONG i = 0; i < count; ++i) {
        if (Map[steps[i].Slot] != RA_NO_ROW && rssi > off + steps[i].Rssi) return Map[steps[i].Slot];
    }
    // Slot 24 has to be tested first, since a signal below -94 is also below -92: -95 takes slot
    // 24, -93 takes slot 25. What is left goes to slot 0, or keeps the current row when that slot
    // is empty.
    if (Map[24] != RA_NO_ROW && rssi < off - 94) return Map[24];
    if (Map[25] != RA_NO_ROW && rssi < off - 92) return Map[25];
    return Map[0] != RA_NO_ROW ? Map[0] : pRa->CurTxRateIdx;
}

// Sorts the pass into three zones. With TrainUp 10 and TrainDown 30, for instance, a ratio of 30
// or more lowers the rate, 10 or less favours a raise, and 20 favours one only while mcsGroup is
// not 0. UpRow and DownRow equal to the current row mean there is nowhere to go.
void raRateSwitchDecide(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa, UCHAR UpRow,
                        UCHAR DownRow, UCHAR TrainUp, UCHAR TrainDown, ULONG TxErrorRatio) {
    const UCHAR c = pRa->CurTxRateIdx;
    const UCHAR* pRow = raGetRow(pRa->pucTable, c);
    pRa->RateChange = RA_RATE_KEPT;
    if (TxErrorRatio >= TrainDown) {
        // The row is penalised even when there is no lower one to move to; the rate is then kept.
        raSetRowPenalty(pRa, c, kPenaltyLowered);
        if (DownRow != c) {
            pRa->CurTxRateIdx = DownRow;
            pRa->RateChange = RA_RATE_LOWERED;
        }
    } else {
        bool favourable = false;
        if (TxErrorRatio <= TrainUp) {
            raDecRowPenalty(pRa, c);
            if (UpRow != c) raDecRowPenalty(pRa, UpRow);
            UCHAR done[3];
            ULONG nDone = 0;
            static constexpr ULONG kUpFields[3] = {RA_ROW_UP3, RA_ROW_UP2, RA_ROW_UP1};
            for (ULONG f = 0; f < 3; ++f) {
                const UCHAR r = pRow[kUpFields[f]];
                // The up fields can name the same row more than once, so the rows already eased
                // are remembered. Otherwise one good pass would ease a row two or three times and
                // free it too early.
                bool seen = r == c || r == UpRow;
                for (ULONG i = 0; i < nDone; ++i) seen = seen || done[i] == r;
                if (seen) continue;
                raDecRowPenalty(pRa, r);
                done[nDone++] = r;
            }
            favourable = true;
        } else if (pRa->mcsGroup != 0) {
            raDecRowPenalty(pRa, c);
            if (UpRow != c) raDecRowPenalty(pRa, UpRow);
            favourable = true;
        }
        // A penalised row has to be eased down to 0 over good passes before it is tried, which
        // keeps a raise that just failed from being repeated at once.
        if (UpRow != c && raGetRowPenalty(pRa, UpRow) == 0 && favourable) {
            pRa->CurTxRateIdx = UpRow;
            pRa->RateChange = RA_RATE_RAISED;
        }
    }
    if (pRa->RateChange == RA_RATE_KEPT) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DRS: %sTX rate from %d to %d \n",
             pRa->RateChange == RA_RATE_RAISED ? "++" : "--", c, pRa->CurTxRateIdx);
    // The quick check goes back to this row if the change does not pay off, so it has to hold the
    // old row before the new rate is applied.
    pRa->LastTxRateIdx = c;
    if (pRa->RateChange == RA_RATE_LOWERED) raSetRowPenalty(pRa, pRa->CurTxRateIdx, 0);
    // Asks for the quick check on the side that runs it: the access-point flag sits on port 0, the
    // station flag on the adapter.
    if (pAdView->OpMode == OPMODE_AP) {
        if (pAd->PortList[0] != nullptr) pAd->PortList[0]->bApQuickRateCheck = 1;
    } else if (pAdView->OpMode == OPMODE_STA) {
        pAd->bStaQuickRateCheck = 1;
    }
    raApplyCurrentRate(pAd, pView, pAdView, pRa);
}

void raRateSwitchStep(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa) {
    // After a thermal event every peer starts again from its table's initial row.
    if (pAdView->bThermalRaReinit) {
        raInitMcsGroup(pView, pAdView, pRa);
        // The row from before the restart is no longer a rate to return to.
        pRa->LastTxRateIdx = RA_NO_ROW;
        pRa->LowTrafficCount = 0;
        pRa->bRssiRateSet = 0;
        pRa->RateChange = RA_RATE_KEPT;
        pRa->CurTxRateIdx = raTableInitialRow(pRa->pucTable);
        raClearRowStats(pRa);
    }
    // Counters that could not be read tell nothing: the pass waits for the next one.
    RA_TX_COUNTERS cnt;
    if (!raReadTxCounters(pAd, pView->Wcid, &cnt)) return;
    ULONG txOk = 0;
    ULONG ratio = 0;
    TxOkAndRatio(cnt, &txOk, &ratio);
    TraceCounters(cnt, ratio);
    // Both values are for the quick check that may follow: the success count is its yardstick, and
    // the previous change decides how that count is scaled. PrevRateChange has to be taken before
    // raRateSwitchDecide overwrites RateChange.
    pRa->LastTxOkCount = txOk;
    pRa->PrevRateChange = pRa->RateChange;
    const CHAR rssi = raCombineRssi(pAdView, pView->AvgRssi);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "rssi=[%d, %d, %d]\n", pView->AvgRssi[0], pView->AvgRssi[1],
             pView->AvgRssi[2]);
    const UCHAR c = pRa->CurTxRateIdx;
    const UCHAR* pRow = raGetRow(pRa->pucTable, c);
    // This call may lower mcsGroup, which raRateSwitchDecide then reads, so the candidate has to
    // be picked before the decision.
    const UCHAR up = raSelectUpRate(pView, pAdView, pRa, c);
    const UCHAR down = raSelectDownRate(pView, pAdView, pRa, c);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "Average PER %d, Cur %x, Up %x, Dn %x\n", ratio, c, up, down);
    if (cnt.TxTotalCnt > kJudgeMinFrames) {
        pRa->LowTrafficCount = 0;
        // The first busy pass after a placement by signal is not judged; it only clears the flag,
        // and the next one decides on counters again.
        if (pRa->bRssiRateSet == 1) {
            pRa->bRssiRateSet = 0;
            pRa->RateChange = RA_RATE_KEPT;
            return;
        }
        raRateSwitchDecide(pAd, pView, pAdView, pRa, up, down, pRow[RA_ROW_TRAIN_UP], pRow[RA_ROW_TRAIN_DOWN], ratio);
        return;
    }
    // Too little traffic to judge: every few passes the rate follows the signal.
    pRa->LowTrafficCount++;
    // With the default of 4 the rate is placed on the fourth quiet pass in a row, about two
    // seconds at 500 ms a pass. A busy pass in between starts the count again.
    if (pRa->LowTrafficCount < LowTrafficRounds(pAd)) return;
    pRa->LowTrafficCount = 0;
    UCHAR map[RA_MCS_MAP_SLOTS];
    raBuildMcsRowMap(pView, pAdView, pRa->pucTable, 1, map);
    const UCHAR n = raSelectRateByRssi(pView, pAdView, pRa, map, rssi, 0);
    pRa->LastTxRateIdx = c;
    raInitMcsGroup(pView, pAdView, pRa);
    pRa->CurTxRateIdx = n;
    // The chip is written only when the row really changes. This path sets no quick-check flag, as
    // there is too little traffic to check the new rate with.
    if (n != c) raApplyCurrentRate(pAd, pView, pAdView, pRa);
    if (pRa->bRssiRateSet == 0)
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK,
                 "DRS: TxTotalCnt <= 15, switch to MCS%d according to RSSI (%d), RssiOffset=%d\n", pView->TxMcs, rssi,
                 0);
    raClearRowStats(pRa);
    pRa->bRssiRateSet = 1;
}

// Judges the change the last pass made. c stays the row on entry, so the end of the function can
// tell from CurTxRateIdx whether the rate has to be written again.
void raQuickRateCheck(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa) {
    const UCHAR c = pRa->CurTxRateIdx;
    const UCHAR* pRow = raGetRow(pRa->pucTable, c);
    const CHAR rssi = raCombineRssi(pAdView, pView->AvgRssi);
    RA_TX_COUNTERS cnt;
    if (!raReadTxCounters(pAd, pView->Wcid, &cnt)) return;
    ULONG txOk = 0;
    ULONG ratio = 0;
    TxOkAndRatio(cnt, &txOk, &ratio);
    // Too few frames cannot speak against a lowered rate, so it stays. A raised rate is examined
    // even then.
    if (cnt.TxTotalCnt <= kJudgeMinFrames && pRa->RateChange == RA_RATE_LOWERED) return;
    // The quick check sees a fifth of a pass (four fifths when the previous pass changed the rate too).
    ULONG pass = pAd->RaSetup.Value1 != 0 ? pAd->RaSetup.Value1 : kPassPeriodMs;
    ULONG quick = pAd->RaSetup.Value2 != 0 ? pAd->RaSetup.Value2 : kQuickPeriodMs;
    // Keeps quick from exceeding pass, so that pass / quick is at least 1; the defaults above rule
    // out a division by 0.
    if (quick > pass) quick = pass;
    // With 500 and 100 ms the factor is 5, or (500 - 100) / 100 = 4 after two changes in a row. 30
    // successes here then stand for 150 or 120 when compared with the last pass.
    const ULONG scale = pRa->PrevRateChange != RA_RATE_KEPT ? (pass - quick) / quick : pass / quick;
    const ULONG k = txOk * scale;
    const ULONG l = pRa->LastTxOkCount;
    const UCHAR trainDown = pRow[RA_ROW_TRAIN_DOWN];
    if (ratio >= trainDown) raSetRowPenalty(pRa, c, kPenaltyLowered);
    if (pRa->RateChange == RA_RATE_RAISED) {
        // With a weak signal the raise has to bring clearly more successful frames; with a
        // stronger one it is enough that the error ratio stays below the row's limit.
        const bool weak = rssi <= QuickRssiThreshold(pAd);
        const bool takeBack = weak ? raTxOkCountNotImproved(pAd, pAdView, pRa, k) != FALSE : ratio >= trainDown;
        if (takeBack) {
            // A raise that fails badly, with over 50 percent errors or less than half of the
            // former successes, gets the larger penalty and so waits longer for the next try. This
            // replaces the penalty set above.
            raSetRowPenalty(pRa, c, (ratio > kHighErrorRatio || k < l / 2) ? kPenaltyBadRaise : kPenaltyLowered);
            raRestoreLastRate(pRa);
        } else {
            const UCHAR* pLast = raGetRow(pRa->pucTable, pRa->LastTxRateIdx);
            // Two rows of the same MCS, differing for instance only in the guard interval, keep
            // the collected penalties; these are dropped only when both MCS and speed changed.
            if (RowMcs(pRow) != RowMcs(pLast) && pRow[RA_ROW_MBPS] != pLast[RA_ROW_MBPS]) raClearRowStats(pRa);
            if (pRa->mcsGroup == 0) raInitMcsGroup(pView, pAdView, pRa);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "   QuickDRS: (Up) keep rate-up (L:%d, C:%d)\n", l, k);
        }
    }
    if (pRa->RateChange == RA_RATE_LOWERED) {
        // The lower rate is failing as well, so the rate goes down one more row at once instead of
        // waiting for the next pass.
        if (ratio >= kHighErrorRatio || ratio >= trainDown) {
            raInitMcsGroup(pView, pAdView, pRa);
            raSetRowPenalty(pRa, c, kPenaltyLowered);
            pRa->CurTxRateIdx = pRow[RA_ROW_DOWN];
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                     "   QuickDRS: (Down) direct train down (TxErrorRatio >= TrainDown)\n");
        } else if (static_cast<ULONGLONG>(l) + 2 < k) {
            raInitMcsGroup(pView, pAdView, pRa);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "   QuickDRS: (Down) keep rate-down (L:%d, C:%d)\n", l, k);
        } else {
            raRestoreLastRate(pRa);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "   QuickDRS: (Down) bad tx ok count (L:%d, C:%d)\n", l, k);
        }
    }
    if (pRa->RateChange == RA_RATE_RAISED) {
        const UCHAR* pRef = pRow;
        // The raise was taken back, so the next attempt starts one group lower, and its target is
        // read from the row the rate returned to.
        if (pRa->CurTxRateIdx != c && pRa->mcsGroup != 0) {
            pRa->mcsGroup--;
            pRef = raGetRow(pRa->pucTable, pRa->LastTxRateIdx);
        }
        UCHAR target = c;
        if (pRa->mcsGroup == 1) target = pRef[RA_ROW_UP1];
        if (pRa->mcsGroup == 2) target = pRef[RA_ROW_UP2];
        if (pRa->mcsGroup == 3) target = pRef[RA_ROW_UP3];
        // When the group's up field leads to the row already in use there is nothing to gain from
        // it; group 0 makes raSelectUpRate weigh all the up fields instead.
        if (target == pRa->CurTxRateIdx) pRa->mcsGroup = 0;
    }
    if (pRa->CurTxRateIdx != c) {
        // The new index can come straight from a row's down field, so it is brought within the
        // table before it is used for the penalty and the chip.
        raBoundRowIndexes(pRa);
        raSetRowPenalty(pRa, pRa->CurTxRateIdx, 0);
        raApplyCurrentRate(pAd, pView, pAdView, pRa);
    }
}

void DynamicTxRateSwitchingAdaptKX(PADAPTER pAd, UCHAR Wcid) { RaRunPeer(pAd, Wcid, false); }

void QuickResponeForRateAdaptKX(PADAPTER pAd, UCHAR Wcid) { RaRunPeer(pAd, Wcid, true); }

void ApMlmeDynamicTxRateSwitching(PADAPTER pAd, PPORT pPort) {
    // Returning here leaves bThermalChanged set, so the restart after a thermal event still
    // reaches the stations on a later run.
    if (RecoveryHoldsTx(pAd)) return;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s - pPort is  NULL, Error, and return this function\n", __func__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "===>%s():\n", __func__);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s - pPort %d \n", __func__, pPort->PortNumber);
    UCHAR wcids[MAX_LEN_OF_MAC_TABLE];
    const ULONG n = CollectRatePeers(pAd, pPort, false, wcids);
    for (ULONG i = 0; i < n; ++i) {
        PMAC_TAB_ENTRY pEntry = &pAd->MacTabPool.Entry[wcids[i]];
        if (pEntry->RaInternal.pucTable != nullptr)
            DynamicTxRateSwitchingAdaptKX(pAd, wcids[i]);
        else
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s - wcid = %d    pEntry->pTable = NULL \n", __func__,
                     wcids[i]);
        // Compared after the adaptation run, because that run may have moved the peer to another
        // table.
        const bool twoStream = pEntry->RaInternal.pucTable == RateSwitchTableAdapt11N2S;
        const bool oneStream = pEntry->RaInternal.pucTable == RateSwitchTableAdapt11N1S;
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg);
        const INT connections = MlmeCheckConnectionNumber(pAd);
        // The flag belongs to the adapter and is written anew for each peer. It can be 1 only with
        // a single connection, at MCS 14 and up on the two-stream table or MCS 6 and up on the
        // one-stream table.
        pAd->bDisableRtsProtect =
            connections == 1 && ((twoStream && mcs > kTwoStreamRtsOffMcs) || (oneStream && mcs > kOneStreamRtsOffMcs))
                ? 1
                : 0;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                 "===>%s(): pPort->PortNumber = %d, pPort->MacTab.MacTabList.Number = %d, HasConnection = %d\n",
                 __func__, pPort->PortNumber, pPort->MacTab.MacTabList.Number, connections);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK,
                 "===>%s(): pAd->bDisableRtsProtect = %d, pEntry->TxPhyCfg.Default.MCS = %d\n", __func__,
                 pAd->bDisableRtsProtect, mcs);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "two-stream table %d, one-stream table %d\n", twoStream ? 1 : 0,
                 oneStream ? 1 : 0);
    }
    // The thermal restart has been applied to every station of the access point.
    pAd->bThermalChanged = 0;
}

void ApMlmeQuickResponeForRateUpExec(PADAPTER pAd, PPORT pPort) {
    if (RecoveryHoldsTx(pAd)) return;
    if (pPort == nullptr) return;
    // Cleared only after the recovery test, so a quick check asked for while transmission is held
    // stays pending.
    pPort->bApQuickRateCheck = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "===>%s():\n", __func__);
    UCHAR wcids[MAX_LEN_OF_MAC_TABLE];
    const ULONG n = CollectRatePeers(pAd, pPort, true, wcids);
    for (ULONG i = 0; i < n; ++i) QuickResponeForRateAdaptKX(pAd, wcids[i]);
}
