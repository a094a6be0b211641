// Small MLME utilities: the 802.11h radar-channel rule and the radar hooks, the management-frame rate of
// the BSS being joined, the strongest signal over the receive paths in use, two empty hooks and the
// station-port lookup. None keeps state.
#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {
constexpr UCHAR kRadarChannels[] = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 169, 173};
// Legacy rates in 500 kb/s units by rate index: CCK 0-3, OFDM 4-11.
constexpr UCHAR kLegacyRates[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
// Index 4 is the first OFDM entry of kLegacyRates. An index at or above it is an OFDM rate, and
// subtracting it gives the OFDM MCS number.
constexpr UCHAR kOfdm6 = 4;

// The top bit of a rate byte only marks a basic rate, so it is masked off before the search: 0x8C
// becomes 12 and gives index 4. A rate outside the table gives -1, which callers must test before
// using it as an index.
int RateIndex(UCHAR rate) {
    for (int i = 0; i < 12; ++i) {
        if (kLegacyRates[i] == (rate & 0x7F)) return i;
    }
    return -1;
}

// The lowest rate index wanted for management frames. The mixed modes that include 802.11b depend
// on the band: index 0 (1 Mb/s) up to channel 14, index 4 (6 Mb/s) above it. An unlisted mode gets
// 0.
UCHAR MlmeRateFloor(UCHAR phyMode, UCHAR channel) {
    switch (phyMode) {
        case PHY_11A:
        case PHY_11G:
        case PHY_11N:
        case PHY_11GN_MIXED:
        case PHY_11AN_MIXED:
        case PHY_11AGN_MIXED:
        case PHY_11VHT5G_ONLY:
            return kOfdm6;
        case PHY_11ABG_MIXED:
        case PHY_11ABGN_MIXED:
        case PHY_11VHT:
            return channel <= 14 ? 0 : kOfdm6;
        default:
            return 0;
    }
}

// One walk of a rate list: the choice moves down to each lower listed rate, or to the floor when the floor
// is listed; the walk stops once the choice is the floor.
void WalkRates(const UCHAR* rates, UCHAR len, UCHAR floor, UCHAR* choice) {
    for (UCHAR i = 0; i < len && i < 12; ++i) {
        const int j = RateIndex(rates[i]);
        if (j >= 0) {
            // The choice can pass below the floor and come back up to it. With floor 4 and the
            // list 2, 4, 12 (indices 0, 1, 4) it goes from 11 to 0, stays there for index 1, then
            // becomes 4 and the walk ends.
            if (j < *choice) {
                *choice = static_cast<UCHAR>(j);
            } else if (j == floor) {
                *choice = floor;
            }
        }
        if (*choice == floor) return;
    }
}
}  // namespace

BOOLEAN RadarChannelCheck(BOOLEAN bIEEE80211H, UCHAR Ch) {
    if (Ch <= 14) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s - 2.4G (ch = %d), Not Radar Channel\n", __func__, Ch);
        return FALSE;
    }
    if (!bIEEE80211H) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s - bIEEE80211H Disabled\n", __func__);
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s - bIEEE80211H Enabled (Ch = %d)\n", __func__, Ch);
    for (UCHAR c : kRadarChannels) {
        if (c == Ch) return TRUE;
    }
    return FALSE;
}

void RadarDetectionStart(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "RadarDetectionStart--->\n");
}

BOOLEAN MlmeRadarCheckStub(PADAPTER pAd) {
    (void)pAd;
    return TRUE;
}

// Works on port 0 and its role 0 MAC-table entry, and changes nothing when either is missing.
// MlmeAux must already hold the rate sets of the BSS being joined.
void ZPMPUpdateMlmeRate(PADAPTER pAd, UCHAR Channel) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByRole(pPort, 0);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL\n", "ZPMPUpdateMlmeRate",
                 __LINE__);
        return;
    }
    const UCHAR floor = MlmeRateFloor(pPort->CommonCfg.PhyMode, Channel);
    // Starts at the highest index, 54 Mb/s, and stays there when neither list holds a known rate.
    UCHAR choice = 11;
    const MLME_AUX& aux = pPort->MlmeAux;
    WalkRates(aux.SupRate, aux.SupRateLen, floor, &choice);
    WalkRates(aux.ExtRate, aux.ExtRateLen, floor, &choice);
    pPort->MlmeRate = choice;
    ULONG* pMgmt = &pPort->CommonCfg.MgmtPhyCfg;
    // The rate index becomes a PHY mode and an MCS: index 4 is OFDM MCS 0, index 11 is OFDM MCS 7,
    // and index 2 is CCK MCS 2.
    if (choice >= kOfdm6) {
        WRITE_PHY_CFG_MODE(pAd, pMgmt, MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, pMgmt, choice - kOfdm6);
    } else {
        WRITE_PHY_CFG_MODE(pAd, pMgmt, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, pMgmt, choice);
    }
    // The entry takes over the whole management setting, then its MCS is set to 0. The copy has to
    // come first, or it would overwrite that MCS.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pEntry->TxPhyCfg, READ_PHY_CFG_DOUBLE_WORD(pAd, pMgmt));
    WRITE_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg, 0);
}

// Only the paths in use count: one path reads Rssi0 alone and three compare all values. Any other
// non-zero count compares the first two, so Rssi2 is ignored there. No path at all gives -100.
CHAR MlmeStrongestRssi(PADAPTER pAd, CHAR Rssi0, CHAR Rssi1, CHAR Rssi2) {
    const ULONG n = pAd->HwCfg.AntCfgNic.field.RxPath;
    const CHAR best01 = Rssi0 > Rssi1 ? Rssi0 : Rssi1;
    switch (n) {
        case 0:
            return -100;
        case 1:
            return Rssi0;
        case 3:
            return best01 > Rssi2 ? best01 : Rssi2;
        default:
            return best01;
    }
}

UCHAR MlmeSelectByHwMode(PADAPTER pAd, UCHAR Value1, UCHAR Value2, UCHAR Value3) {
    switch (pAd->HwCfg.AntCfgNic.word & 0x0F) {
        case 3:
            return Value3;
        case 2:
            return Value2;
        default:
            return Value1;
    }
}

void MlmeEmptyHookB(PVOID p, ULONG v) {
    (void)p;
    (void)v;
}

void MlmeEmptyHookC(PADAPTER pAd, PVOID p, ULONG v1, ULONG v2) {
    (void)pAd;
    (void)p;
    (void)v1;
    (void)v2;
}

// Port 0 is chosen only while it is active, is a station or Wi-Fi Direct client, and has a link
// up. Otherwise the scanning port is returned, which can be null, so callers must check the
// result.
PPORT MlmeSyncGetStaPort(PADAPTER pAd) {
    PPORT p0 = pAd->PortList[0];
    if (p0 != nullptr && p0->bActive && (p0->PortType == PORT_TYPE_EXT_STA || p0->PortType == PORT_TYPE_P2P_CLIENT) &&
        (p0->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0) {
        return p0;
    }
    return pAd->ScanPortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ScanPortNumber] : nullptr;
}
