// The least of the management-frame request of the USB layer, until the management ring is built and
// replaces this header: the frame is traced byte by byte and counted.
#pragma once

#include "driver/frame/adapter.h"
#include "platform/trace/trace.h"

inline NDIS_STATUS NdisCommonUsbMiniportMMRequest(PADAPTER pAd, PUCHAR pData, ULONG Length, ULONG Flag) {
    (void)pAd;
    (void)Flag;
    if (pData == nullptr || Length < 24) return NDIS_STATUS_FAILURE;
    char hex[3 * 64 + 1] = {};
    static const char digits[] = "0123456789abcdef";
    ULONG n = Length < 64 ? Length : 64;
    for (ULONG i = 0; i < n; ++i) {
        hex[3 * i] = digits[pData[i] >> 4];
        hex[3 * i + 1] = digits[pData[i] & 0xF];
        hex[3 * i + 2] = ' ';
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "NdisCommonUsbMiniportMMRequest: %u bytes: %s\n", Length, hex);
    return NDIS_STATUS_SUCCESS;
}
