/*
 * Turns hexadecimal text into bytes and settles the MAC address the adapter runs with. The choice
 * reads the override and the permanent address from the adapter, so both must be filled in before
 * it; port 0 then gets the same bytes.
 */
#include "driver/frame/efuse_params.h"

#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

UCHAR NdisInitHexDigit(CHAR c) {
    if (c >= '0' && c <= '9') return static_cast<UCHAR>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<UCHAR>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<UCHAR>(c - 'a' + 10);
    return 0xFF;
}

void NdisInitHexToBytes(const CHAR* pHex, PUCHAR pBytes, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i) {
        // High digit first: the characters 4B give 4 * 16 + 11 = 75 (0x4B). The text must hold 2 x
        // Count characters, as no terminator is looked for.
        pBytes[i] = static_cast<UCHAR>(NdisInitHexDigit(pHex[2 * i]) * 16 + NdisInitHexDigit(pHex[2 * i + 1]));
    }
}

NDIS_STATUS NdisInitSetCurrentAddress(PADAPTER pAd) {
    if (pAd->HwCfg.bNetworkAddressValid) {
        PlatformMoveMemory(pAd->CurrentAddress, pAd->HwCfg.NetworkAddress, MAC_ADDR_LEN);
    } else {
        PlatformMoveMemory(pAd->CurrentAddress, pAd->PermanentAddress, MAC_ADDR_LEN);
    }
    PPORT pPort = pAd->PortList[0];
    // Without port 0 only the adapter's copy is set.
    if (pPort != nullptr) PlatformMoveMemory(pPort->CurrentAddress, pAd->CurrentAddress, MAC_ADDR_LEN);
    const UCHAR* a = pAd->CurrentAddress;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Local MAC = %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2],
             a[3], a[4], a[5]);
    return NDIS_STATUS_SUCCESS;
}

void WlanReset(PADAPTER pAd, PVOID pUnused) {
    (void)pUnused;
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "WlanReset: pAd is NULL\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "===> WlanReset\n");
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "<=== WlanReset\n");
}
