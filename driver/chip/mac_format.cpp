// The MAC's pure formats: the receive-filter register bits of a flag word and the calibrated temperature
// of a sensor code (no register traffic, so they link without a bus).
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/mac_reg.h"

BOOLEAN KxAsicMapRxFilterFlags(ULONG Flags, ULONG* pValue) {
    *pValue = KxField(Flags, 0, 2) | KxField(Flags >> 2, 3, 9) | KxField(Flags >> 11, 13, 8);
    return TRUE;
}

LONG KxAsicTemperatureFromRaw(ULONG Raw, UCHAR Efuse53, UCHAR Efuse54, UCHAR Efuse55, UCHAR EfuseF8) {
    const LONG reference = (Efuse55 & 0x80) ? static_cast<LONG>(Efuse55 & 0x7F) : 52;
    LONG slope = 0;
    if (Efuse53 & 0x80) {
        slope = Efuse54 & 0x1F;
        if (slope > 16) slope -= 32;  // 17-31 are -15..-1
    }
    const LONG offset = static_cast<LONG>(EfuseF8) + 28;
    return (static_cast<LONG>(Raw) - reference) * (slope + 56) / 30 + offset;
}
