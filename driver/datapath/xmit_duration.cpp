// Air time of a frame at a legacy rate: the Duration fields of the frames the driver builds itself.
#include "driver/datapath/tx_unit.h"
#include "driver/frame/adapter.h"

namespace {

// Legacy rates in units of 500 kb/s: CCK 1, 2, 5.5, 11; OFDM 6 to 54; the table-only 72 and 100.
constexpr ULONG kLegacyRate500Kbps[14] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108, 144, 200};
constexpr ULONG kShortPreambleInUse = 0x10;  // the adapter's OpStatusFlags bit

}  // namespace

USHORT XmitCalcDuration(PADAPTER pAd, UCHAR Rate, ULONG Length) {
    ULONG duration = 26;
    if (Rate <= 3) {
        const bool shortPreamble = Rate > 0 && pAd != nullptr && (pAd->OpStatusFlags & kShortPreambleInUse) != 0;
        const ULONG rate = kLegacyRate500Kbps[Rate];
        duration = (shortPreamble ? 96 : 192) + (Length * 16 + rate - 1) / rate;
    } else if (Rate <= 11) {
        const ULONG rate = kLegacyRate500Kbps[Rate];
        const ULONG bits = Length * 4 + 11;
        duration = 26 + 4 * (bits / rate) + (bits % rate != 0 ? 4 : 0);
    }
    return static_cast<USHORT>(duration);
}
