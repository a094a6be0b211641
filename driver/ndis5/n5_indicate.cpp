// ostrel's status indications: NDIS 5.1 knows only the media state, so the shared code's connection
// completion, a successful roaming completion and disassociation become media connect and disconnect; every call
// indicates (a second disconnect after a disconnect too). Runs in the caller's context at IRQL up to DISPATCH_LEVEL; no
// lock: the state is one 32-bit store, made before the indication so that a query answering it sees the new one.
#include "driver/ndis5/n5_indicate.h"

#include "driver/frame/port.h"
#include "driver/ndis5/n5_debug.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/ndis51.h"

namespace {

constexpr ULONG kMediaConnected = 0;     // NdisMediaStateConnected
constexpr ULONG kMediaDisconnected = 1;  // NdisMediaStateDisconnected
constexpr ULONG kDisassociated = 0x13;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_SPECIFIC_INDICATION = static_cast<NDIS_STATUS>(0x40010012);

NDIS_STATUS ConnectionCompletion(PADAPTER pAd, PPORT, ULONG Status, ULONG) {
    return N5PlatformIndicateConnectionStatus(pAd, Status);
}

// The driver roamed by itself (a weak link, a lost access point, an automatic reconnection after a
// connection had been made): NDIS 5.1 has no roaming indication, and without a media connect the stack would
// keep the link it was told is gone (or never hear of the new access point), hold every send and leave the
// new access point's key handshake unanswered. A successful roam is a new connection to it; a failed one
// changes nothing the stack was told (a roam that lost the old link has indicated the disconnect already).
void RoamingCompletion(PADAPTER pAd, PPORT, ULONG Status, ULONG) {
    if (Status == 0) N5PlatformIndicateConnectionStatus(pAd, Status);
}

void Disassociation(PADAPTER pAd, PPORT, const UCHAR*, ULONG, ULONG) {
    N5PlatformIndicateConnectionStatus(pAd, kDisassociated);
}

// The driver's own SoftAP says that it runs with the native connection completion, which NDIS 5.1 does not
// know: without a media connect the stack would hold every frame for the access point's stations. Its
// successful completion is the media connect; every other native status stays unindicated (a station leaving
// the access point is not the end of the adapter's link).
void Dot11Status(PADAPTER pAd, PPORT pPort, NDIS_STATUS StatusCode, PVOID, PVOID pPayload, ULONG Length) {
    if (StatusCode != NDIS_STATUS_DOT11_CONNECTION_COMPLETION || pPort->PortSubtype != PORTSUBTYPE_DRIVER_AP) return;
    if (pPayload == nullptr || Length < sizeof(DOT11_CONNECTION_COMPLETION_PARAMETERS)) return;
    if (static_cast<const DOT11_CONNECTION_COMPLETION_PARAMETERS*>(pPayload)->uStatus != 0) return;
    N5PlatformIndicateConnectionStatus(pAd, 0);
}

// The PMKID candidate list of a WPA2 connection, as a media-specific indication without a status complete.
void PmkidCandidate(PADAPTER pAd, const VOID* pStatus, ULONG Length) {
    NdisMIndicateStatus(pAd->AdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, const_cast<PVOID>(pStatus), Length);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "MlmeInfoIndicateWPA2Status\n");
}

// NDIS 5.1 has no Michael-failure status: its supplicant learns of one from a media-specific indication
// carrying an authentication request (NDIS_802_11_STATUS_INDICATION of type Authentication, then
// NDIS_802_11_AUTHENTICATION_REQUEST), a pairwise or a group error with the sender's address. The supplicant
// reports it to the access point and counts it towards the countermeasures.
constexpr ULONG kStatusTypeAuthentication = 0;     // Ndis802_11StatusType_Authentication
constexpr ULONG kAuthRequestPairwiseError = 0x06;  // NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR
constexpr ULONG kAuthRequestGroupError = 0x0E;     // NDIS_802_11_AUTH_REQUEST_GROUP_ERROR
struct N5_AUTHENTICATION_REQUEST_STATUS {
    ULONG StatusType;  // NDIS_802_11_STATUS_INDICATION
    ULONG Length;      // NDIS_802_11_AUTHENTICATION_REQUEST: its own size
    UCHAR Bssid[6];
    UCHAR Padding[2];
    ULONG Flags;
};
static_assert(sizeof(N5_AUTHENTICATION_REQUEST_STATUS) == 20, "status type, then the 16-byte request");

void TkipMicFailure(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey) {
    N5_AUTHENTICATION_REQUEST_STATUS s{};
    s.StatusType = kStatusTypeAuthentication;
    s.Length = sizeof(s) - sizeof(s.StatusType);
    PlatformMoveMemory(s.Bssid, pPeer, sizeof(s.Bssid));
    s.Flags = bDefaultKey != 0 ? kAuthRequestGroupError : kAuthRequestPairwiseError;
    NdisMIndicateStatus(pAd->AdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, &s, sizeof(s));
    NdisMIndicateStatusComplete(pAd->AdapterHandle);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "%s: Michael failure (key %d)\n", __func__, KeyIndex);
}

}  // namespace

NDIS_STATUS N5PlatformIndicateConnectionStatus(PADAPTER pAd, ULONG Status) {
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "===>%s():\n", __func__);
    if (Status == 0) {
        pAd->IndicateMediaState = kMediaConnected;
        NdisMIndicateStatus(pAd->AdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "%s():, NDIS_STATUS_MEDIA_CONNECT\n", __func__);
    } else {
        pAd->IndicateMediaState = kMediaDisconnected;
        NdisMIndicateStatus(pAd->AdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "%s():, NDIS_STATUS_MEDIA_DISCONNECT\n", __func__);
    }
    NdisMIndicateStatusComplete(pAd->AdapterHandle);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "<===%s():  pAd->IndicateMediaState %x\n", __func__,
             pAd->IndicateMediaState);
    return NDIS_STATUS_SUCCESS;
}

const PLATFORM_INDICATE_OPS N5IndicateOps = {
    .pfnConnectionStart = nullptr,
    .pfnConnectionCompletion = &ConnectionCompletion,
    .pfnAssociationStart = nullptr,
    .pfnAssociationCompletion = nullptr,
    .pfnRoamingStart = nullptr,
    .pfnAdhocRoamingStart = nullptr,
    .pfnRoamingCompletion = &RoamingCompletion,
    .pfnDisassociation = &Disassociation,
    .pfnAdhocAssociation = nullptr,
    .pfnDot11Status = &Dot11Status,
    .pfnStatusEx = nullptr,
    .pfnNewLinkSpeed = nullptr,
    .pfnLinkQuality = nullptr,
    .pfnCurrentPhyPowerState = nullptr,
    .pfnScanStatus = nullptr,
    .pfnTkipMicFailure = &TkipMicFailure,
    .pfnPmkidCandidate = &PmkidCandidate,
};
