// The frames an ad hoc port sends for its IBSS in place of an access point: its beacon, its probe response
// and the probe request that wakes a quiet peer. The beacon builder runs on the beacon path (the beacon
// thread or the command thread); the other two from the MLME handler. They read the port's configuration
// and write the port's rate words, which only the MLME and the beacon path change; the broadcast entry's
// rate is written under the write side of the MAC-table lock.
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UCHAR kSubtypeProbeReq = 4;
constexpr UCHAR kSubtypeProbeRsp = 5;
constexpr UCHAR kSubtypeBeacon = 8;
constexpr UCHAR kCckRates[4] = {0x82, 0x84, 0x8B, 0x96};
constexpr UCHAR kOfdmExtRates[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr UCHAR kOfdmRates5G[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR kOfdm24Mbps = 4;  // OFDM MCS of 24 Mb/s
// The security elements an IBSS announces (bodies behind the ID and length).
constexpr UCHAR kWpaNoneTkip[22] = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                                    0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
constexpr UCHAR kWpaNoneCcmp[22] = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01,
                                    0x00, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
constexpr UCHAR kRsnPskCcmp[20] = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                                   0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
constexpr USHORT kCapIbss = 0x0002;
constexpr USHORT kCapPrivacy = 0x0010;
constexpr USHORT kCapShortPreamble = 0x0020;
constexpr ULONG kLocationFile = 36;

// The IBSS's rate sets on the port's channel and the management rates that go with them.
struct IBSS_RATE_SETS {
    UCHAR SupRate[8];
    UCHAR SupRateLen;
    UCHAR ExtRate[8];
    UCHAR ExtRateLen;
    UCHAR MlmeRate;
    BOOLEAN bSetRtsRate;
    UCHAR RtsRate;
    UCHAR MgmtMode;  // MODE_CCK or MODE_OFDM, MCS 0
};

bool Ch14BOnly(const PORT* pPort) { return pPort->Ch14BOnly != 0 && pPort->Channel == 14; }

bool HtPhyMode(UCHAR PhyMode) { return PhyMode >= PHY_11ABGN_MIXED && PhyMode <= PHY_11VHT5G_ONLY; }

IBSS_RATE_SETS IbssRateSets(const ADAPTER* pAd, const PORT* pPort) {
    IBSS_RATE_SETS r{};
    const UCHAR ch = pPort->Channel;
    const bool band24 = ch >= 1 && ch <= 14;
    if ((pAd->StaCfg.AdhocMode == 0 && band24) || Ch14BOnly(pPort)) {
        PlatformMoveMemory(r.SupRate, kCckRates, sizeof(kCckRates));
        r.SupRateLen = sizeof(kCckRates);
        r.MlmeRate = 0;
        r.MgmtMode = MODE_CCK;
    } else if (band24) {
        PlatformMoveMemory(r.SupRate, kCckRates, sizeof(kCckRates));
        r.SupRateLen = sizeof(kCckRates);
        PlatformMoveMemory(r.ExtRate, kOfdmExtRates, sizeof(kOfdmExtRates));
        r.ExtRateLen = sizeof(kOfdmExtRates);
        r.MlmeRate = 0;
        r.bSetRtsRate = TRUE;
        r.RtsRate = 3;
        r.MgmtMode = MODE_CCK;
    } else {
        PlatformMoveMemory(r.SupRate, kOfdmRates5G, sizeof(kOfdmRates5G));
        r.SupRateLen = sizeof(kOfdmRates5G);
        r.MlmeRate = 4;
        r.bSetRtsRate = TRUE;
        r.RtsRate = 4;
        r.MgmtMode = MODE_OFDM;
    }
    return r;
}

USHORT IbssCapability(const PORT* pPort) {
    const ULONG wep = pPort->PortCfg.WepStatus;
    USHORT cap = kCapIbss;
    if (wep == DOT11_CIPHER_ALGO_WEP40 || wep == DOT11_CIPHER_ALGO_TKIP || wep == DOT11_CIPHER_ALGO_CCMP ||
        wep == DOT11_CIPHER_ALGO_WEP104 || wep == DOT11_CIPHER_ALGO_WEP) {
        cap |= kCapPrivacy;
    }
    if (pPort->CommonCfg.TxPreamble == 1) cap |= kCapShortPreamble;
    return cap;
}

// The security element of the IBSS (none for other settings): its ID, body and body length.
const UCHAR* IbssSecurityIe(const PORT* pPort, UCHAR* pId, ULONG* pLen) {
    const ULONG auth = pPort->PortCfg.AuthMode;
    const ULONG wep = pPort->PortCfg.WepStatus;
    *pId = IE_VENDOR_SPECIFIC;
    *pLen = sizeof(kWpaNoneTkip);
    if (auth == DOT11_AUTH_ALGO_WPA_NONE && wep == DOT11_CIPHER_ALGO_TKIP) return kWpaNoneTkip;
    if (auth == DOT11_AUTH_ALGO_WPA_NONE && wep == DOT11_CIPHER_ALGO_CCMP) return kWpaNoneCcmp;
    *pId = IE_RSN;
    *pLen = sizeof(kRsnPskCcmp);
    if (auth == DOT11_AUTH_ALGO_RSNA_PSK && wep == DOT11_CIPHER_ALGO_CCMP) return kRsnPskCcmp;
    *pLen = 0;
    return nullptr;
}

// Whether the IBSS announces HT; when it does, the port drops greenfield from its own capability and
// marks non-greenfield stations present in its HT operation (both stay in the port record).
bool PrepareIbssHt(const ADAPTER* pAd, PPORT pPort) {
    if (Ch14BOnly(pPort) || !pAd->StaCfg.bAdhocNMode || !HtPhyMode(pPort->CommonCfg.PhyMode)) return false;
    COMMON_CFG& cfg = pPort->CommonCfg;
    cfg.HtCapability.HtCapInfo = static_cast<USHORT>(cfg.HtCapability.HtCapInfo & ~HT_CAP_INFO_GF);
    cfg.AddHtInfo.AddHtInfo2 = static_cast<USHORT>(cfg.AddHtInfo.AddHtInfo2 | ADD_HT_INFO2_NON_GF_PRESENT);
    return true;
}

// The HT Capabilities body the IBSS announces: the port's, with the MCS bitmap it allows.
HT_CAPABILITY_IE IbssHtCapability(const PORT* pPort) {
    HT_CAPABILITY_IE ht = pPort->CommonCfg.HtCapability;
    PlatformMoveMemory(ht.MCSSet, pPort->CommonCfg.DesiredHtPhy.MCSSet, sizeof(ht.MCSSet));
    return ht;
}

// One element (ID, length, body) appended to the frame at *pLen; false when it would not fit.
bool PutIe(PUCHAR pFrame, ULONG* pLen, UCHAR Id, const UCHAR* pBody, ULONG BodyLen) {
    if (BodyLen > 255 || *pLen + 2 + BodyLen > MLME_BUFFER_SIZE) return false;
    pFrame[(*pLen)++] = Id;
    pFrame[(*pLen)++] = static_cast<UCHAR>(BodyLen);
    if (BodyLen != 0) PlatformMoveMemory(pFrame + *pLen, pBody, BodyLen);
    *pLen += BodyLen;
    return true;
}

// Header, fixed fields and the elements beacons and probe responses share, through the operating system's
// extra elements. ERP carries ErpByte. The length written; 0 when the frame would not fit.
ULONG BuildIbssCommon(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, UCHAR SubType, const UCHAR* pDA,
                      const IBSS_RATE_SETS& r, UCHAR ErpByte) {
    MlmeInitMgmtHeader(pAd, pPort, pFrame, SubType, 0, pDA, pPort->PortCfg.Bssid);
    ULONG len = 24;
    PlatformZeroMemory(pFrame + len, 8);  // timestamp: the chip stamps its TSF when it sends the frame
    len += 8;
    const USHORT interval = pPort->CommonCfg.BeaconPeriod;
    const USHORT cap = IbssCapability(pPort);
    pFrame[len++] = static_cast<UCHAR>(interval & 0xFF);
    pFrame[len++] = static_cast<UCHAR>(interval >> 8);
    pFrame[len++] = static_cast<UCHAR>(cap & 0xFF);
    pFrame[len++] = static_cast<UCHAR>(cap >> 8);
    const UCHAR ssidLen =
        pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : static_cast<UCHAR>(MAX_LEN_OF_SSID);
    const UCHAR ds = pPort->Channel;
    const UCHAR atim[2] = {static_cast<UCHAR>(pAd->StaActive.AtimWin & 0xFF),
                           static_cast<UCHAR>(pAd->StaActive.AtimWin >> 8)};
    bool ok = PutIe(pFrame, &len, IE_SSID, pPort->PortCfg.Ssid, ssidLen) &&
              PutIe(pFrame, &len, IE_SUPP_RATES, r.SupRate, r.SupRateLen) && PutIe(pFrame, &len, IE_DS_PARM, &ds, 1) &&
              PutIe(pFrame, &len, IE_IBSS_PARM, atim, sizeof(atim));
    if (ok && r.ExtRateLen != 0) {
        ok =
            PutIe(pFrame, &len, IE_ERP, &ErpByte, 1) && PutIe(pFrame, &len, IE_EXT_SUPP_RATES, r.ExtRate, r.ExtRateLen);
    }
    UCHAR secId = 0;
    ULONG secLen = 0;
    const UCHAR* pSec = IbssSecurityIe(pPort, &secId, &secLen);
    if (ok && pSec != nullptr) ok = PutIe(pFrame, &len, secId, pSec, secLen);
    // The operating system's extra elements for the IBSS (AdditionalBeaconIEData), taken as they stand
    // while they fit the frame buffer.
    const ULONG extra = pPort->VariableIELength;
    if (ok && extra != 0 && pPort->VariableIE != nullptr) {
        if (extra <= MLME_BUFFER_SIZE - len) {
            PlatformMoveMemory(pFrame + len, pPort->VariableIE, extra);
            len += extra;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "%s: %u bytes of extra elements left out\n", __func__, extra);
        }
    }
    return ok ? len : 0;
}

}  // namespace

ULONG MgntPktConstructIBSSBeaconFrame(PPORT pPort, PUCHAR pDest, ULONG* pLength) {
    *pLength = 0;
    PADAPTER pAd = pPort->pAd;
    PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    if (pBcast == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: port %d has no broadcast entry\n", __func__, pPort->PortNumber);
        return 0;
    }
    const IBSS_RATE_SETS r = IbssRateSets(pAd, pPort);
    COMMON_CFG& cfg = pPort->CommonCfg;
    pPort->MlmeRate = r.MlmeRate;
    if (r.bSetRtsRate) cfg.RtsRate = r.RtsRate;
    cfg.MgmtPhyCfg = 0;
    WRITE_PHY_CFG_MODE(pAd, &cfg.MgmtPhyCfg, r.MgmtMode);
    WRITE_PHY_CFG_MCS(pAd, &cfg.MgmtPhyCfg, 0);
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
    pBcast->TxPhyCfg = cfg.MgmtPhyCfg;
    WRITE_PHY_CFG_MCS(pAd, &pBcast->TxPhyCfg, r.MgmtMode == MODE_OFDM ? kOfdm24Mbps : 0);
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    cfg.BasicMlmeRate = pPort->MlmeRate;
    PlatformZeroMemory(pAd->StaActive.SupRate, sizeof(pAd->StaActive.SupRate));
    PlatformZeroMemory(pAd->StaActive.ExtRate, sizeof(pAd->StaActive.ExtRate));
    PlatformMoveMemory(pAd->StaActive.SupRate, r.SupRate, r.SupRateLen);
    pAd->StaActive.SupRateLen = r.SupRateLen;
    PlatformMoveMemory(pAd->StaActive.ExtRate, r.ExtRate, r.ExtRateLen);
    pAd->StaActive.ExtRateLen = r.ExtRateLen;

    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        return 0;
    }
    ULONG len = BuildIbssCommon(pAd, pPort, pFrame, kSubtypeBeacon, kBroadcast, r, 0x04);
    if (len != 0 && PrepareIbssHt(pAd, pPort)) {
        const HT_CAPABILITY_IE ht = IbssHtCapability(pPort);
        if (!PutIe(pFrame, &len, IE_HT_CAP, reinterpret_cast<const UCHAR*>(&ht), SIZE_HT_CAP_IE) ||
            !PutIe(pFrame, &len, IE_ADD_HT, reinterpret_cast<const UCHAR*>(&cfg.AddHtInfo), SIZE_ADD_HT_INFO_IE)) {
            len = 0;
        }
    }
    pAd->BeaconPort.pApGoPort = pPort;
    if (len != 0) PlatformMoveMemory(pDest, pFrame, len);
    MlmeFreeMemory(pAd, pFrame);
    if (pAd->pTxCfg != nullptr) pAd->pTxCfg->BeaconLen = len;
    *pLength = len;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "MgntPktConstructIBSSBeaconFrame (len=%d), SupRateLen=%d, ExtRateLen=%d, Channel=%d, AdhocMode=%d, "
             "PhyMode=%d, bAdhocNMode=%d, ExtChanOffset = %d\n",
             len, r.SupRateLen, r.ExtRateLen, pPort->Channel, pAd->StaCfg.AdhocMode, cfg.PhyMode,
             pAd->StaCfg.bAdhocNMode, cfg.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK);
    return len;
}

void MgntPktConstructProbRspFrame(PPORT pPort, const UCHAR* pAddr, PUCHAR pFrame, ULONG* pLength) {
    PADAPTER pAd = pPort->pAd;
    COMMON_CFG& cfg = pPort->CommonCfg;
    const IBSS_RATE_SETS r = IbssRateSets(pAd, pPort);
    ULONG len = BuildIbssCommon(pAd, pPort, pFrame, kSubtypeProbeRsp, pAddr, r, 0x00);
    if (len != 0 && PrepareIbssHt(pAd, pPort)) {
        const HT_CAPABILITY_IE ht = IbssHtCapability(pPort);
        cfg.NewExtChanOffset = cfg.AddHtInfo.AddHtInfo & ADD_HT_INFO_EXT_CHAN_OFFSET_MASK;
        if (!PutIe(pFrame, &len, IE_HT_CAP, reinterpret_cast<const UCHAR*>(&ht), SIZE_HT_CAP_IE) ||
            !PutIe(pFrame, &len, IE_ADD_HT, reinterpret_cast<const UCHAR*>(&cfg.AddHtInfo), SIZE_ADD_HT_INFO_IE) ||
            !PutIe(pFrame, &len, IE_NEW_EXT_CHA_OFFSET, &cfg.NewExtChanOffset, 1)) {
            len = 0;
        }
    }
    if (len != 0 && pPort->Channel > 14 && cfg.DesiredVhtPhy.bVhtEnable == 1 && HtPhyMode(cfg.PhyMode)) {
        VHT_OP_IE op{};
        op.ChannelWidth = cfg.DesiredVhtPhy.VhtBandwidth != 0 ? 1 : 0;
        op.ChannelCenterFreqSeg1 = op.ChannelWidth != 0 ? cfg.DesiredVhtPhy.VhtCentralChannel : pPort->Channel;
        op.BasicMcsSet = 0xFFFC;  // MCS 0-7 on one stream
        if (!PutIe(pFrame, &len, IE_VHT_CAP, reinterpret_cast<const UCHAR*>(&cfg.VhtCapability), SIZE_OF_VHT_CAP_IE) ||
            !PutIe(pFrame, &len, IE_VHT_OP, reinterpret_cast<const UCHAR*>(&op), SIZE_OF_VHT_OP_IE)) {
            len = 0;
        }
    }
    *pLength = len;
}

void MlmeSyncProbeInactiveStation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "MlmeSyncProbeInactiveStation...\n");
    PUCHAR pFrame = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kLocationFile, __LINE__), reinterpret_cast<PVOID*>(&pFrame)) !=
        NDIS_STATUS_SUCCESS) {
        return;
    }
    const COMMON_CFG& cfg = pPort->CommonCfg;
    MlmeInitMgmtHeader(pAd, pPort, pFrame, kSubtypeProbeReq, 0, pAddr, pPort->PortCfg.Bssid);
    ULONG len = 24;
    const UCHAR ssidLen =
        pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : static_cast<UCHAR>(MAX_LEN_OF_SSID);
    UCHAR rateLen = Ch14BOnly(pPort) ? 4 : pAd->StaActive.SupRateLen;
    if (rateLen > MAX_LEN_OF_SUPPORTED_RATES) rateLen = MAX_LEN_OF_SUPPORTED_RATES;
    bool ok = PutIe(pFrame, &len, IE_SSID, pPort->PortCfg.Ssid, ssidLen) &&
              PutIe(pFrame, &len, IE_SUPP_RATES, pAd->StaActive.SupRate, rateLen);
    if (ok && pPort->Channel > 14 && cfg.DesiredVhtPhy.bVhtEnable == 1 && HtPhyMode(cfg.PhyMode)) {
        ok = PutIe(pFrame, &len, IE_VHT_CAP, reinterpret_cast<const UCHAR*>(&cfg.VhtCapability), SIZE_OF_VHT_CAP_IE);
    }
    if (ok) NdisCommonMiniportMMRequest(pAd, pFrame, len, 0);  // it keeps a copy of its own
    MlmeFreeMemory(pAd, pFrame);
}
