// Status indications to the operating system. The shared core keeps the order of the connection
// indications (the sequencer: indicate_status.cpp) and forwards every indication to the build's bodies
// through the services table (PLATFORM_OS_OPS::pIndicateOps); pennoc's bodies build the native 802.11
// payloads (n6_indicate_payloads.cpp, n6_indicate_link.cpp) and hand them to NdisMIndicateStatusEx.
#pragma once

#include "driver/datapath/indicate_state.h"
#include "driver/frame/adapter.h"
#include "platform/ndis/nbl.h"

struct BSS_ENTRY;
struct NDIS_OID_REQUEST;

// Tags of 900 and above belong to the reset's own requests.
constexpr ULONG INDICATE_TAG_RESET_FIRST = 900;
constexpr ULONG INDICATE_TAG_RESET_RECORD = 0x9999;
constexpr ULONG INDICATE_ALLOW_AFTER_RESET = INDICATE_CONNECTION_START | INDICATE_ROAMING_START;
constexpr ULONG CONNECTION_COMPLETE_TIMEOUT_MS = 12000;

// ---- the sequenced connection indications (both builds) -----------------------------------------
void PlatformIndicateConnectionStart(PADAPTER pAd, PPORT pPort, ULONG BssType, const UCHAR* pAdhocBssid,
                                     const UCHAR* pAdhocSsid, UCHAR SsidLen, ULONG IndicateTag);
NDIS_STATUS PlatformIndicateConnectionCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
void PlatformIndicateAssociationStart(PADAPTER pAd, PPORT pPort, const BSS_ENTRY* pBss, UCHAR bInfra,
                                      ULONG IndicateTag);
NDIS_STATUS PlatformIndicateAssociationCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
void PlatformIndicateRoamingStart(PADAPTER pAd, PPORT pPort, ULONG Reason, ULONG IndicateTag);
void PlatformIndicateAdhocRoamingStart(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, const UCHAR* pSsid,
                                       UCHAR SsidLen, ULONG IndicateTag);
void PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
void PlatformIndicateDisassociation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG IndicateTag);
// Closes whatever connection, association or roaming sequence the port has open.
void PlatformIndicateResetAllStatus(PADAPTER pAd, PPORT pPort);
// Writes one history record of the port (slot 0 keeps the first, later ones cycle through slots 1-63).
void PlatformRecordIndication(PPORT pPort, ULONG IndicateTag);

// ---- unsequenced entries (both builds) -------------------------------------------------------------
void PlatformIndicateAdhocAssociation(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, ULONG IndicateTag);
void PlatformIndicateDot11Status(PADAPTER pAd, PPORT pPort, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                                 ULONG Length);
void PlatformIndicateStatusEx(PADAPTER pAd, NDIS_STATUS_INDICATION* pIndication);
void PlatformIndicateNewLinkSpeed(PADAPTER pAd, ULONG PortIndex, UCHAR Ignored);
void PlatformIndicateLinkQuality(PADAPTER pAd, ULONG PortIndex);
// Only for an extensible-station port: clears the scan flag when asked, confirms the operating system's
// scan and completes a request that waited for it.
void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS ScanStatus, UCHAR bClearScanFlag,
                                UCHAR bResetSync);
// A TKIP MIC failure of a frame from pPeer (6 bytes) with its key index, for port 0: forwards to the build's
// body (pennoc: N6PlatformIndicateTkipMicFailure).
void PlatformIndicateTkipMicFailure(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey);
// The access point's status entry: traces the tag and indicates nothing.
void PlatformIndicateAPStatus(PADAPTER pAd, ULONG PortNumber, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                              ULONG Length, ULONG IndicateTag);

// The build's bodies behind the entries above; a build without native 802.11 indications leaves them
// NULL and the entries keep only the sequencer's state.
struct PLATFORM_INDICATE_OPS {
    void (*pfnConnectionStart)(PADAPTER pAd, PPORT pPort, ULONG BssType, const UCHAR* pAdhocBssid,
                               const UCHAR* pAdhocSsid, UCHAR SsidLen, ULONG IndicateTag);
    NDIS_STATUS (*pfnConnectionCompletion)(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
    void (*pfnAssociationStart)(PADAPTER pAd, PPORT pPort, const BSS_ENTRY* pBss, UCHAR bInfra, ULONG IndicateTag);
    NDIS_STATUS (*pfnAssociationCompletion)(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
    void (*pfnRoamingStart)(PADAPTER pAd, PPORT pPort, ULONG Reason, ULONG IndicateTag);
    void (*pfnAdhocRoamingStart)(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen,
                                 ULONG IndicateTag);
    void (*pfnRoamingCompletion)(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
    void (*pfnDisassociation)(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG IndicateTag);
    void (*pfnAdhocAssociation)(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, ULONG IndicateTag);
    void (*pfnDot11Status)(PADAPTER pAd, PPORT pPort, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                           ULONG Length);
    void (*pfnStatusEx)(PADAPTER pAd, NDIS_STATUS_INDICATION* pIndication);
    void (*pfnNewLinkSpeed)(PADAPTER pAd, ULONG PortIndex, UCHAR Ignored);
    void (*pfnLinkQuality)(PADAPTER pAd, ULONG PortIndex);
    void (*pfnCurrentPhyPowerState)(PADAPTER pAd, ULONG PortNumber, ULONG PhyId);
    void (*pfnScanStatus)(PADAPTER pAd, PPORT pPort, NDIS_STATUS ScanStatus, UCHAR bClearScanFlag, UCHAR bResetSync);
    void (*pfnTkipMicFailure)(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey);
    // The PMKID candidate-list record (Length bytes) after a WPA2 pairwise key went in; a build without
    // such an indication leaves it empty.
    void (*pfnPmkidCandidate)(PADAPTER pAd, const VOID* pStatus, ULONG Length);
};

// ---- pennoc's bodies ----------------------------------------------------------------------------------
extern const PLATFORM_INDICATE_OPS N6IndicateOps;

void N6PlatformIndicateConnectionStart(PADAPTER pAd, PPORT pPort, ULONG BssType, const UCHAR* pAdhocBssid,
                                       const UCHAR* pAdhocSsid, UCHAR SsidLen, ULONG IndicateTag);
NDIS_STATUS N6PlatformIndicateConnectionCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
void N6PlatformIndicateAssociationStart(PADAPTER pAd, PPORT pPort, const BSS_ENTRY* pBss, UCHAR bInfra,
                                        ULONG IndicateTag);
NDIS_STATUS N6PlatformIndicateAssociationCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
void N6PlatformIndicateRoamingStart(PADAPTER pAd, PPORT pPort, ULONG Reason, ULONG IndicateTag);
void N6PlatformIndicateAdhocRoamingStart(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, const UCHAR* pSsid,
                                         UCHAR SsidLen, ULONG IndicateTag);
void N6PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag);
void N6PlatformIndicateDisassociation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG IndicateTag);
void N6PlatformIndicateAdhocAssociation(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, ULONG IndicateTag);
void N6PlatformIndicateDot11Status(PADAPTER pAd, PPORT pPort, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                                   ULONG Length);
void N6PlatformIndicateStatusEx(PADAPTER pAd, NDIS_STATUS_INDICATION* pIndication);
// Fills a zeroed NDIS_STATUS_INDICATION (type 0x98, revision 1, size 112) from the adapter's handle, with a
// null destination handle.
void N6InitStatusIndication(NDIS_STATUS_INDICATION* pInd, PADAPTER pAd, ULONG PortNumber, NDIS_STATUS StatusCode,
                            PVOID RequestId, PVOID pPayload, ULONG Length);
void N6PlatformIndicateNewLinkSpeed(PADAPTER pAd, ULONG PortIndex, UCHAR Ignored);
void N6PlatformIndicateLinkState(PADAPTER pAd);
void N6PlatformIndicateLinkQuality(PADAPTER pAd, ULONG PortIndex);
void N6PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortNumber, ULONG PhyId);
void N6PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS ScanStatus, UCHAR bClearScanFlag,
                                  UCHAR bResetSync);
void N6PlatformIndicateTkipMicFailure(PADAPTER pAd, const UCHAR* pPeer, ULONG KeyIndex, UCHAR bDefaultKey);
// The byte counts of a network-list request that the scan confirmation completes, from the builder's
// status and the DOT11_BYTE_ARRAY header it wrote: on NDIS_STATUS_BUFFER_OVERFLOW nothing written and the
// total + 12 needed; on success the list's bytes + 12 written.
void N6SetBssListByteCounts(NDIS_OID_REQUEST* pRequest, NDIS_STATUS ListStatus);
