// The access point's disassociation indication of a station (the record goes to the access-point status
// entry, which indicates nothing to the operating system: it only traces the marker), and the destination
// lookup of its send path.
#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"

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

namespace {

constexpr ULONG kAuthModeShared = 3;               // below: open and shared key, no handshake
constexpr ULONG kAuthModeVendorOpen = 0x80000004;  // the vendor range's open mode: no handshake either

}  // namespace

PMAC_TAB_ENTRY APSsPsInquiry(PADAPTER pAd, PPORT pPort, const UCHAR* pDa, ULONG* pSst, UCHAR* pWcid, UCHAR* pPsm,
                             UCHAR* pRate) {
    *pSst = SST_NOT_AUTH;
    *pWcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
    *pPsm = PWR_ACTIVE;
    *pRate = pPort->MlmeRate;
    if ((pDa[0] & 0x01) != 0) {
        *pSst = SST_ASSOC;
        return nullptr;
    }
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pDa);
    if (pEntry == nullptr) return nullptr;
    *pSst = pEntry->Sst;
    *pWcid = pEntry->Aid;
    *pPsm = pEntry->Psm;
    const bool bNoHandshake = pEntry->AuthMode < kAuthModeShared || pEntry->AuthMode == kAuthModeVendorOpen;
    if (bNoHandshake || pEntry->GroupKeyDone == 1) *pRate = pEntry->CurrTxRate;
    return pEntry;
}
