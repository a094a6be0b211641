// Legacy rate tables, the HT rate table and the air time of frames the driver builds itself.
#include "driver/chip/phy_cfg.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/port.h"

// Converts between legacy rate indexes, HT MCS numbers and PHY settings, and works out how long
// frames hold the air. The legacy tables share one index order, CCK rates first and OFDM after, so
// a new rate must go into them at the same place. One constexpr formula fills the ACK table at
// compile time and serves run-time callers too. A response's duration is built in steps: choose
// its rate, get its air time, add the SIFS.
const UCHAR LegacyRateMbps[LEGACY_RATE_COUNT] = {1, 2, 5, 11, 6, 9, 12, 18, 24, 36, 48, 54, 72, 100};
// Doubled so that 5.5 Mbps stays exact: 11 here, where LegacyRateMbps has 5. The air time divides
// by these values.
constexpr USHORT LegacyRate500Kbps[LEGACY_RATE_COUNT] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108, 144, 200};
const UCHAR LegacyRateOfdmMcs[LEGACY_RATE_OFDM_MCS_COUNT] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 40};

namespace {

constexpr ULONG kCckLongPreambleUs = 192;
constexpr ULONG kCckShortPreambleUs = 96;
constexpr ULONG kOfdmPreambleUs = 26;  // preamble, SIGNAL and signal extension
constexpr ULONG kOfdmSymbolUs = 4;

// Rows: CCK, OFDM, HT 20 MHz long GI, HT 20 MHz short GI, HT 40 MHz long GI, HT 40 MHz short GI.
constexpr UCHAR kPhyRateRows = 6;
constexpr UCHAR kPhyRateMcs = 16;
constexpr USHORT kPhyRate[kPhyRateRows][kPhyRateMcs] = {
    {2, 4, 11, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {12, 18, 24, 36, 48, 72, 96, 108, 0, 0, 0, 0, 0, 0, 0, 0},
    {13, 26, 39, 52, 78, 104, 117, 130, 26, 52, 78, 104, 156, 208, 234, 260},
    {14, 28, 42, 57, 85, 114, 128, 143, 28, 57, 85, 114, 171, 228, 257, 286},
    {26, 52, 78, 104, 156, 208, 234, 260, 52, 104, 156, 208, 312, 416, 468, 520},
    {28, 57, 85, 114, 171, 228, 257, 286, 57, 114, 171, 228, 343, 457, 514, 572},
};

// Row is Bw, column is Mcs. The values are legacy rate indexes: 4, 6 and 8 are 6, 12 and 24 Mbps.
constexpr UCHAR kHtMcsToOfdmRateIdx[2][16] = {
    {4, 4, 6, 8, 8, 8, 8, 8, 6, 8, 8, 8, 8, 8, 8, 8},
    {4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
};

constexpr UCHAR kHtMcsToOfdmMcs[25] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 4, 5, 7, 7, 7, 7, 2, 4, 6, 7, 7, 7, 7, 7, 0};

// Air time in microseconds of Length bytes at a legacy rate; 1 Mbps always has the long preamble.
constexpr USHORT LegacyAirTime(UCHAR Rate, bool bShortPreamble, ULONG Length) {
    ULONG duration = kOfdmPreambleUs;
    if (Rate <= LEGACY_RATE_LAST_CCK) {
        const ULONG rate = LegacyRate500Kbps[Rate];
        // Length * 16 is the bit count doubled to match the 500 kbps unit, and the division rounds
        // up: 14 bytes at 5.5 Mbps are 224 / 11, so 21 us after the preamble.
        duration =
            (bShortPreamble && Rate > 0 ? kCckShortPreambleUs : kCckLongPreambleUs) + (Length * 16 + rate - 1) / rate;
    } else if (Rate <= LEGACY_RATE_LAST_OFDM) {
        const ULONG rate = LegacyRate500Kbps[Rate];
        // Half of the 16 service bits, 8 * Length data bits and 6 tail bits, since a 4 us symbol
        // carries 2 * rate bits. 14 bytes at 6 Mbps give 67 / 12, so 6 symbols and 26 + 24 = 50
        // us.
        const ULONG bits = Length * 4 + 11;
        duration = kOfdmPreambleUs + kOfdmSymbolUs * (bits / rate) + (bits % rate != 0 ? kOfdmSymbolUs : 0);
    }
    return static_cast<USHORT>(duration);
}

// The ACK's air time at each rate, long or short preamble.
constexpr XMIT_ACK_AIR_TIME AckAirTime(bool bShortPreamble) {
    XMIT_ACK_AIR_TIME t{};
    for (UCHAR r = 0; r < LEGACY_RATE_COUNT; ++r) t.Us[r] = LegacyAirTime(r, bShortPreamble, XMIT_ACK_LENGTH);
    return t;
}

}  // namespace

constexpr XMIT_ACK_AIR_TIME XmitAckAirTime[2] = {AckAirTime(false), AckAirTime(true)};

USHORT XmitLegacyAirTime(UCHAR Rate, bool bShortPreamble, ULONG Length) {
    return LegacyAirTime(Rate, bShortPreamble, Length);
}

UCHAR XmitControlResponseRate(const PORT* pPort, UCHAR Rate) {
    // Must come before the lookup, as it bounds the ExpectedAckRate index.
    if (Rate > LEGACY_RATE_LAST_OFDM) Rate = LEGACY_RATE_LAST_OFDM;
    UCHAR response = pPort != nullptr ? pPort->CommonCfg.ExpectedAckRate[Rate] : 0;
    if (response > Rate) response = Rate;
    constexpr UCHAR kFirstOfdm = LEGACY_RATE_LAST_CCK + 1;
    // An OFDM frame is never answered at a CCK rate, even when the port is null and response is 0.
    if (Rate >= kFirstOfdm && response < kFirstOfdm) response = kFirstOfdm;
    return response;
}

USHORT XmitResponseDuration(PADAPTER pAd, const PORT* pPort, UCHAR Rate, ULONG ResponseLength) {
    constexpr USHORT kSifs5GhzUs = 16;
    constexpr USHORT kSifs24GhzUs = 10;
    USHORT sifs = kSifs24GhzUs;
    if (pPort != nullptr) sifs = pPort->Channel > 14 ? kSifs5GhzUs : (pPort->SifsTime != 0 ? pPort->SifsTime : sifs);
    return static_cast<USHORT>(sifs + XmitCalcDuration(pAd, XmitControlResponseRate(pPort, Rate), ResponseLength));
}

ULONG GetTxRateFromPhyCfg(UCHAR Mcs, UCHAR Mode, UCHAR Bw, UCHAR ShortGI) {
    if (Mcs >= kPhyRateMcs || Bw > 1 || ShortGI > 1 || Mode > MODE_HTGREENFIELD) return 0;
    // Mode 2 with Bw 1 and ShortGI 0 is row 4.
    const ULONG row = Mode <= MODE_OFDM ? Mode : Mode + 2u * Bw + ShortGI;
    if (row >= kPhyRateRows) return 0;
    return kPhyRate[row][Mcs];
}

UCHAR MapHtMcsToOfdmRateIdx(UCHAR Mcs, UCHAR Bw) {
    if (Mcs >= 16 || Bw > 1) return 0;
    return kHtMcsToOfdmRateIdx[Bw][Mcs];
}

// sizeof equals the entry count only while the entries are one byte wide.
UCHAR MapHtMcsToOfdmMcs(UCHAR Mcs) { return Mcs < sizeof(kHtMcsToOfdmMcs) ? kHtMcsToOfdmMcs[Mcs] : 0; }

UCHAR MapRateIdxToOfdmRateIdx(UCHAR Mcs) {
    constexpr UCHAR kFirstOfdm = LEGACY_RATE_LAST_CCK + 1;
    // Mcs 9 maps to OFDM MCS 3, which is index 7, 18 Mbps.
    return static_cast<UCHAR>(kFirstOfdm + MapHtMcsToOfdmMcs(Mcs));
}

void RateIdxToPhyCfg(PADAPTER pAd, UCHAR Rate, ULONG* pPhyCfg) {
    // On a bad argument *pPhyCfg keeps its old contents.
    if (pAd == nullptr || pPhyCfg == nullptr || Rate >= LEGACY_RATE_OFDM_MCS_COUNT) return;
    if (Rate <= LEGACY_RATE_LAST_CCK) {
        WRITE_PHY_CFG_MODE(pAd, pPhyCfg, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, pPhyCfg, Rate);
    } else {
        WRITE_PHY_CFG_MODE(pAd, pPhyCfg, MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, pPhyCfg, LegacyRateOfdmMcs[Rate]);
    }
}
