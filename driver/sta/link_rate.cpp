// The data-rate table of every link-speed computation, and the PHY index of the link.
#include <cstddef>

#include "driver/frame/user_cfg.h"
#include "driver/sta/link_metrics.h"
#include "platform/ndis/dot11.h"

namespace {

using RATE_TABLE = std::array<USHORT, LINK_RATE_TABLE_ENTRIES>;

// HT part. 0-11: 1, 2, 5.5, 11, 6, 9, 12, 18, 24, 36, 48, 54 Mb/s; 12-15: 109-112, never indexed.
constexpr USHORT kLegacy[16] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108, 109, 110, 111, 112};
// 16-143: HT MCS 0-15 (20 MHz long GI, 40 MHz long GI, 20 MHz short GI, 40 MHz short GI), then MCS 16-31 in
// the same four groups.
constexpr USHORT kHt[128] = {
    13, 26,  39,  52,  78,  104, 117, 130, 26,  52,  78,  104, 156, 208, 234,  260,   // MCS 0-15, 20, long
    27, 54,  81,  108, 162, 216, 243, 270, 54,  108, 162, 216, 324, 432, 486,  540,   // MCS 0-15, 40, long
    14, 29,  43,  57,  87,  115, 130, 144, 29,  58,  87,  115, 173, 231, 260,  288,   // MCS 0-15, 20, short
    30, 60,  90,  120, 180, 240, 270, 300, 60,  120, 180, 240, 360, 480, 540,  600,   // MCS 0-15, 40, short
    39, 78,  117, 156, 234, 312, 351, 390, 52,  104, 156, 208, 312, 416, 468,  520,   // MCS 16-31, 20, long
    81, 162, 243, 324, 486, 648, 729, 810, 108, 216, 324, 432, 648, 864, 972,  1080,  // MCS 16-31, 40, long
    43, 87,  130, 173, 260, 347, 390, 433, 58,  116, 173, 231, 347, 462, 520,  578,   // MCS 16-31, 20, short
    90, 180, 270, 360, 540, 720, 810, 900, 120, 240, 360, 480, 720, 960, 1080, 1200,  // MCS 16-31, 40, short
};
// 144-160: 64-80, never indexed; 161-255 are 0.
constexpr ULONG kTailFirst = 144, kTailLast = 160;

// VHT part: the data rates of IEEE 802.11 VHT, computed from the modulation and coding of each MCS.
constexpr UCHAR kVhtBitsPerSubcarrier[10] = {1, 2, 2, 4, 4, 6, 6, 6, 8, 8};
constexpr UCHAR kVhtCodeRateNum[10] = {1, 1, 3, 1, 3, 2, 3, 5, 3, 5};
constexpr UCHAR kVhtCodeRateDen[10] = {2, 2, 4, 2, 4, 3, 4, 6, 4, 6};
constexpr USHORT kVhtDataSubcarriers[4] = {52, 108, 234, 468};  // 20, 40, 80, 160 MHz

// The combinations for which the standard defines no rate (among one to four streams).
constexpr bool VhtRateDefined(ULONG bw, ULONG streams, ULONG mcs) {
    if (bw == 0 && mcs == 9 && streams != 3) return false;
    if (bw == 2 && mcs == 6 && streams == 3) return false;
    if (bw == 3 && mcs == 9 && streams == 3) return false;
    return true;
}

// Twice the rate in Mb/s, rounded to the nearest unit (halves up): subcarriers x bits x code rate x streams
// over the symbol time (4 us, 3.6 us with the short guard interval).
constexpr USHORT VhtRate(ULONG sgi, ULONG bw, ULONG streams, ULONG mcs) {
    if (!VhtRateDefined(bw, streams, mcs)) return 0;
    const ULONGLONG num =
        2ull * kVhtDataSubcarriers[bw] * kVhtBitsPerSubcarrier[mcs] * kVhtCodeRateNum[mcs] * streams * 10;
    const ULONGLONG den = static_cast<ULONGLONG>(kVhtCodeRateDen[mcs]) * (sgi ? 36 : 40);
    return static_cast<USHORT>((2 * num + den) / (2 * den));
}

constexpr RATE_TABLE BuildLinkRateTable() {
    RATE_TABLE t{};
    for (ULONG i = 0; i < 16; ++i) t[i] = kLegacy[i];
    for (ULONG i = 0; i < 128; ++i) t[16 + i] = kHt[i];
    for (ULONG i = kTailFirst; i <= kTailLast; ++i) t[i] = static_cast<USHORT>(64 + (i - kTailFirst));
    for (ULONG sgi = 0; sgi < 2; ++sgi) {
        for (ULONG bw = 0; bw < 4; ++bw) {
            for (ULONG streams = 1; streams <= 4; ++streams) {
                for (ULONG mcs = 0; mcs < 10; ++mcs) {
                    const ULONG pos = 160 * sgi + 40 * bw + 10 * (streams - 1) + mcs;
                    t[LINK_RATE_TABLE_VHT_BASE + pos] = VhtRate(sgi, bw, streams, mcs);
                }
            }
        }
    }
    return t;
}

constexpr ULONG kMaxSupportedPhys = 5;

bool IsHtMode(ULONG mode) { return mode >= PHY_11ABGN_MIXED && mode <= PHY_11VHT5G_ONLY; }

DOT11_PHY_TYPE LegacyPhyType(UCHAR Channel, UCHAR SupRateLen, UCHAR ExtRateLen) {
    if (SupRateLen <= 4 && ExtRateLen == 0) return dot11_phy_type_hrdsss;
    return Channel < 15 ? dot11_phy_type_erp : dot11_phy_type_ofdm;
}

}  // namespace

constexpr std::array<USHORT, LINK_RATE_TABLE_ENTRIES> LinkRateTable = BuildLinkRateTable();

ULONG MlmeInfoGetCurrentPhyIdx(PADAPTER pAd, UCHAR Channel) {
    if (pAd == nullptr || pAd->PortList[0] == nullptr) return DOT11_PHY_ID_ANY;
    const PORT* pPort = pAd->PortList[0];
    const COMMON_CFG& cc = pPort->CommonCfg;
    DOT11_PHY_TYPE type = dot11_phy_type_unknown;
    if (pPort->SoftAP.bAPStart) {
        type = IsHtMode(cc.PhyMode) && cc.DesiredHtPhy.bHtEnable ? dot11_phy_type_ht
                                                                 : LegacyPhyType(Channel, cc.SupRateLen, cc.ExtRateLen);
    } else {
        const bool ht = pPort->MlmeAux.HtCapabilityLen != 0 || pAd->StaActive.SupportedHtPhy.bHtEnable;
        type = IsHtMode(cc.PhyMode) && ht
                   ? dot11_phy_type_ht
                   : LegacyPhyType(Channel, pPort->MlmeAux.SupRateLen, pPort->MlmeAux.ExtRateLen);
    }

    const DOT11_SUPPORTED_PHY_TYPES* pList = pAd->pSupportedPhyTypes;
    const ULONG head = offsetof(DOT11_SUPPORTED_PHY_TYPES, dot11PHYType);
    if (pList == nullptr || pAd->SupportedPhyTypesSize < head) return DOT11_PHY_ID_ANY;
    ULONG n = pList->uNumOfEntries;
    const ULONG room = (pAd->SupportedPhyTypesSize - head) / sizeof(DOT11_PHY_TYPE);
    if (n > room) n = room;
    if (n > kMaxSupportedPhys) n = kMaxSupportedPhys;
    DOT11_PHY_TYPE copy[kMaxSupportedPhys] = {};
    for (ULONG i = 0; i < n; ++i) copy[i] = pList->dot11PHYType[i];
    for (ULONG i = 0; i < n; ++i) {
        if (copy[i] == type) return i;
    }
    return DOT11_PHY_ID_ANY;
}
