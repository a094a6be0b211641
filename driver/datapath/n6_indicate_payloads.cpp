// pennoc's connection-indication bodies and the status path to NDIS: each body builds one native 802.11
// payload from the connection state and hands it to PlatformIndicateDot11Status, which wraps it in an
// NDIS_STATUS_INDICATION (nothing while the adapter halts; the association and connection codes not while
// a WPS exchange runs on the port). The payload need only live until the indication returns.
//
// The bodies run in their sequenced entry's context (MLME handler, command thread, timer callbacks, OID
// handlers) and take no lock.
#include "driver/chip/bss_sync.h"
#include "driver/chip/led_ctrl.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/port.h"
#include "driver/sta/link_metrics.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kPayloadTag = KxTag("12KX");
// Length of a three-address 802.11 header: frame control 2, duration 2, three addresses 18 and
// sequence control 2 make 24 bytes.
constexpr ULONG kMacHeaderLength = 24;

// Size is that of the fixed record alone. The association completions append variable data behind
// the record and still pass the record size here; the full length travels separately as the status
// buffer size.
void FillHeader(NDIS_OBJECT_HEADER* pHeader, USHORT Size) {
    pHeader->Type = NDIS_OBJECT_TYPE_DEFAULT;
    pHeader->Revision = DOT11_STATUS_PARAMETERS_REVISION_1;
    pHeader->Size = Size;
}

// An SSID of the caller cut to the record's 32 bytes.
void CopySsid(DOT11_SSID* pSsid, const UCHAR* pBytes, ULONG Length) {
    // Leaves the record untouched, so an absent SSID reads as length 0 only because the callers
    // zero the payload first.
    if (pBytes == nullptr || Length == 0) return;
    // A length of 40 is cut to 32 for both the copy and the reported length, so the two agree.
    const ULONG n = Length < DOT11_SSID_MAX_LENGTH ? Length : DOT11_SSID_MAX_LENGTH;
    PlatformMoveMemory(pSsid->ucSSID, pBytes, n);
    pSsid->uSSIDLength = n;
}

// The port's desired SSID, its length held to the record's 32 bytes.
void CopyDesiredSsid(DOT11_SSID* pSsid, const PORT* pPort) {
    CopySsid(pSsid, pPort->PortCfg.DesiredSSID.ucSSID, pPort->PortCfg.DesiredSSID.uSSIDLength);
}

// The codes held back during a WPS exchange. Roaming and disassociation codes are not among them
// and still go out then.
bool IsConnectionCode(NDIS_STATUS Code) {
    return Code == NDIS_STATUS_DOT11_ASSOCIATION_START || Code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION ||
           Code == NDIS_STATUS_DOT11_CONNECTION_START || Code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION;
}

// The association start of the port's peer (the joined BSS or an ad hoc station).
void IndicateAssociationStartOf(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer) {
    DOT11_ASSOCIATION_START_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    PlatformMoveMemory(p.MacAddr, pPeer, MAC_ADDR_LEN);
    CopyDesiredSsid(&p.SSID, pPort);
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ASSOCIATION_START, nullptr, &p, sizeof(p));
}

// The negotiated values of a successful association.
void FillAssociationSuccess(DOT11_ASSOCIATION_COMPLETION_PARAMETERS* p, const PORT* pPort) {
    // Auth mode and ciphers come from the port's configuration, so that must already hold the
    // values of this association when the completion is built.
    p->AuthAlgo = pPort->PortCfg.AuthMode;
    p->UnicastCipher = pPort->PortCfg.PairCipher;
    p->MulticastCipher = pPort->PortCfg.GroupCipher;
    p->bFourAddressSupported = FALSE;
    p->bPortAuthorized = FALSE;
    p->DSInfo = DOT11_DS_UNKNOWN;
    p->uEncapTableOffset = 0;
    p->uEncapTableSize = 0;
}

// Appends Length bytes at *pOffset of the block and moves the offset on.
void Append(PUCHAR pBlock, ULONG* pOffset, const void* pData, ULONG Length) {
    // Does no bounds check: the block must have been sized from the same lengths that are later
    // appended. A zero length adds nothing and leaves the offset where it is.
    PlatformMoveMemory(pBlock + *pOffset, pData, Length);
    *pOffset += Length;
}

USHORT Bounded(USHORT Length) {
    return Length <= ASSOC_FRAME_BUFFER_SIZE ? Length : static_cast<USHORT>(ASSOC_FRAME_BUFFER_SIZE);
}

// A stored request or response is reported when it holds at least its MAC header.
bool HasFrame(USHORT FrameLength) { return FrameLength >= kMacHeaderLength; }

// The body of a stored request or response (its MAC header dropped); 0 when there is none.
ULONG FrameBodyLength(USHORT FrameLength) {
    // The header test must come before the subtraction, which is unsigned: a length of 10 would
    // wrap to a huge value instead of giving 0. A frame of 100 bytes that fits the buffer gives
    // 76, and one of exactly 24 gives 0. An overlong frame is first held to the buffer size, then
    // loses its header.
    return HasFrame(FrameLength) ? Bounded(FrameLength) - kMacHeaderLength : 0;
}

}  // namespace

// Returns nothing, so a caller cannot tell a delivered status from a dropped one. The callers
// carry on with their state changes, LED calls and frees in both cases.
void N6PlatformIndicateDot11Status(PADAPTER pAd, PPORT pPort, NDIS_STATUS StatusCode, PVOID RequestId, PVOID pPayload,
                                   ULONG Length) {
    if (pAd == nullptr || pPort == nullptr) return;
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Dot11 status 0x%x not indicated: halting\n",
                 static_cast<unsigned>(StatusCode));
        return;
    }
    // The WPS state is read from the port being indicated, so an exchange on one port does not
    // silence the connection codes of another.
    if (IsConnectionCode(StatusCode) && pPort->WscControl.WscState >= 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Dot11 status 0x%x not indicated: WPS state %d\n",
                 static_cast<unsigned>(StatusCode), static_cast<int>(pPort->WscControl.WscState));
        return;
    }
    NDIS_STATUS_INDICATION ind;
    N6InitStatusIndication(&ind, pAd, pPort->PortNumber, StatusCode, RequestId, pPayload, Length);
    PlatformIndicateStatusEx(pAd, &ind);
}

void N6InitStatusIndication(NDIS_STATUS_INDICATION* pInd, PADAPTER pAd, ULONG PortNumber, NDIS_STATUS StatusCode,
                            PVOID RequestId, PVOID pPayload, ULONG Length) {
    // Clears the fields that are not set below, since callers pass an uninitialised structure from
    // their stack.
    PlatformZeroMemory(pInd, sizeof(*pInd));
    pInd->Header.Type = NDIS_OBJECT_TYPE_STATUS_INDICATION;
    pInd->Header.Revision = NDIS_STATUS_INDICATION_REVISION_1;
    pInd->Header.Size = sizeof(NDIS_STATUS_INDICATION);
    pInd->SourceHandle = pAd->AdapterHandle;
    pInd->PortNumber = PortNumber;
    pInd->StatusCode = StatusCode;
    pInd->DestinationHandle = nullptr;
    pInd->RequestId = RequestId;
    // Only the pointer is stored. The payload stays owned by the caller, which may free it or
    // leave its stack frame only after the indication has returned.
    pInd->StatusBuffer = pPayload;
    pInd->StatusBufferSize = Length;
}

// Applies neither the halt check nor the WPS check; those sit in the Dot11 status path, so whoever
// comes here directly bypasses both.
void N6PlatformIndicateStatusEx(PADAPTER pAd, NDIS_STATUS_INDICATION* pIndication) {
    NdisMIndicateStatusEx(pAd->AdapterHandle, pIndication);
}

void N6PlatformIndicateConnectionStart(PADAPTER pAd, PPORT pPort, ULONG BssType, const UCHAR* pAdhocBssid,
                                       const UCHAR* pAdhocSsid, UCHAR SsidLen, ULONG IndicateTag) {
    (void)IndicateTag;
    DOT11_CONNECTION_START_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    p.BSSType = BssType;
    // Type 2 is the independent (ad hoc) BSS. For other types the ad hoc BSSID and SSID stay zero.
    // A null BSSID falls back to the port's own, while a null SSID is reported as empty.
    if (BssType == 2) {
        PlatformMoveMemory(p.AdhocBSSID, pAdhocBssid != nullptr ? pAdhocBssid : pPort->PortCfg.Bssid, MAC_ADDR_LEN);
        CopySsid(&p.AdhocSSID, pAdhocSsid, SsidLen);
    }
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_CONNECTION_START, nullptr, &p, sizeof(p));
    // Runs even when the indication was dropped by the halt or WPS check.
    LedCtrlConnectionStart(pAd);
}

NDIS_STATUS N6PlatformIndicateConnectionCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag) {
    (void)IndicateTag;
    DOT11_CONNECTION_COMPLETION_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    p.uStatus = Status;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_CONNECTION_COMPLETION, nullptr, &p, sizeof(p));
    // The port goes back to idle only after the indication, so during the call it still shows its
    // earlier state. The reset does not depend on the status having been delivered.
    if (Status != DOT11_ASSOC_STATUS_SUCCESS) {
        pPort->State = INIT_STATE;
        pPort->PortConnectState = PORT_CONNECT_STATE_IDLE;
    }
    return NDIS_STATUS_SUCCESS;
}

// The peer address comes from the port's MlmeAux, not from pBss, which is only traced. The call is
// ignored unless the BSS type is 1 or bInfra is 1; either alone is enough.
void N6PlatformIndicateAssociationStart(PADAPTER pAd, PPORT pPort, const BSS_ENTRY* pBss, UCHAR bInfra,
                                        ULONG IndicateTag) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "Association start: BSS entry %p infra %u tag %u\n",
             static_cast<const void*>(pBss), bInfra, IndicateTag);
    // The association request is made only for an infrastructure BSS; the reset passes the flag.
    if (pPort->MlmeAux.BssType != 1 && bInfra != 1) return;
    PVOID pBlock = nullptr;
    const ULONG size = sizeof(DOT11_ASSOCIATION_START_PARAMETERS);
    if (PlatformAllocateMemory(pAd, &pBlock, size, kPayloadTag) != NDIS_STATUS_SUCCESS || pBlock == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "Association start: no memory, not indicated\n");
        return;
    }
    auto* p = static_cast<DOT11_ASSOCIATION_START_PARAMETERS*>(pBlock);
    PlatformZeroMemory(p, size);
    FillHeader(&p->Header, sizeof(*p));
    PlatformMoveMemory(p->MacAddr, pPort->MlmeAux.Bssid, MAC_ADDR_LEN);
    CopyDesiredSsid(&p->SSID, pPort);
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ASSOCIATION_START, nullptr, p, size);
    PlatformFreeMemory(pBlock, size);
}

// Sends one block: the fixed record, then the active PHY list, the beacon body and the bodies of
// the stored request and response. The record locates each part by its offset from the block
// start. Without memory the bare record is sent from the adapter's fallback, so a completion still
// follows the start, and the return value reports the shortage.
NDIS_STATUS N6PlatformIndicateAssociationCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag) {
    (void)IndicateTag;
    // A failed association ends here for the hardware too: BSS sync is resumed and a P2P state
    // above idle is put back to idle, before anything is allocated or indicated.
    if (Status != DOT11_ASSOC_STATUS_SUCCESS) {
        AsicResumeBssSync(pAd);
        if (pPort->P2PCfg.P2pMsState > P2pMs_STATE_IDLE) pPort->P2PCfg.P2pMsState = P2pMs_STATE_IDLE;
    }
    constexpr ULONG kRecord = sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS);
    constexpr ULONG kPhyList = sizeof(ULONG);
    // The beacon is stored as a body already, so unlike the two frames it loses no header length.
    const ULONG beacon = Bounded(pAd->AssocBeaconLen);
    const ULONG request = FrameBodyLength(pAd->AssocReqFrameLen);
    const ULONG response = FrameBodyLength(pAd->AssocRspFrameLen);
    const ULONG size = kRecord + kPhyList + beacon + request + response;

    NDIS_STATUS result = NDIS_STATUS_SUCCESS;
    PVOID pBlock = nullptr;
    ULONG length = size;
    if (PlatformAllocateMemory(pAd, &pBlock, size, kPayloadTag) != NDIS_STATUS_SUCCESS || pBlock == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "Association completion: no memory for %u bytes\n", size);
        pBlock = nullptr;
        // The fallback holds just the record, so the length to clear and to indicate shrinks with
        // it.
        length = kRecord;
        result = STATUS_INSUFFICIENT_RESOURCES;
    }
    // The fallback is a single record in the adapter, shared by all its ports, so two completions
    // must not use it at the same time.
    auto* p = pBlock != nullptr ? static_cast<DOT11_ASSOCIATION_COMPLETION_PARAMETERS*>(pBlock)
                                : &pAd->AssocCompletionFallback;
    PlatformZeroMemory(p, length);
    FillHeader(&p->Header, kRecord);
    PlatformMoveMemory(p->MacAddr, pPort->MlmeAux.Bssid, MAC_ADDR_LEN);
    p->uStatus = Status;
    p->bReAssocReq = FALSE;
    p->bReAssocResp = FALSE;
    // For a failure the auth and cipher fields keep the zeros from the clearing above.
    if (Status == DOT11_ASSOC_STATUS_SUCCESS) FillAssociationSuccess(p, pPort);

    if (pBlock != nullptr) {
        auto* pBytes = static_cast<PUCHAR>(pBlock);
        // With a record of R bytes, a beacon of 100 and a request frame of 84 (body 60), the PHY
        // list lies at R, the beacon at R+4, the request at R+104 and the response at R+164.
        ULONG offset = kRecord;
        p->uActivePhyListOffset = offset;
        p->uActivePhyListSize = kPhyList;
        Append(pBytes, &offset, &pAd->ActivePhyId, kPhyList);
        p->uBeaconOffset = offset;
        p->uBeaconSize = beacon;
        Append(pBytes, &offset, pAd->AssocBeaconBody, beacon);
        // Without a stored frame both offset and size stay 0. A frame that is only a header gets a
        // real offset with size 0.
        if (HasFrame(pAd->AssocReqFrameLen)) {
            p->uAssocReqOffset = offset;
            p->uAssocReqSize = request;
            Append(pBytes, &offset, pAd->AssocReqFrame + kMacHeaderLength, request);
        }
        if (HasFrame(pAd->AssocRspFrameLen)) {
            p->uAssocRespOffset = offset;
            p->uAssocRespSize = response;
            Append(pBytes, &offset, pAd->AssocRspFrame + kMacHeaderLength, response);
        }
    }
    // Consumes the stored frames, so a later completion without new ones does not report these
    // again. The sizes in use were taken above, and the beacon length is kept.
    pAd->AssocReqFrameLen = 0;
    pAd->AssocRspFrameLen = 0;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION, nullptr, p, length);
    // The fallback belongs to the adapter and must not be freed.
    if (pBlock != nullptr) PlatformFreeMemory(pBlock, size);
    return result;
}

void N6PlatformIndicateRoamingStart(PADAPTER pAd, PPORT pPort, ULONG Reason, ULONG IndicateTag) {
    (void)IndicateTag;
    // Lets one roaming start through until a roaming completion clears the flag; repeated calls in
    // between do nothing.
    if (pPort->MlmeAux.bRoamStartIndicated == 1) return;
    DOT11_ROAMING_START_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    p.uRoamingReason = Reason;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ROAMING_START, nullptr, &p, sizeof(p));
    // Set even when the status path dropped the indication, so that start is not retried later.
    pPort->MlmeAux.bRoamStartIndicated = 1;
}

// Neither tests nor sets the roam-start flag, so each call indicates. A null BSSID or SSID leaves
// its field zero.
void N6PlatformIndicateAdhocRoamingStart(PADAPTER pAd, PPORT pPort, const UCHAR* pBssid, const UCHAR* pSsid,
                                         UCHAR SsidLen, ULONG IndicateTag) {
    (void)IndicateTag;
    DOT11_ROAMING_START_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    if (pBssid != nullptr) PlatformMoveMemory(p.AdhocBSSID, pBssid, MAC_ADDR_LEN);
    CopySsid(&p.AdhocSSID, pSsid, SsidLen);
    p.uRoamingReason = DOT11_ASSOC_STATUS_ROAMING_ADHOC;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ROAMING_START, nullptr, &p, sizeof(p));
}

void N6PlatformIndicateRoamingCompletion(PADAPTER pAd, PPORT pPort, ULONG Status, ULONG IndicateTag) {
    (void)IndicateTag;
    DOT11_ROAMING_COMPLETION_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    p.uStatus = Status;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ROAMING_COMPLETION, nullptr, &p, sizeof(p));
    // Cleared for success and failure alike, which allows the next roaming start.
    pPort->MlmeAux.bRoamStartIndicated = 0;
}

// pAddr is copied without a null check and must point to a full MAC address.
void N6PlatformIndicateDisassociation(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, ULONG Reason, ULONG IndicateTag) {
    (void)IndicateTag;
    DOT11_DISASSOCIATION_PARAMETERS p{};
    FillHeader(&p.Header, sizeof(p));
    PlatformMoveMemory(p.MacAddr, pAddr, MAC_ADDR_LEN);
    p.uReason = Reason;
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_DISASSOCIATION, nullptr, &p, sizeof(p));
}

void N6PlatformIndicateAdhocAssociation(PADAPTER pAd, PPORT pPort, const UCHAR* pPeer, ULONG IndicateTag) {
    (void)IndicateTag;
    // Goes out first and does not depend on the allocation below, so the link state is reported
    // even when the association is not.
    N6PlatformIndicateLinkState(pAd);
    constexpr ULONG kRecord = sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS);
    constexpr ULONG kPhyList = sizeof(ULONG);
    const ULONG beacon = Bounded(pAd->AssocBeaconLen);
    const ULONG size = kRecord + kPhyList + beacon;
    PVOID pBlock = nullptr;
    // Allocating before the start is indicated ensures that no association start goes out without
    // its completion.
    if (PlatformAllocateMemory(pAd, &pBlock, size, kPayloadTag) != NDIS_STATUS_SUCCESS || pBlock == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "Ad hoc association: no memory, not indicated\n");
        return;
    }
    IndicateAssociationStartOf(pAd, pPort, pPeer);

    auto* pBytes = static_cast<PUCHAR>(pBlock);
    auto* p = static_cast<DOT11_ASSOCIATION_COMPLETION_PARAMETERS*>(pBlock);
    PlatformZeroMemory(p, size);
    FillHeader(&p->Header, kRecord);
    PlatformMoveMemory(p->MacAddr, pPeer, MAC_ADDR_LEN);
    p->uStatus = DOT11_ASSOC_STATUS_SUCCESS;
    FillAssociationSuccess(p, pPort);
    ULONG offset = kRecord;
    // Here the beacon precedes the PHY list, the reverse of the infrastructure completion: a
    // 100-byte beacon puts the list 100 bytes behind the record. Readers must go by the offsets,
    // not by a fixed order. The request and response fields stay 0.
    p->uBeaconOffset = offset;
    p->uBeaconSize = beacon;
    Append(pBytes, &offset, pAd->AssocBeaconBody, beacon);
    p->uActivePhyListOffset = offset;
    p->uActivePhyListSize = kPhyList;
    Append(pBytes, &offset, &pAd->ActivePhyId, kPhyList);
    PlatformIndicateDot11Status(pAd, pPort, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION, nullptr, p, size);
    PlatformFreeMemory(pBlock, size);
    // Reached only when the block could be allocated; after a memory failure the adapter keeps its
    // previous association state.
    pAd->AssociationState = DOT11_ASSOC_STATE_AUTH_ASSOC;
}

// The table through which these bodies are reached by pointer; its signatures must match the
// functions. N6PlatformIndicateLinkState has no entry and is called by name from the ad hoc
// association.
const PLATFORM_INDICATE_OPS N6IndicateOps = {
    .pfnConnectionStart = &N6PlatformIndicateConnectionStart,
    .pfnConnectionCompletion = &N6PlatformIndicateConnectionCompletion,
    .pfnAssociationStart = &N6PlatformIndicateAssociationStart,
    .pfnAssociationCompletion = &N6PlatformIndicateAssociationCompletion,
    .pfnRoamingStart = &N6PlatformIndicateRoamingStart,
    .pfnAdhocRoamingStart = &N6PlatformIndicateAdhocRoamingStart,
    .pfnRoamingCompletion = &N6PlatformIndicateRoamingCompletion,
    .pfnDisassociation = &N6PlatformIndicateDisassociation,
    .pfnAdhocAssociation = &N6PlatformIndicateAdhocAssociation,
    .pfnDot11Status = &N6PlatformIndicateDot11Status,
    .pfnStatusEx = &N6PlatformIndicateStatusEx,
    .pfnNewLinkSpeed = &N6PlatformIndicateNewLinkSpeed,
    .pfnLinkQuality = &N6PlatformIndicateLinkQuality,
    .pfnCurrentPhyPowerState = &N6PlatformIndicateCurrentPhyPowerState,
    .pfnScanStatus = &N6PlatformIndicateScanStatus,
    .pfnTkipMicFailure = &N6PlatformIndicateTkipMicFailure,
};
