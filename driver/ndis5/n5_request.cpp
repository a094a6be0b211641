// ostrel's OID request entry: NDIS 5.1's query and set handlers wrap a request in one record, offer it to
// the general and legacy rows and then to this build's vendor rows; a request that pends is the adapter's
// one pending request until the command thread's work completes it (N5CompletePendingOID) with
// NdisMQueryInformationComplete or NdisMSetInformationComplete.
//
// The record is a pool copy ("99KX") that takes the pending slot before the dispatch: the work the
// dispatch queues may finish before the dispatch returns, and then finds it there (the entry answers that
// status itself instead of pending). A request that arrives while another is still pending is not
// dispatched (it could not be completed later); a request still pending at halt is completed as aborted.
// NDIS's threads call the handlers at PASSIVE_LEVEL; the completion runs on the command thread and takes
// only the pending-request lock, never holding it across the call to NDIS.
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendor_request.h"
#include "driver/vendoroid/vendoroid.h"

namespace {

constexpr ULONG kTagPendingOid = KxTag("99KX");
constexpr NDIS_OID kZevOidN5QueryHardwareRegister = 0x0D710105;
constexpr NDIS_OID kOid80211AddKey = 0x0D01011D;
constexpr NDIS_OID kOid80211AddWep = 0x0D010113;

// This build's vendor rows, through the request view: the counts land in the core record (which
// WriteCounts hands back to NDIS), and a pended request's copy is the core record.
NDIS_STATUS DispatchVendor(PADAPTER pAd, PNDIS_OID_REQUEST pRequest, NDIS_OID Oid) {
    const bool query = pRequest->RequestType == NdisRequestQueryInformation;
    auto& q = pRequest->DATA.QUERY_INFORMATION;
    auto& st = pRequest->DATA.SET_INFORMATION;
    VENDOR_OID_REQUEST view{};
    view.PortNumber = pRequest->PortNumber;
    view.Oid = Oid;
    view.bQueryRequest = query ? TRUE : FALSE;
    view.InformationBuffer = query ? q.InformationBuffer : st.InformationBuffer;
    view.InformationBufferLength = query ? q.InformationBufferLength : st.InformationBufferLength;
    ULONG unused = 0;
    view.pBytesWritten = query ? &q.BytesWritten : &unused;
    view.pBytesRead = query ? &unused : &st.BytesRead;
    view.pBytesNeeded = query ? &q.BytesNeeded : &st.BytesNeeded;
    view.pOsRequest = pRequest;
    view.OsRequestSize = sizeof(*pRequest);
    view.pNdisRequest = pRequest;
    return ProcessZEVOIDRequestN5(pAd, &view);
}

// The counts a handler wrote in the core record, back into NDIS's.
void WriteCounts(const N5_OID_REQUEST* pReq) {
    const auto& d = pReq->Core.DATA.QUERY_INFORMATION;
    if (pReq->RequestType == N5_REQUEST_QUERY) {
        if (pReq->BytesWritten != nullptr) *pReq->BytesWritten = d.BytesWritten;
    } else if (pReq->BytesRead != nullptr) {
        *pReq->BytesRead = pReq->Core.DATA.SET_INFORMATION.BytesRead;
    }
    if (pReq->BytesNeeded != nullptr)
        *pReq->BytesNeeded =
            pReq->RequestType == N5_REQUEST_QUERY ? d.BytesNeeded : pReq->Core.DATA.SET_INFORMATION.BytesNeeded;
}

// Which pending requests a completion kind of the command thread may complete.
bool KindMatches(ULONG Kind, NDIS_OID Oid) {
    switch (Kind) {
        case N6_COMPLETE_OID_HW_REGISTER:
            return Oid == kZevOidN5QueryHardwareRegister;
        case N6_COMPLETE_OID_KEY:
            return Oid == kOid80211AddKey || Oid == kOid80211AddWep;
        default:
            return false;
    }
}

void CompleteToNdis(PADAPTER pAd, N5_OID_REQUEST* pReq, NDIS_STATUS Status) {
    WriteCounts(pReq);
    if (pReq->RequestType == N5_REQUEST_QUERY) {
        NdisMQueryInformationComplete(pAd->AdapterHandle, Status);
    } else {
        NdisMSetInformationComplete(pAd->AdapterHandle, Status);
    }
    PlatformFreeMemory(pReq, sizeof(N5_OID_REQUEST));
}

NDIS_STATUS ProcessRequest(PADAPTER pAd, USHORT Type, NDIS_OID Oid, PVOID InformationBuffer,
                           ULONG InformationBufferLength, PULONG BytesDone, PULONG BytesNeeded, const char* Name) {
    NIC_CFG* pNic = pAd->pNicCfg;
    NdisAcquireSpinLock(&pNic->PendingOidLock);
    const bool busy = pNic->PendingOidRequest != nullptr;
    NdisReleaseSpinLock(&pNic->PendingOidLock);
    if (busy) {
        const auto* pOld = static_cast<const N5_OID_REQUEST*>(pNic->PendingOidRequest);
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "[%s]Previous OID already pending(%x)!!\n", Name,
                 pOld != nullptr ? pOld->Oid : 0u);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, sizeof(N5_OID_REQUEST), kTagPendingOid) != NDIS_STATUS_SUCCESS ||
        p == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "[N5OIDSet]Malloc temp OID failed(%x) !!\n",
                 static_cast<unsigned>(NDIS_STATUS_RESOURCES));
        return NDIS_STATUS_RESOURCES;
    }
    auto* pReq = static_cast<N5_OID_REQUEST*>(p);
    PlatformZeroMemory(pReq, sizeof(*pReq));
    pReq->MiniportAdapterContext = pAd;
    pReq->Oid = Oid;
    pReq->RequestType = Type;
    pReq->PortNumber = 0;
    pReq->InformationBuffer = InformationBuffer;
    pReq->InformationBufferLength = InformationBufferLength;
    pReq->BytesWritten = BytesDone;
    pReq->BytesRead = BytesDone;
    pReq->BytesNeeded = BytesNeeded;
    NDIS_OID_REQUEST& core = pReq->Core;
    core.RequestType = Type == N5_REQUEST_QUERY ? NdisRequestQueryInformation : NdisRequestSetInformation;
    core.PortNumber = 0;
    if (Type == N5_REQUEST_QUERY) {
        core.DATA.QUERY_INFORMATION.Oid = Oid;
        core.DATA.QUERY_INFORMATION.InformationBuffer = InformationBuffer;
        core.DATA.QUERY_INFORMATION.InformationBufferLength = InformationBufferLength;
    } else {
        core.DATA.SET_INFORMATION.Oid = Oid;
        core.DATA.SET_INFORMATION.InformationBuffer = InformationBuffer;
        core.DATA.SET_INFORMATION.InformationBufferLength = InformationBufferLength;
        core.DATA.SET_INFORMATION.BytesRead = BytesDone != nullptr ? *BytesDone : 0;
        core.DATA.SET_INFORMATION.BytesNeeded = BytesNeeded != nullptr ? *BytesNeeded : 0;
    }

    NdisAcquireSpinLock(&pNic->PendingOidLock);
    pNic->PendingOidRequest = pReq;
    pNic->PendingOidInDispatch = TRUE;
    pNic->PendingOidDoneEarly = FALSE;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pNic->PendingOidStartTime = static_cast<ULONGLONG>(now.QuadPart);
    NdisReleaseSpinLock(&pNic->PendingOidLock);

    NDIS_STATUS status = ProcessNdis5OIDRequest(pAd, &core);
    if (status == NDIS_STATUS_NOT_RECOGNIZED) status = DispatchVendor(pAd, &core, Oid);

    NdisAcquireSpinLock(&pNic->PendingOidLock);
    pNic->PendingOidInDispatch = FALSE;
    const bool early = pNic->PendingOidDoneEarly != FALSE;
    if (status != NDIS_STATUS_PENDING || early) {
        // Answered now: a handler that did not pend, or work that finished before the dispatch returned.
        if (early) status = pNic->PendingOidEarlyStatus;
        if (pNic->PendingOidRequest == pReq) pNic->PendingOidRequest = nullptr;
        pNic->PendingOidDoneEarly = FALSE;
        NdisReleaseSpinLock(&pNic->PendingOidLock);
        WriteCounts(pReq);
        PlatformFreeMemory(pReq, sizeof(N5_OID_REQUEST));
        return status;
    }
    NdisReleaseSpinLock(&pNic->PendingOidLock);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[%s]Pending this OID...(%x)\n", Name, Oid);
    return NDIS_STATUS_PENDING;
}

}  // namespace

NDIS_STATUS N5ProcessOIDQuery(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                              ULONG InformationBufferLength, PULONG BytesWritten, PULONG BytesNeeded) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_OID, "===>%s(), OID 0x%x\n", __func__, Oid);
    if (BytesWritten != nullptr) *BytesWritten = 0;
    if (BytesNeeded != nullptr) *BytesNeeded = 0;
    const NDIS_STATUS status = ProcessRequest(pAd, N5_REQUEST_QUERY, Oid, InformationBuffer, InformationBufferLength,
                                              BytesWritten, BytesNeeded, "N5OIDQuery");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_OID, "<===%s(), status = 0x%x\n", __func__, static_cast<unsigned>(status));
    return status;
}

NDIS_STATUS N5ProcessOIDSet(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                            ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_OID, "===>%s()  OID 0x%x\n", __func__, Oid);
    const NDIS_STATUS status = ProcessRequest(pAd, N5_REQUEST_SET, Oid, InformationBuffer, InformationBufferLength,
                                              BytesRead, BytesNeeded, "N5OIDSet");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_OID, "<===%s(), status = 0x%x\n", __func__, static_cast<unsigned>(status));
    return status;
}

BOOLEAN N5CompletePendingOID(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr) return FALSE;
    NIC_CFG* pNic = pAd->pNicCfg;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_OID, "===>%s enter\n", __func__);
    NdisAcquireSpinLock(&pNic->PendingOidLock);
    auto* pReq = static_cast<N5_OID_REQUEST*>(pNic->PendingOidRequest);
    if (pReq == nullptr || !(Kind == N5_COMPLETE_OID_ANY || KindMatches(Kind, pReq->Oid))) {
        NdisReleaseSpinLock(&pNic->PendingOidLock);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_OID, "[N5CompletePendingOID]PendingOID = NULL!!\n");
        return FALSE;
    }
    pNic->PendingOidRequest = nullptr;
    if (pNic->PendingOidInDispatch) {
        // Its dispatch has not returned yet: the entry answers with this status.
        pNic->PendingOidDoneEarly = TRUE;
        pNic->PendingOidEarlyStatus = Status;
        NdisReleaseSpinLock(&pNic->PendingOidLock);
        return TRUE;
    }
    NdisReleaseSpinLock(&pNic->PendingOidLock);
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_INIT, "N5CompletePendingOID(), Pending this OID = %d, in %d  ms\n", pReq->Oid,
             static_cast<int>((static_cast<ULONGLONG>(now.QuadPart) - pNic->PendingOidStartTime) / 10000));
    CompleteToNdis(pAd, pReq, Status);
    return TRUE;
}
