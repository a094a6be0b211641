// Link speed and signal quality for the NDIS 6 link-state and link-quality indications.
#include "driver/chip/phy_cfg.h"
#include "driver/linkext/vht.h"
#include "driver/sta/link_metrics.h"

namespace {

constexpr ULONGLONG kRateUnit = 500000;  // bit/s of one LinkRateTable unit
// CCK 1, 2, 5.5, 11 Mb/s and OFDM 6 to 54 Mb/s, in LinkRateTable units.
constexpr USHORT kCck[4] = {2, 4, 11, 22};
constexpr USHORT kOfdm[8] = {12, 18, 24, 36, 48, 72, 96, 108};
constexpr USHORT kOneMbps = 2;

}  // namespace

ULONGLONG MlmeInfoGetLinkSpeed(PADAPTER pAd, PPORT pPort, ULONG PhyCfg) {
    if (pAd == nullptr) return 0;
    const ULONG mode = READ_PHY_CFG_MODE(pAd, &PhyCfg);
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, &PhyCfg);
    if (mode == MODE_CCK) return kRateUnit * (mcs < 4 ? kCck[mcs] : kOneMbps);
    if (mode == MODE_OFDM) return kRateUnit * (mcs < 8 ? kOfdm[mcs] : kOneMbps);

    // Only the station-side subtypes (0 and 1) look the rate up; other ports report entry 0.
    const bool stationSide = pPort != nullptr && pPort->PortSubtype <= 1;
    const ULONG bw = READ_PHY_CFG_BW(pAd, &PhyCfg);
    const ULONG sgi = READ_PHY_CFG_SHORT_GI(pAd, &PhyCfg);
    if (mode == MODE_VHT) {
        ULONG pos = 0;
        if (stationSide) pos = GetVhtRateTableIdx(pAd, bw, READ_PHY_CFG_NSS(pAd, &PhyCfg), sgi, mcs);
        USHORT rate = LinkRateTable[LINK_RATE_TABLE_VHT_BASE + pos];
        // A rate the standard does not define reports the one below it.
        if (pos != 0 && rate == 0) rate = LinkRateTable[LINK_RATE_TABLE_VHT_BASE + pos - 1];
        return kRateUnit * rate;
    }
    ULONG idx = 0;
    if (stationSide) {
        idx = 16 * bw + 32 * sgi + mcs + (mcs < 16 ? 16 : 64);
        // Only the HT part answers for an HT word.
        if (idx >= LINK_RATE_TABLE_VHT_BASE) idx = 0;
    }
    return kRateUnit * LinkRateTable[idx];
}

ULONG MlmeInfoRssiToPercent(PADAPTER pAd, LONG Rssi) {
    (void)pAd;
    const LONGLONG percent = 2 * static_cast<LONGLONG>(Rssi) + 200;
    if (percent < 0) return 0;
    if (percent > 100) return 100;
    return static_cast<ULONG>(percent);
}

ULONG MlmeInfoPercentToBars(ULONG Percent) {
    if (Percent == 0) return 0;
    if (Percent > 100) Percent = 100;
    return Percent / 20 + 1;
}
