// The port's transmit-rate state at link up, at an access-point start and after a configuration change:
// the legacy rates (allowed, supported and basic rates, acknowledgement rates, the management and RTS
// rates) and then the HT/VHT transmit word (mode, MCS, streams, bandwidth, short GI, STBC). The results go
// into the port's CommonCfg and the link's MAC-table entries, where the hard transmit and rate adaptation
// read them. Runs in the caller's context (MLME, command thread or a request); takes no lock.
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kNoRate = 0xFF;
constexpr UCHAR kFirstOfdmRate = 4;                              // 6 Mb/s
constexpr UCHAR kLastCckRate = 3;                                // 11 Mb/s
constexpr UCHAR kLastLegacyRate = 11;                            // 54 Mb/s
constexpr ULONG kStartBasicRates = 0x13F;                        // 1, 2, 5.5, 11, 6, 9 and 24 Mb/s
constexpr ULONG fOP_STATUS_TX_RATE_SWITCH_ENABLED = 0x00000040;  // adapter word: more than one rate allowed
constexpr ULONG kBssIndependent = 2;
constexpr UCHAR kMgmtOfdmMcs = 4;  // the broadcast entry's OFDM rate: 24 Mb/s
constexpr UCHAR kMaxFixedMcs = 23;
constexpr UCHAR kMcs32 = 32;
constexpr ULONG kApBwShift = 11;  // RegTransmitSetting bits 11-13: the bandwidth of an access-point port
constexpr USHORT kVhtCapChannelWidthShift = 2;
constexpr ULONG kVhtCapShortGi80 = 0x20;
constexpr ULONG kVhtCapTxStbc = 0x80;

UCHAR BoundedLen(UCHAR Len) { return Len <= MAX_LEN_OF_SUPPORTED_RATES ? Len : MAX_LEN_OF_SUPPORTED_RATES; }

// The port (or the default port) has an infrastructure link, or the port an ad hoc one.
bool PortLinked(const ADAPTER* pAd, const PORT* pPort) {
    if (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) return true;
    const PORT* pDefault = pAd->PortList[0];
    return pDefault != nullptr && (pDefault->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
}

struct SUPPORTED_RANGE {
    UCHAR MaxSupport = 0;
    UCHAR MinSupport = kLastLegacyRate;
    bool Any = false;
};

// Walks one rate set: the range of known rates and their basic bits (6, 12 and 24 Mb/s always basic).
// Unknown bytes and membership selectors are skipped.
void WalkRateSet(const UCHAR* pRates, UCHAR Len, SUPPORTED_RANGE* pRange, ULONG* pBasic) {
    for (UCHAR i = 0; i < Len; ++i) {
        const UCHAR idx = RateByteToIdx(pRates[i]);
        if (idx == kNoRate) continue;
        pRange->Any = true;
        if (idx > pRange->MaxSupport) pRange->MaxSupport = idx;
        if (idx < pRange->MinSupport) pRange->MinSupport = idx;
        if ((pRates[i] & 0x80) || idx == 4 || idx == 6 || idx == 8) *pBasic |= 1u << idx;
    }
}

void FillExpectedAckRate(PPORT pPort) {
    UCHAR current = 0;
    for (UCHAR i = 0; i <= kLastLegacyRate; ++i) {
        if (pPort->CommonCfg.BasicRateBitmap & (1u << i)) current = i;
        pPort->CommonCfg.ExpectedAckRate[i] = current;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Exptected ACK rate[%d] = %d Mbps\n", i, LegacyRateMbps[current]);
    }
}

void SetLegacyPhyCfg(PADAPTER pAd, ULONG* pWord, UCHAR Mode, UCHAR Mcs) {
    *pWord = 0;
    WRITE_PHY_CFG_MODE(pAd, pWord, Mode);
    WRITE_PHY_CFG_MCS(pAd, pWord, Mcs);
}

// The management and RTS rates by PHY mode and band.
void SetManagementRate(PADAPTER pAd, PPORT pPort) {
    COMMON_CFG& cc = pPort->CommonCfg;
    const UCHAR mode = cc.PhyMode;
    bool cck = false;
    UCHAR rts = kFirstOfdmRate;
    switch (mode) {
        case PHY_11BG_MIXED:
        case PHY_11B:
        case PHY_11BGN_MIXED:
            cck = true;
            rts = kLastCckRate;
            break;
        case PHY_11ABG_MIXED:
        case PHY_11ABGN_MIXED:
        case PHY_11VHT:
            cck = pPort->Channel <= 14;
            rts = cck ? kLastCckRate : kFirstOfdmRate;
            break;
        default:
            if (mode > PHY_11VHT5G_ONLY) rts = kLastCckRate;
            break;
    }
    pPort->MlmeRate = cck ? 0 : kFirstOfdmRate;
    cc.RtsRate = rts;
    SetLegacyPhyCfg(pAd, &cc.MgmtPhyCfg, cck ? MODE_CCK : MODE_OFDM, 0);
    PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    if (pBcast != nullptr) {
        pBcast->TxPhyCfg = cc.MgmtPhyCfg;
        WRITE_PHY_CFG_MCS(pAd, &pBcast->TxPhyCfg, cck ? 0 : kMgmtOfdmMcs);
    }
    cc.BasicMlmeRate = pPort->MlmeRate;
}

// The highest MCS from Hi down to Lo that both sets allow; kNoRate when none.
UCHAR HighestCommonMcs(const UCHAR* pA, const UCHAR* pB, UCHAR Hi, UCHAR Lo) {
    for (int n = Hi; n >= Lo; --n) {
        const UCHAR bit = static_cast<UCHAR>(1u << (n & 7));
        if ((pA[n >> 3] & bit) && (pB[n >> 3] & bit)) return static_cast<UCHAR>(n);
    }
    return kNoRate;
}

// The fields of a VHT basic MCS set (VhtBasicMcsSet): 2 bits per stream count, 0 MCS 0-7, 1 MCS 0-8,
// 2 MCS 0-9, 3 not supported.
constexpr UCHAR MaxMcsFor1ss(USHORT VhtBasicMcsSet) { return static_cast<UCHAR>(VhtBasicMcsSet & 3); }
constexpr UCHAR MaxMcsFor2ss(USHORT VhtBasicMcsSet) { return static_cast<UCHAR>((VhtBasicMcsSet >> 2) & 3); }

// VHT MCS and streams from the two basic MCS maps.
void SetVhtMcs(PADAPTER pAd, PPORT pPort, ULONG* pMax) {
    const USHORT partner = pPort->MlmeAux.VhtOperation.BasicMcsSet;
    const USHORT own = pPort->CommonCfg.DesiredVhtPhy.VhtOperation.BasicMcsSet;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "%s pAd->MlmeAux.VhtOperation.VhtBasicMcsSet.MaxMcsFor2ss= %d "
             "pPort->CommonCfg.DesiredVhtPhy.VhtOperation.VhtBasicMcsSet.MaxMcsFor2ss = %d\n",
             __func__, MaxMcsFor2ss(partner), MaxMcsFor2ss(own));
    const UCHAR p1 = MaxMcsFor1ss(partner), p2 = MaxMcsFor2ss(partner), o1 = MaxMcsFor1ss(own), o2 = MaxMcsFor2ss(own);
    UCHAR nss = 0;  // 0: one stream, 1: two
    UCHAR value = 3;
    if (p2 != 3 && o2 != 3) {
        nss = 1;
        value = p2 < o2 ? p2 : o2;
    } else if (p1 != 3 && o1 != 3) {
        value = p1 < o1 ? p1 : o1;
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s, LINE_%d, ERROR!! Nss can not be coordinated on both side",
                 __func__, __LINE__);
    }
    UCHAR mcs = 0;
    if (value <= 2) {
        mcs = static_cast<UCHAR>(7 + value);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR!! %s, LINE_%d invalid McsSet(=%d)\n", __func__, __LINE__,
                 value);
    }
    WRITE_PHY_CFG_MCS(pAd, pMax, mcs);
    WRITE_PHY_CFG_NSS(pAd, pMax, nss);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
             "%s, LINE_%d, write CommonCfg.MaxPhyCfg.Mcs=%d, CommonCfg.MaxPhyCfg.Nss=%d", __func__, __LINE__, mcs, nss);
}

// Bandwidth of the HT/VHT word; returns FALSE when the VHT width set leaves it as it was.
void SetBandwidth(PADAPTER pAd, PPORT pPort, bool Linked, ULONG* pMax) {
    const COMMON_CFG& cc = pPort->CommonCfg;
    const bool agreed40 = (pPort->MlmeAux.HtCapability.HtCapInfo & HT_CAP_INFO_CHANNEL_WIDTH) != 0;
    if (cc.DesiredVhtPhy.bVhtEnable == 1) {
        const ULONG peerSet = (pPort->MlmeAux.VhtCapability.VhtCapInfo >> kVhtCapChannelWidthShift) & 3;
        const ULONG ownSet = (cc.DesiredVhtPhy.VhtCapability.VhtCapInfo >> kVhtCapChannelWidthShift) & 3;
        const ULONG set = peerSet < ownSet ? peerSet : ownSet;
        if (set == 2) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR!!, %s, LINE%d, BW80+80 is not supported yet!!\n",
                     __func__, __LINE__);
        } else if (set == 1) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR!!, %s, LINE%d, BW160 is not supported yet!!\n", __func__,
                     __LINE__);
        } else if (set == 3) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "ERROR!!, %s, LINE%d, unknow MaxBandwidth(=%d)!!\n", __func__,
                     __LINE__, set);
        } else if (Linked && pPort->MlmeAux.VhtOperation.ChannelWidth == 0) {
            WRITE_PHY_CFG_BW(pAd, pMax, agreed40 ? BW_40 : BW_20);
        } else {
            WRITE_PHY_CFG_BW(pAd, pMax, BW_80);
        }
    } else {
        WRITE_PHY_CFG_BW(pAd, pMax, cc.DesiredHtPhy.bHtEnable == 1 && agreed40 ? BW_40 : BW_20);
    }
    if (pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        const ULONG bw = (cc.RegTransmitSetting >> kApBwShift) & 7;
        WRITE_PHY_CFG_BW(pAd, pMax, bw);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s %d - AP MaxPhyCfg Bandwidth = %d \n", __func__, __LINE__,
                 bw);
    }
}

}  // namespace

// Legacy rate index of a rate byte (basic bit ignored); kNoRate for anything else, the BSS membership
// selectors (0x7F and 0x7E once the basic bit is dropped) included.
UCHAR RateByteToIdx(UCHAR Rate) {
    switch (Rate & 0x7F) {
        case 2:
            return 0;
        case 4:
            return 1;
        case 11:
            return 2;
        case 22:
            return 3;
        case 12:
            return 4;
        case 18:
            return 5;
        case 24:
            return 6;
        case 36:
            return 7;
        case 48:
            return 8;
        case 72:
            return 9;
        case 96:
            return 10;
        case 108:
            return 11;
        default:
            return kNoRate;
    }
}

void MlmeUpdateTxRates(PADAPTER pAd, PPORT pPort, UCHAR bLinkUp) {
    if (pAd == nullptr || pPort == nullptr) return;
    COMMON_CFG& cc = pPort->CommonCfg;

    // The rates the user allows.
    UCHAR running = kFirstOfdmRate;
    UCHAR maxDesire = kFirstOfdmRate;
    ULONG allowed = 0;
    for (UCHAR rate : cc.DesireRate) {
        const UCHAR idx = RateByteToIdx(rate);
        if (idx == kNoRate) continue;
        running = idx;
        ++allowed;
        if (running > maxDesire) maxDesire = running;
    }

    // Basic rates to start from.
    cc.BasicRateBitmap = kStartBasicRates;
    FillExpectedAckRate(pPort);

    // 802.11b-only ad hoc and the 802.11b-only channel 14 cap the maximum at 11 Mb/s.
    if (pAd->StaCfg.BssType == kBssIndependent && cc.PhyMode == PHY_11BG_MIXED && pAd->StaCfg.AdhocMode == 0 &&
        maxDesire > kLastCckRate && pPort->PortSubtype == PORTSUBTYPE_STA) {
        maxDesire = kLastCckRate;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeUpdateTxRates. 2 MaxDesire = %d. \n", maxDesire);
    }
    if (pPort->Ch14BOnly && pPort->Channel == 14) maxDesire = kLastCckRate;
    cc.MaxDesiredRate = maxDesire;

    cc.MinPhyCfg = 0;
    cc.MaxPhyCfg = 0;
    cc.TxPhyCfg = 0;
    if (allowed > 1) {
        pAd->OpStatusFlags |= fOP_STATUS_TX_RATE_SWITCH_ENABLED;
        cc.bAutoTxRateSwitch = TRUE;
    } else {
        pAd->OpStatusFlags &= ~fOP_STATUS_TX_RATE_SWITCH_ENABLED;
        cc.bAutoTxRateSwitch = FALSE;
    }

    // The rate sets in force and their range.
    const bool linked = PortLinked(pAd, pPort);
    const UCHAR* pSup = linked ? pAd->StaActive.SupRate : cc.SupRate;
    const UCHAR supLen = BoundedLen(linked ? pAd->StaActive.SupRateLen : cc.SupRateLen);
    const UCHAR* pExt = linked ? pAd->StaActive.ExtRate : cc.ExtRate;
    const UCHAR extLen = BoundedLen(linked ? pAd->StaActive.ExtRateLen : cc.ExtRateLen);
    SUPPORTED_RANGE range;
    ULONG basic = cc.BasicRateBitmap;
    WalkRateSet(pSup, supLen, &range, &basic);
    WalkRateSet(pExt, extLen, &range, &basic);
    cc.BasicRateBitmap = basic;

    // Acknowledgement rates.
    FillExpectedAckRate(pPort);

    // The legacy range and its PHY words.
    cc.MaxTxRate = range.MaxSupport < maxDesire ? range.MaxSupport : maxDesire;
    cc.MinTxRate = range.Any && range.MinSupport <= cc.MaxTxRate ? range.MinSupport : 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             " MlmeUpdateTxRates (MaxDesire=%d, MaxSupport=%d, MaxTxRate=%d, MinRate=%d, Rate Switching =%d)\n",
             maxDesire, range.MaxSupport, cc.MaxTxRate, cc.MinTxRate, cc.bAutoTxRateSwitch);
    RateIdxToPhyCfg(pAd, cc.MaxTxRate, &cc.MaxPhyCfg);
    RateIdxToPhyCfg(pAd, cc.MinTxRate, &cc.MinPhyCfg);
    cc.TxPhyCfg = cc.MaxPhyCfg;

    // A single allowed rate goes to the access point's entry at once.
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if ((pAd->OpStatusFlags & fOP_STATUS_TX_RATE_SWITCH_ENABLED) == 0 && pAp != nullptr) {
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &pAp->TxPhyCfg);
        if (mode == MODE_CCK || mode == MODE_OFDM) pAp->TxPhyCfg = cc.TxPhyCfg;
    }

    // At a station's link up the entry takes the port's words at its own bandwidth; otherwise the
    // management rate follows the PHY mode.
    if (bLinkUp && pAp != nullptr && pPort->PortSubtype == PORTSUBTYPE_STA) {
        const ULONG bw = READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg);
        pAp->TxPhyCfg = cc.TxPhyCfg;
        pAp->MaxPhyCfg = cc.MaxPhyCfg;
        pAp->MinPhyCfg = cc.MinPhyCfg;
        WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, bw);
        WRITE_PHY_CFG_BW(pAd, &pAp->MaxPhyCfg, bw);
        WRITE_PHY_CFG_BW(pAd, &pAp->MinPhyCfg, bw);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "%s: The per-entry BW should be based on HT/VHT IEs (MlmeCntLinkUp). PerEntryBw = %d\n", __func__, bw);
    } else {
        SetManagementRate(pAd, pPort);
    }

    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             " MlmeUpdateTxRates (TxRate=%d, RtsRate=%d, BasicRateBitmap=0x%04x)\n", cc.TxRate, cc.RtsRate,
             cc.BasicRateBitmap);
    if (pAp != nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "MlmeUpdateTxRates (MgmtPhyCfg=0x%X, MinPhyCfg=0x%X, MaxPhyCfg=0x%X, TxPhyCfg=0x%X)\n", cc.MgmtPhyCfg,
                 pAp->MinPhyCfg, pAp->MaxPhyCfg, pAp->TxPhyCfg);
    }
}

void MlmeUpdateHtVhtTxRates(PADAPTER pAd, PPORT pPort, UCHAR Wcid) {
    if (pAd == nullptr || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s - pPort or pAd is  NULL, Error, and return this function",
                 __func__);
        return;
    }
    COMMON_CFG& cc = pPort->CommonCfg;
    const DESIRED_HT_PHY& desired = cc.DesiredHtPhy;

    // Where the partner's HT data come from.
    const bool linked = PortLinked(pAd, pPort);
    const DESIRED_HT_PHY& src = linked ? pAd->StaActive.SupportedHtPhy : desired;
    if (!src.bHtEnable) {
        if (!linked)
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s, LINE_%d, both HT and VHT mode is not supported.\n",
                     __func__, __LINE__);
        return;
    }
    ULONG* pMax = &cc.MaxPhyCfg;
    const ULONG txPaths = pAd->HwCfg.AntCfgNic.field.TxPath;

    // STBC.
    bool stbc;
    if (linked) {
        stbc = (desired.HtCapInfo & HT_CAP_INFO_TX_STBC) && (src.HtCapInfo & HT_CAP_INFO_TX_STBC);
    } else {
        const bool vhtStbc = cc.DesiredVhtPhy.bVhtEnable == 1 &&
                             (cc.DesiredVhtPhy.VhtCapability.VhtCapInfo & kVhtCapTxStbc) != 0 && txPaths >= 2;
        const bool htStbc = desired.bHtEnable == 1 && (desired.HtCapInfo & HT_CAP_INFO_TX_STBC) && txPaths >= 2;
        stbc = vhtStbc || htStbc;
    }
    WRITE_PHY_CFG_STBC(pAd, pMax, stbc ? 1 : 0);

    // The PHY mode: VHT, greenfield or HT mixed.
    UCHAR mode = MODE_HTMIX;
    if (cc.DesiredVhtPhy.bVhtEnable == 1) {
        mode = MODE_VHT;
    } else if ((src.HtCapInfo & HT_CAP_INFO_GF) && (desired.HtCapInfo & HT_CAP_INFO_GF)) {
        mode = MODE_HTGREENFIELD;
    }
    WRITE_PHY_CFG_MODE(pAd, pMax, mode);

    // Bandwidth, then the short guard interval of that bandwidth.
    SetBandwidth(pAd, pPort, linked, pMax);
    bool shortGi = false;
    switch (READ_PHY_CFG_BW(pAd, pMax)) {
        case BW_20:
            shortGi = (desired.ShortGIfor20 & 1) && (src.ShortGIfor20 & 1);
            break;
        case BW_40:
            shortGi = (desired.ShortGIfor40 & 1) && (src.ShortGIfor40 & 1);
            break;
        case BW_80:
            shortGi = (cc.DesiredVhtPhy.VhtCapability.VhtCapInfo & kVhtCapShortGi80) != 0;
            break;
        default:
            break;
    }
    WRITE_PHY_CFG_SHORT_GI(pAd, pMax, shortGi ? 1 : 0);

    // MCS and streams.
    const bool vhtLink = pAd->StaActive.SupportedVhtPhy.bVhtEnable == 1;
    if (vhtLink) {
        SetVhtMcs(pAd, pPort, pMax);
    } else {
        UCHAR mcs = kNoRate;
        if (src.MCSSet[2] != 0) mcs = HighestCommonMcs(src.MCSSet, desired.MCSSet, 23, 16);
        if (mcs == kNoRate) mcs = HighestCommonMcs(src.MCSSet, desired.MCSSet, 15, 8);
        if (mcs == kNoRate) mcs = HighestCommonMcs(src.MCSSet, desired.MCSSet, 7, 0);
        if (mcs != kNoRate) WRITE_PHY_CFG_MCS(pAd, pMax, mcs);
    }

    // The lowest rate: 20 MHz, MCS 0, long GI, no STBC.
    ULONG* pMin = &cc.MinPhyCfg;
    WRITE_PHY_CFG_BW(pAd, pMin, BW_20);
    WRITE_PHY_CFG_MCS(pAd, pMin, 0);
    WRITE_PHY_CFG_STBC(pAd, pMin, 0);
    WRITE_PHY_CFG_SHORT_GI(pAd, pMin, 0);

    // A fixed MCS of a station port.
    if (pPort->PortType == PORT_TYPE_EXT_STA && desired.MCSSet[0] != 0xFF) {
        if (desired.MCSSet[4] != 0) {
            WRITE_PHY_CFG_MCS(pAd, pMax, kMcs32);
            WRITE_PHY_CFG_MCS(pAd, pMin, kMcs32);
        }
        const UCHAR fixed = HighestCommonMcs(desired.MCSSet, src.MCSSet, kMaxFixedMcs, 0);
        if (fixed != kNoRate) {
            WRITE_PHY_CFG_MCS(pAd, pMax, fixed);
            WRITE_PHY_CFG_MCS(pAd, pMin, fixed);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "%s<=== Use Fixed MCS = %d\n", __func__, fixed);
        }
    }

    // The transmit word, and the link's entry.
    cc.TxPhyCfg = cc.MaxPhyCfg;
    if (!vhtLink) WRITE_PHY_CFG_MODE(pAd, &cc.TxPhyCfg, MODE_HTMIX);
    if (Wcid < MAX_LEN_OF_MAC_TABLE && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON)) {
        MAC_TAB_ENTRY& e = pAd->MacTabPool.Entry[Wcid];
        e.TxPhyCfg = cc.TxPhyCfg;
        e.MaxPhyCfg = cc.MaxPhyCfg;
        e.MinPhyCfg = cc.MinPhyCfg;
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &e.TxPhyCfg);
        if (mcs > 7 || mcs == kMcs32) WRITE_PHY_CFG_STBC(pAd, &e.TxPhyCfg, 0);
    }
}
