/*
 * Small helpers that preset or read fields of the adapter and its port 0, plus the entry of the
 * management-frame request. The helpers take no lock, and a null adapter or port, where it
 * matters, ends in an early return. The request checks nothing itself and hands its arguments to
 * the USB layer.
 */
#include "driver/frame/ndis_common.h"

#include "driver/frame/port.h"
#include "driver/usb/mgmt_ring.h"

void NdisCommonSetWhqlCfg(PADAPTER pAd, UCHAR bSetDefaultMIB) {
    (void)bSetDefaultMIB;
    if (pAd == nullptr) return;
    pAd->StaCfg.bAutoReconnect = TRUE;
    pAd->StaCfg.bIbssJoinOnly = 0;
    pAd->StaCfg.AssocLinkStateWord = 0;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    pPort->bScanStart = 1;
    pPort->bLinkUpMark = 0;
}

PPORT NdisCommonGetActiveStaPort(PADAPTER pAd) {
    if (pAd == nullptr) return nullptr;
    PPORT pPort = pAd->PortList[0];
    if (pPort != nullptr && pPort->bActive && pPort->PortType == PORT_TYPE_EXT_STA) return pPort;
    return nullptr;
}

UCHAR NdisCommonGetMacAddrIndex(PADAPTER pAd, PPORT pPort, UCHAR BitCount) {
    (void)pAd;
    if (pPort == nullptr) return 0;
    const UCHAR first = pPort->CurrentAddress[0];
    if ((first & 0x02) == 0) return 0;
    const UCHAR bits = BitCount > 6 ? 6 : BitCount;  // the field cannot reach past the byte
    // With BitCount 2, a first byte of 0x0A gives 0x0A >> 2 = 2, masked with 3, plus 1: 3.
    return static_cast<UCHAR>(1 + ((first >> 2) & ((1u << bits) - 1u)));
}

NDIS_STATUS NdisCommonNonSupportDeviceCheck(PADAPTER pAd) {
    (void)pAd;
    return NDIS_STATUS_SUCCESS;
}

// The management-frame request: the USB layer's management ring.
NDIS_STATUS NdisCommonMiniportMMRequest(PADAPTER pAd, PUCHAR pData, ULONG Length, ULONG Flag) {
    return NdisCommonUsbMiniportMMRequest(pAd, pData, Length, Flag);
}
