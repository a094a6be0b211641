// Legacy rate indexes, the rate tables that relate them to PHY configurations, and the air time of the
// frames the driver builds itself. Every function answers 0 for an argument outside its table (a row,
// MCS or bandwidth that no caller should pass), so no table is ever read outside its bounds.
#pragma once

#include "driver/frame/adapter.h"

// Legacy rate index: 0-3 CCK 1, 2, 5.5, 11 Mb/s; 4-11 OFDM 6 to 54 Mb/s; 12 and 13 only in the tables.
constexpr UCHAR LEGACY_RATE_COUNT = 14;
constexpr UCHAR LEGACY_RATE_LAST_CCK = 3;
constexpr UCHAR LEGACY_RATE_LAST_OFDM = 11;
// Mb/s (5.5 shows as 5) and 500 kb/s units.
extern const UCHAR LegacyRateMbps[LEGACY_RATE_COUNT];
extern const USHORT LegacyRate500Kbps[LEGACY_RATE_COUNT];
// The MCS an OFDM PHY configuration carries for a legacy rate index (13 entries: index 4 gives MCS 0,
// 11 gives MCS 7).
constexpr UCHAR LEGACY_RATE_OFDM_MCS_COUNT = 13;
extern const UCHAR LegacyRateOfdmMcs[LEGACY_RATE_OFDM_MCS_COUNT];

// Lengths of the responses a Duration field covers (frame and FCS): an ACK, a compressed BlockAck.
constexpr ULONG XMIT_ACK_LENGTH = 14;
constexpr ULONG XMIT_BLOCK_ACK_LENGTH = 32;

// The adapter's OpStatusFlags bit: short preamble in use.
constexpr ULONG XMIT_SHORT_PREAMBLE_IN_USE = 0x10;
// An ACK's air time at each legacy rate index, long preamble (entry 0) and short (entry 1): every data
// frame's duration counts one, so it is worked out once (xmit_rate_tables.cpp).
struct XMIT_ACK_AIR_TIME {
    USHORT Us[LEGACY_RATE_COUNT];
};
extern const XMIT_ACK_AIR_TIME XmitAckAirTime[2];
// The air time of Length bytes at legacy rate index Rate, worked out (xmit_rate_tables.cpp).
USHORT XmitLegacyAirTime(UCHAR Rate, bool bShortPreamble, ULONG Length);
// Microseconds a frame of Length bytes occupies the air at legacy rate index Rate (0-3 CCK, 4-11 OFDM),
// preamble and PLCP header included; 26 for indexes 12 and above. Truncated to 16 bits. Inline: every data
// frame asks it for its ACK.
inline USHORT XmitCalcDuration(PADAPTER pAd, UCHAR Rate, ULONG Length) {
    const bool bShortPreamble = pAd != nullptr && (pAd->OpStatusFlags & XMIT_SHORT_PREAMBLE_IN_USE) != 0;
    if (Length == XMIT_ACK_LENGTH && Rate < LEGACY_RATE_COUNT) return XmitAckAirTime[bShortPreamble ? 1 : 0].Us[Rate];
    return XmitLegacyAirTime(Rate, bShortPreamble, Length);
}
// The control response rate of a frame sent at legacy rate index Rate: the highest basic rate of the port
// not above Rate, of the same modulation (an OFDM frame is answered at 6 Mb/s at least).
UCHAR XmitControlResponseRate(const PORT* pPort, UCHAR Rate);
// The Duration of an individually addressed frame sent at legacy rate index Rate that one response of
// ResponseLength bytes answers: SIFS (16 us at 5 GHz, the port's SIFS at 2.4 GHz) and the response at the
// control response rate.
USHORT XmitResponseDuration(PADAPTER pAd, const PORT* pPort, UCHAR Rate, ULONG ResponseLength);
// Data rate in 500 kb/s of a PHY configuration: mode 0 CCK, 1 OFDM, 2 HT mixed, 3 HT greenfield;
// bandwidth 0 (20 MHz) or 1 (40 MHz). 0 outside the six-row table or for an MCS above 15.
ULONG GetTxRateFromPhyCfg(UCHAR Mcs, UCHAR Mode, UCHAR Bw, UCHAR ShortGI);
// A legacy OFDM rate index safe for a peer that uses HT MCS Mcs (0-15) at bandwidth Bw (0 or 1); 0 outside.
UCHAR MapHtMcsToOfdmRateIdx(UCHAR Mcs, UCHAR Bw);
// The OFDM MCS (0-7) for HT MCS 0-24; 0 outside.
UCHAR MapHtMcsToOfdmMcs(UCHAR Mcs);
// The OFDM legacy rate index (4-11) that stands for an entry's MCS 0-24 in a group frame at an automatic
// rate: the rate whose OFDM MCS (LegacyRateOfdmMcs) MapHtMcsToOfdmMcs gives; 6 Mb/s (4) outside.
UCHAR MapRateIdxToOfdmRateIdx(UCHAR Mcs);
// Sets mode and MCS of the PHY configuration that sends at legacy rate index Rate; other fields stay.
// An index above 12 leaves the word as it was.
void RateIdxToPhyCfg(PADAPTER pAd, UCHAR Rate, ULONG* pPhyCfg);
