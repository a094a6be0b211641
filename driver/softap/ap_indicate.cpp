// The access point's disassociation indication of a station: the record goes to the access-point status
// entry, which indicates nothing to the operating system (it only traces the marker).
#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"

void APPlatformMakeDisassociationParameters(PADAPTER pAd, const UCHAR* pAddr, ULONG Reason,
                                            DOT11_DISASSOCIATION_PARAMETERS* pOut) {
    (void)pAd;
    PlatformZeroMemory(pOut, sizeof(*pOut));
    pOut->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    pOut->Header.Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    pOut->Header.Size = sizeof(*pOut);
    if (pAddr != nullptr) PlatformMoveMemory(pOut->MacAddr, pAddr, MAC_ADDR_LEN);
    pOut->uReason = Reason;
}

void APPlatformIndicateDisassociationStatus(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG Marker) {
    if (pAd == nullptr || pPort == nullptr) return;
    DOT11_DISASSOCIATION_PARAMETERS p;
    APPlatformMakeDisassociationParameters(pAd, pAddr, Reason, &p);
    PlatformIndicateAPStatus(pAd, pPort->PortNumber, NDIS_STATUS_DOT11_DISASSOCIATION, nullptr, &p, sizeof(p), Marker);
}
