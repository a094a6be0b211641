// The requests that take a station port back to its start: OID_DOT11_RESET_REQUEST (a method request whose
// answer is a reset-confirm status record written over the request) and OID_DOT11_DISCONNECT_REQUEST, with
// the disconnect worker shared with the legacy disassociate request, the vendor requests and the command
// dispatcher; and the DOT11_STATISTICS fill of the statistics query.
#include "driver/chip/led_ctrl.h"
#include "driver/chip/radio_power.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid_table.h"
#include "driver/softap/ap.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sta_services.h"
#include "driver/wps/wps.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kResetRequestLen = sizeof(DOT11_RESET_REQUEST);
constexpr ULONG kStatusIndicationLen = sizeof(DOT11_STATUS_INDICATION);
constexpr ULONG kResetTypePhy = 1;
constexpr ULONG kResetTypePhyAndMac = 3;
constexpr ULONG kStatusResetConfirm = 4;  // DOT11_STATUS_RESET_CONFIRM
// The major version sits in the high word and the minor in the low one: 0x0006 and 0x0028, which
// is 40 in decimal, make 6.40.
constexpr ULONG kNdisVersion640 = 0x60028;
constexpr ULONG kP2pGoAssocAuth = 27;
constexpr ULONG kP2pClientAssocAuth = 28;
constexpr ULONG kP2pClientOp = 29;
constexpr ULONG kP2pDoWpsEnrollee = 24;
constexpr USHORT kReasonDeauthLeaving = 3;
// An infrastructure link is ended with a disassociation carrying this code, while ad hoc peers get
// a deauthentication carrying the code above.
constexpr USHORT kReasonDisassocLeaving = 8;
constexpr ULONG kAssocStatusRadioOff = 3;      // DOT11_ASSOC_STATUS_RADIO_OFF
constexpr ULONG kAssocStatusDisassocByOs = 7;  // DOT11_ASSOC_STATUS_DISASSOCIATED_BY_OS
// 400,000 microseconds, or 0.4 seconds, spent waiting in place without giving up the processor.
constexpr ULONG kRadioOffStallUs = 400000;
constexpr ULONG kElemTag = KxTag("13KX");
constexpr UCHAR kLedWpsOff = 12;
constexpr ULONG kWscStatusConfigured = 15;
constexpr ULONG kTagDisconnectInfra = 150;
constexpr ULONG kTagDisconnectAdhoc = 151;
constexpr ULONG kStatisticsLen = sizeof(DOT11_STATISTICS);  // with its one PHY block
constexpr ULONG kPhyBlockLen = sizeof(DOT11_PHY_FRAME_STATISTICS);
constexpr ULONG kUcastOffset = offsetof(DOT11_STATISTICS, MacUcastCounters);
constexpr ULONG kMcastOffset = offsetof(DOT11_STATISTICS, MacMcastCounters);
constexpr ULONG kPhyOffset = offsetof(DOT11_STATISTICS, PhyCounters);
constexpr ULONG kWepExcludedOffset = offsetof(DOT11_MAC_FRAME_STATISTICS, ullWEPExcludedCount);
const UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A number outside the table and an empty slot both come back as null, so callers need only one
// test.
PPORT RequestPort(PADAPTER pAd, const NDIS_OID_REQUEST* pRequest) {
    return pRequest->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pRequest->PortNumber] : nullptr;
}

bool StationPortType(const PPORT pPort) {
    // Besides the plain station type, every type numbered above the access-point type counts as a
    // station. A new port type given a higher number would therefore be sent down the station
    // paths without any change here.
    return pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType > PORT_TYPE_EXT_AP;
}

// The wildcard is a single broadcast entry. Later entries are not erased, only hidden by the count
// of 1, so count and first entry have to be set together; the desired-BSSID query then reports one
// address of all 0xFF bytes.
void AcceptAnyBssid(PPORT pPort) {
    PlatformFillMemory(pPort->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN, 0xFF);
    pPort->PortCfg.DesiredBSSIDCount = 1;
    pPort->AcceptAnyBSSID = TRUE;
}

// Takes the addresses of the pointer and its length so that both are cleared with the free. The
// length must still be the allocated one when this runs. A second call finds null and frees
// nothing.
void FreeStored(PADAPTER pAd, PVOID* ppBuffer, ULONG* pLength) {
    if (*ppBuffer != nullptr) PlatformFreeMemory(*ppBuffer, *pLength);
    *ppBuffer = nullptr;
    *pLength = 0;
    (void)pAd;
}

// The disassociation frame, the link taken down and the operating system told.

// The operating system ends a connect that has not linked yet (its delay still running, its scan or its join
// under way): the delayed start is cancelled, the connection machines go back to idle (dropping the port's
// queued connection messages), and whatever the stack was told began is completed, so that nothing joins
// after the disconnect was answered.
void StopConnectAttempt(PADAPTER pAd, PPORT pPort) {
    BOOLEAN cancelled = FALSE;
    // The timer goes first, since it could otherwise expire after the machines were idled and
    // start the connect again. Whether it was really cancelled is not looked at, because the
    // remaining steps are needed either way.
    PlatformCancelTimer(&pPort->Mlme.MlmeAssocConnectionReqDelayTimer, &cancelled);
    MlmeRestartStateMachine(pAd, pPort);
    pPort->bConnectAfterScan = FALSE;
    pAd->bConnectRequestPending = 0;
    pAd->bConnectWaitCompletion = 0;
    PlatformIndicateResetAllStatus(pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: the connect under way ended\n", __func__);
}

void DisconnectInfra(PADAPTER pAd, PPORT pPort, BOOLEAN bRadioOff, ULONG reason) {
    pAd->bKeepDepartingNetwork = 1;
    if (pAd->StaCfg.Psm != 0) MlmeRestartStateMachine(pAd, pPort);
    // A client in its operating state is put back to the enrollee step, so the state no longer
    // claims a link that is about to go down. Other client states are kept.
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT && pPort->P2PCfg.P2PConnectState == kP2pClientOp)
        pPort->P2PCfg.P2PConnectState = kP2pDoWpsEnrollee;
    PVOID p = nullptr;
    // The request is built by hand and run directly through its handler instead of being queued,
    // so it is handled before the link is taken down. If the allocation fails only the frame is
    // lost: the link still goes down and the system is still told.
    if (PlatformAllocateMemory(pAd, &p, sizeof(MLME_QUEUE_ELEM), kElemTag) == NDIS_STATUS_SUCCESS) {
        auto* pElem = static_cast<MLME_QUEUE_ELEM*>(p);
        PlatformZeroMemory(pElem, sizeof(*pElem));
        pElem->Machine = ASSOC_STATE_MACHINE;
        pElem->MsgType = KX2_MLME_DISASSOC_REQ;
        pElem->MsgLen = sizeof(MLME_DISASSOC_REQ_STRUCT);
        pElem->PortNumber = pPort->PortNumber;
        PlatformMoveMemory(pElem->Msg, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
        // The message is the six address bytes followed by the reason, low byte first, so reason 8
        // is stored as 08 00.
        pElem->Msg[6] = static_cast<UCHAR>(kReasonDisassocLeaving & 0xFF);
        pElem->Msg[7] = static_cast<UCHAR>(kReasonDisassocLeaving >> 8);
        MlmeDisassocReqAction(pAd, pElem);
        PlatformFreeMemory(pElem, sizeof(*pElem));
        // The wait applies only when the radio is about to go off and the frame was handed on, and
        // it has to come before the link is taken down.
        if (bRadioOff) PlatformStallExecution(kRadioOffStallUs);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s:Allocate memory failed for KX2_MLME_DISASSOC_REQ\n", __func__);
    }
    UCHAR bssid[MAC_ADDR_LEN];
    PlatformMoveMemory(bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);  // link down clears it
    MlmeCntLinkDown(pPort, FALSE);
    PlatformIndicateDisassociation(pAd, pPort, bssid, reason, kTagDisconnectInfra);
}

// Every peer of the IBSS hears a deauthentication, the link goes down, and the HT settings the
// IBSS changed are applied again.
void DisconnectAdhoc(PADAPTER pAd, PPORT pPort, ULONG reason) {
    // The lock is held across the whole walk so the peer list cannot change under it. NDIS spin
    // locks are not recursive, so nothing called from the loop may take this lock again, and the
    // loop runs at DISPATCH_LEVEL.
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    // The guard ends the walk after as many records as there can be peers, even if the links were
    // to form a ring.
    ULONG guard = 0;
    for (ADHOC_PEER_RECORD* r = pAd->pAdhocPeerInUse; r != nullptr && guard < NUM_OF_ADHOC_PEERS;
         r = r->pNext, ++guard) {
        MLME_DISASSOC_REQ_STRUCT req{};
        PlatformMoveMemory(req.Addr, r->Addr, MAC_ADDR_LEN);
        req.Reason = kReasonDeauthLeaving;
        MlmeAuthDeauthReqAction(pAd, pPort->PortNumber, &req);
    }
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
    MlmeCntLinkDown(pPort, FALSE);
    // An IBSS has no single access point to name, so the broadcast address stands for all peers.
    PlatformIndicateDisassociation(pAd, pPort, kBroadcast, reason, kTagDisconnectAdhoc);
    // The supported-pair queries choose their table by this adapter-wide type, so from here on
    // they answer with the infrastructure rows again.
    pAd->StaCfg.BssType = BSS_TYPE_INFRASTRUCTURE;
    const UCHAR mode = pPort->CommonCfg.PhyMode;
    // Only modes above 802.11g and below 13 have the settings applied again; for the others the
    // function ends with the type change.
    if (mode > PHY_11G && mode < 13) {
        // The setting is one packed word. For 0x44870 the shifts give MCS 7, BW 1, SHORTGI 1, STBC
        // 0, ExtOffset 1 and HtMode 0.
        const ULONG ts = pPort->CommonCfg.RegTransmitSetting;
        HT_PHYMODE_RECORD rec{};
        rec.PhyMode = mode;
        rec.TransmitNo = static_cast<UCHAR>(pAd->HwCfg.AntCfgNic.field.TxPath);
        rec.ExtOffset = static_cast<UCHAR>((ts >> 18) & 0x7);
        rec.HtMode = static_cast<UCHAR>((ts >> 21) & 0x7);
        rec.MCS = static_cast<UCHAR>((ts >> 4) & 0x7F);
        rec.BW = static_cast<UCHAR>((ts >> 11) & 0x7);
        rec.STBC = static_cast<UCHAR>((ts >> 15) & 0x1);
        rec.SHORTGI = static_cast<UCHAR>((ts >> 14) & 0x1);
        // The centre is put back on the port's own channel before the settings are applied, so
        // they do not start from a centre left over from the IBSS.
        pPort->CentralChannel = pPort->Channel;
        MlmeInfoSetHtVht(pAd, pPort, &rec);
    }
}

// Station-side reset: the checks, then the port's settings back to their defaults and
// the per-port reset, with the confirmation written over the request.
NDIS_STATUS ResetStationPort(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG InputLength, ULONG OutputLength,
                             PULONG pBytesRead, PULONG pBytesNeeded) {
    // In this state the reset is answered as done without being carried out: no byte is counted as
    // read and no confirmation is written, so the buffer keeps the request.
    if (pPort->P2PCfg.P2PConnectState == kP2pGoAssocAuth) return NDIS_STATUS_SUCCESS;
    // The output length is tested before the input length, so when both are short the caller is
    // first told the size of the confirmation.
    if (OutputLength < kStatusIndicationLen) {
        *pBytesNeeded = kStatusIndicationLen;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (InputLength < kResetRequestLen || pBuffer == nullptr) {
        *pBytesNeeded = kResetRequestLen;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // The fields are worked on in a local copy because the same buffer later receives the
    // confirmation.
    DOT11_RESET_REQUEST request{};
    PlatformMoveMemory(&request, pBuffer, sizeof(request));
    const ULONG resetType = request.dot11ResetType;
    // Types 1 to 3 are accepted, so 0 and 4 are refused. A group owner port takes only 3, the
    // reset of PHY and MAC together. Both refusals come before any setting has been changed.
    if (resetType < kResetTypePhy || resetType > kResetTypePhyAndMac) return NDIS_STATUS_INVALID_DATA;
    if (pPort->PortType == PORT_TYPE_P2P_GO && resetType != kResetTypePhyAndMac) return NDIS_STATUS_INVALID_DATA;
    const UCHAR bSetDefaultMib = request.bSetDefaultMIB;
    if (pAd->pNicCfg != nullptr) pAd->pNicCfg->bBssListRefresh = 1;
    *pBytesRead = kResetRequestLen;
    // Confined to port 0 as a plain station, because the call works on the adapter and not on the
    // port being reset.
    if (pPort->PortNumber == 0 && pPort->PortType == PORT_TYPE_EXT_STA) NdisCommonSetWhqlCfg(pAd, bSetDefaultMib);
    PlatformZeroMemory(&pPort->PortCfg.DesiredSSID, sizeof(pPort->PortCfg.DesiredSSID));
    AcceptAnyBssid(pPort);
    // Without the NIC configuration the version counts as 0, which fails the comparison below and
    // leaves the reconnect name alone.
    const ULONG ndisVersion = pAd->pNicCfg != nullptr ? pAd->pNicCfg->NdisVersion : 0;
    if (pAd->OnTestingWHQL && ndisVersion >= kNdisVersion640) {
        PlatformZeroMemory(pPort->MlmeAux.AutoReconnectSsid, sizeof(pPort->MlmeAux.AutoReconnectSsid));
        // The length is set to the maximum, not to zero, so what remains is a full-length name of
        // zero bytes. DisconnectRequest leaves the same pattern.
        pPort->MlmeAux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
    }
    OidResetFreePortElements(pAd, pPort);
    ZPMPSetDefaultAuthAlgo(pAd, pPort);
    PlatformIndicateResetAllStatus(pAd, pPort);
    // At DISPATCH_LEVEL or above the port reset is handed to the command queue, so the
    // confirmation below may be written before that work has run. At a lower level it is complete
    // by then.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        const ULONG portNumber = pPort->PortNumber;
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_STA_RESET_REQUEST, &portNumber, sizeof(portNumber));
    } else {
        NdisCommonInfoResetHandler(pPort);
    }
    // The confirmation is written over the request; BytesWritten stays 0.
    DOT11_STATUS_INDICATION confirm;
    confirm.uStatusType = kStatusResetConfirm;
    confirm.ndisStatus = NDIS_STATUS_SUCCESS;
    // The earlier check of the output length guarantees that the confirmation fits, even where it
    // is longer than the request it replaces.
    PlatformMoveMemory(pBuffer, &confirm, sizeof(confirm));
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS ZPMPInfoResetRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG InputLength, ULONG OutputLength,
                                 PULONG pBytesRead, PULONG pBytesWritten, PULONG pBytesNeeded) {
    if (pAd == nullptr || pPort == nullptr || pBytesRead == nullptr || pBytesWritten == nullptr ||
        pBytesNeeded == nullptr)
        return NDIS_STATUS_FAILURE;
    // The certification tests reset with group frames held off; they pass again however the request ends,
    // a refused one included, so that a malformed reset cannot leave the station deaf to them.
    const BOOLEAN bHoldGroupFrames = pAd->OnTestingWHQL != 0;
    if (bHoldGroupFrames) DropBroadMultiCast(pAd);
    const NDIS_STATUS status =
        ResetStationPort(pAd, pPort, pBuffer, InputLength, OutputLength, pBytesRead, pBytesNeeded);
    if (bHoldGroupFrames) DoNotDropBroadMultiCast(pAd);
    return status;
}

// Each block is freed with its own length, so pointer and length must be passed as a matching
// pair. Afterwards the IBSS parameter query reports no elements and the privacy exemption query an
// empty list.
void OidResetFreePortElements(PADAPTER pAd, PPORT pPort) {
    FreeStored(pAd, &pPort->VariableIE, &pPort->VariableIELength);
    FreeStored(pAd, &pPort->pApProbeRspIE, &pPort->ApProbeRspIELen);
    FreeStored(pAd, &pPort->pScanRequestIE, &pPort->ScanRequestIELen);
    FreeStored(pAd, &pPort->pAssocRequestIE, &pPort->AssocRequestIELen);
    FreeStored(pAd, &pPort->pExtraIE1, &pPort->ExtraIE1Len);
    FreeStored(pAd, &pPort->pExtraIE2, &pPort->ExtraIE2Len);
    FreeStored(pAd, &pPort->pPrivacyExemptionList, &pPort->PrivacyExemptionListLen);
    // The entries the transmit and receive paths read lay inside the freed block.
    pPort->PrivacyExemptionEntries = nullptr;
    pPort->PrivacyExemptionCount = 0;
}

NDIS_STATUS N6SetOidDot11ResetRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& m = pNdisRequest->DATA.METHOD_INFORMATION;
    // Cleared before the port is looked up, so a request for a port that does not exist returns no
    // stale byte counts.
    m.BytesWritten = 0;
    m.BytesRead = 0;
    PPORT pPort = RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    // The handlers report through locals that start at zero, so a path that sets none of them,
    // such as the station reset's early success, still gives defined counts.
    ULONG bytesRead = 0;
    ULONG bytesWritten = 0;
    ULONG bytesNeeded = 0;
    NDIS_STATUS status;
    if (StationPortType(pPort))
        status = ZPMPInfoResetRequest(pAd, pPort, m.InformationBuffer, m.InputBufferLength, m.OutputBufferLength,
                                      &bytesRead, &bytesWritten, &bytesNeeded);
    else
        status = ApInfoResetRequest(pAd, pPort, m.InformationBuffer, m.InputBufferLength, m.OutputBufferLength,
                                    &bytesRead, &bytesWritten, &bytesNeeded, pPort->PortNumber);
    m.BytesRead = bytesRead;
    m.BytesWritten = bytesWritten;
    m.BytesNeeded = bytesNeeded;
    return status;
}

// Flag is nonzero when the radio is going off; it selects the reason told to the system and the
// wait after the disassociation. The two count pointers may be null, which lets callers without a
// request use this, and neither count ever leaves here other than zero.
NDIS_STATUS DisconnectRequest(PADAPTER pAd, PPORT pPort, PULONG pBytesRead, PULONG pBytesNeeded, UCHAR Flag) {
    if (pBytesRead != nullptr) *pBytesRead = 0;
    if (pBytesNeeded != nullptr) *pBytesNeeded = 0;
    if (pAd == nullptr || pPort == nullptr) return NDIS_STATUS_FAILURE;
    const BOOLEAN bRadioOff = Flag != 0;
    // Reconnection is forgotten and a running WPS session stopped before the state check further
    // down. A call refused there has already had these effects, so a refusal does not mean that
    // nothing changed.
    PlatformZeroMemory(pPort->MlmeAux.AutoReconnectSsid, sizeof(pPort->MlmeAux.AutoReconnectSsid));
    pPort->MlmeAux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
    pPort->MlmeAux.bAutoReconnectInProgress = FALSE;
    if (pPort->WscControl.WscState != 0) WscStop(pAd, pPort);
    // The list is opened on port 0 whichever port is being disconnected. Until then the chosen
    // BSSIDs would keep limiting what that port may join.
    if (pAd->bSetDesiredBSSIDListFromQuorinUI == 1 && pAd->PortList[0] != nullptr) AcceptAnyBssid(pAd->PortList[0]);
    WSC_CTRL& wsc = pPort->WscControl;
    // With the WPS light idle, the off event is sent only if none of the three requests is
    // waiting, but the pending mark is cleared in either case. A running light is stopped only in
    // LED mode 9 with a pending mark and a configured status; the mask ignores the top bit, so
    // 0x89 matches as 0x09 does.
    if (!wsc.WscLedRunning) {
        if (!wsc.WscLedRequest[0] && !wsc.WscLedRequest[1] && !wsc.WscLedRequest[2]) LedCtrlSetEvent(pAd, kLedWpsOff);
        wsc.WscLedPending = 0;
    } else if ((pAd->LedMode & 0x7F) == 9 && wsc.WscLedPending && wsc.WscStatus == kWscStatusConfigured) {
        wsc.WscLedPending = 0;
        wsc.WscLedRunning = 0;
    }
    // A link the driver made again by itself (its reconnection after a power change, which the stack
    // was told of as a roam) is a connection the stack may end too, though no connect request made it.
    const bool linked = (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0;
    // Refused only when the port is neither in its operating state nor linked. A port in the
    // operating state passes without a link, which is how a connect still under way reaches
    // StopConnectAttempt.
    if (pPort->State != OP_STATE && !linked) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: failed on Invalid state.\n", __func__);
        return STATUS_INVALID_DEVICE_STATE;
    }
    pPort->State = INIT_STATE;
    pAd->AssociationState = 1;
    const ULONG reason = bRadioOff ? kAssocStatusRadioOff : kAssocStatusDisassocByOs;
    // An established link takes precedence over an attempt, and infrastructure over ad hoc. If
    // none of the three applies, nothing is sent or indicated and only the states are reset.
    if (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON)
        DisconnectInfra(pAd, pPort, bRadioOff, reason);
    else if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON)
        DisconnectAdhoc(pAd, pPort, reason);
    else if (pPort->PortConnectState == PORT_CONNECT_STATE_CONNECTING)
        StopConnectAttempt(pAd, pPort);
    // Set last, because the choice above still has to see the connecting state.
    pPort->PortConnectState = PORT_CONNECT_STATE_IDLE;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N6SetOidDot11DisconnectRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    auto& set = pNdisRequest->DATA.SET_INFORMATION;
    PPORT pPort = RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    // On an access-point port the request is unknown rather than failed, whereas the reset request
    // is passed on to that side.
    if (!StationPortType(pPort)) return NDIS_STATUS_INVALID_OID;
    // In these two cases the system is told the disconnect succeeded although the link is left as
    // it is.
    if (pPort->P2PCfg.P2PConnectState == kP2pClientAssocAuth || pPort->PortSubtype == PORTSUBTYPE_P2PGO)
        return NDIS_STATUS_SUCCESS;
    ULONG bytesRead = 0;
    ULONG bytesNeeded = 0;
    const NDIS_STATUS status = DisconnectRequest(pAd, pPort, &bytesRead, &bytesNeeded, FALSE);
    // The worker knows nothing of the request's buffer and reports zero, so on success the whole
    // buffer is counted as read here.
    set.BytesRead = status == NDIS_STATUS_SUCCESS ? set.InformationBufferLength : bytesRead;
    set.BytesNeeded = bytesNeeded;
    return status;
}

NDIS_STATUS MpCopyDot11StatisticsCounters(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG BufferLength,
                                          PULONG pBytesWritten, PULONG pBytesNeeded) {
    if (pAd == nullptr || pPort == nullptr || pBytesWritten == nullptr || pBytesNeeded == nullptr)
        return NDIS_STATUS_FAILURE;
    ULONG phyCount = pAd->pSupportedPhyTypes != nullptr ? pAd->pSupportedPhyTypes->uNumOfEntries : 0;
    // The number of supported PHY types comes from another table, so it is bounded by the size of
    // the port's counter array before it drives the size and the copy loop.
    if (phyCount > MAX_NUM_PHY_TYPES) phyCount = MAX_NUM_PHY_TYPES;
    const ULONG needed = kStatisticsLen + kPhyBlockLen * phyCount;
    // A null or short buffer gets the full length back, so the caller can repeat the query with
    // the right size; nothing has been copied by then.
    if (pBuffer == nullptr || BufferLength < needed) {
        *pBytesNeeded = needed;
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    auto* p = static_cast<UCHAR*>(pBuffer);
    PlatformMoveMemory(p + offsetof(DOT11_STATISTICS, ullTKIPCounterMeasuresInvoked),
                       &pPort->ullTKIPCounterMeasuresInvoked, sizeof(ULONGLONG));
    PlatformMoveMemory(p + kUcastOffset, &pPort->MacUcastCounters, sizeof(DOT11_MAC_FRAME_STATISTICS));
    PlatformMoveMemory(p + kMcastOffset, &pPort->MacMcastCounters, sizeof(DOT11_MAC_FRAME_STATISTICS));
    // Block i lands at kPhyOffset + i * kPhyBlockLen, so the blocks lie back to back in the order
    // of the port's own array.
    for (ULONG i = 0; i < phyCount; ++i)
        PlatformMoveMemory(p + kPhyOffset + i * kPhyBlockLen, &pPort->PhyCounters[i], kPhyBlockLen);
    if (pAd->pNicCfg != nullptr) pAd->pNicCfg->bBssListRefresh = 1;
    *pBytesWritten = needed;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MpFillDot11Statistics(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG BufferLength, PULONG pBytesWritten,
                                  PULONG pBytesNeeded) {
    if (pBytesWritten == nullptr || pBytesNeeded == nullptr) return NDIS_STATUS_FAILURE;
    *pBytesWritten = 0;
    *pBytesNeeded = 0;
    // This first check covers only the fixed record. A buffer of exactly that length passes it,
    // and with one or more PHY types is then turned away by the copy function, which replaces the
    // needed length with the full one.
    if (pBuffer == nullptr || BufferLength < kStatisticsLen) {
        *pBytesNeeded = kStatisticsLen;
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    auto* p = static_cast<UCHAR*>(pBuffer);
    // The whole buffer is cleared, not just the record, so fields that are not filled in and the
    // space behind the last block read as zero. It must come before the header and the counters
    // are written.
    PlatformZeroMemory(p, BufferLength);
    p[0] = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
    p[1] = 1;
    // The header Size is stored low byte first; a length of 0x150 would become 50 01. It gives the
    // fixed record with one PHY block, while the bytes written tell the full length.
    p[2] = static_cast<UCHAR>(kStatisticsLen & 0xFF);
    p[3] = static_cast<UCHAR>(kStatisticsLen >> 8);
    const NDIS_STATUS status =
        MpCopyDot11StatisticsCounters(pAd, pPort, pBuffer, BufferLength, pBytesWritten, pBytesNeeded);
    if (status == NDIS_STATUS_SUCCESS) {
        // The WEP-excluded counts of the two MAC blocks come from the port's excluded-frame counters.
        PlatformMoveMemory(p + kUcastOffset + kWepExcludedOffset, &pPort->MacUcastCounters.ullWEPExcludedCount,
                           sizeof(ULONGLONG));
        PlatformMoveMemory(p + kMcastOffset + kWepExcludedOffset, &pPort->MacMcastCounters.ullWEPExcludedCount,
                           sizeof(ULONGLONG));
    }
    return status;
}
