// pennoc's send handler: every NET_BUFFER of the lists NDIS hands down gets a transmit unit from the idle
// queue, is described in it without copying its payload, and goes to the station send. A list that cannot
// be taken whole completes at once with the reason; a list cut short after some of its buffers were
// queued lowers its countdown by the buffers that never will be, and completes when its last queued
// buffer is done.
#include "driver/datapath/n6_xmit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kNoWakeFlags = fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                               fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS;
// Access category (queue) of an 802.1D user priority: 0 BE, 1-2 BK, 3 BE, 4-5 VI, 6-7 VO.
constexpr UCHAR kQueueOfPriority[8] = {1, 0, 0, 1, 2, 2, 3, 3};
constexpr ULONG kWmmInfoShift = 16;
constexpr ULONG kWmmInfoMask = 0xF;
constexpr UCHAR kMaxPriority = 7;

ULONG CountNetBuffers(PNET_BUFFER_LIST pNbl) {
    ULONG n = 0;
    for (PNET_BUFFER pNb = NET_BUFFER_LIST_FIRST_NB(pNbl); pNb != nullptr; pNb = NET_BUFFER_NEXT_NB(pNb)) ++n;
    return n;
}

ULONG CountMdls(PMDL pMdl) {
    ULONG n = 0;
    for (; pMdl != nullptr && n <= XCU_MAX_BUF_LIST; pMdl = pMdl->Next) ++n;
    return n;
}

// Address 1 of a buffer's frame, when its current MDL holds it; NULL otherwise.
const UCHAR* FrameReceiver(PNET_BUFFER pNb) {
    PMDL pMdl = NET_BUFFER_CURRENT_MDL(pNb);
    const ULONG offset = NET_BUFFER_CURRENT_MDL_OFFSET(pNb);
    if (pMdl == nullptr || MmGetMdlByteCount(pMdl) < offset + 10) return nullptr;
    const auto* p = static_cast<const UCHAR*>(MmGetSystemAddressForMdlSafe(pMdl, 0));
    return p != nullptr ? p + offset + 4 : nullptr;
}

// Completes a chain of lists at once, each with Status; refused frames count as the port's transmit failures.
[[gnu::noinline]] void CompleteChainNow(PADAPTER pAd, PPORT pPort, PNET_BUFFER_LIST pChain, NDIS_STATUS Status,
                                        ULONG Flags) {
    for (PNET_BUFFER_LIST p = pChain; p != nullptr; p = NET_BUFFER_LIST_NEXT_NBL(p)) {
        N6XmitSetNblParts(p, 0);
        NET_BUFFER_LIST_STATUS(p) = Status;
        if (Status == NDIS_STATUS_SUCCESS) continue;
        for (PNET_BUFFER pNb = NET_BUFFER_LIST_FIRST_NB(p); pNb != nullptr; pNb = NET_BUFFER_NEXT_NB(pNb))
            XmitCountTransmitFailure(pPort, FrameReceiver(pNb));
    }
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, pChain, Flags);
}

inline void CompleteChain(PADAPTER pAd, PPORT pPort, PNET_BUFFER_LIST pChain, NDIS_STATUS Status, ULONG Flags) {
    if (pChain != nullptr) [[unlikely]]
        CompleteChainNow(pAd, pPort, pChain, Status, Flags);
}

void ReturnUnit(TX_CFG* pTx, PXCU pXcu) {
    pXcu->pNetBufferList = nullptr;
    pXcu->pNetBuffer = nullptr;
    XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
}

// A list whose buffers stopped at pStopped (not queued): the last queued buffer's completion completes the
// list; the ones not queued never come.
[[gnu::noinline]] void StopList(PADAPTER pAd, PNET_BUFFER_LIST pNbl, PNET_BUFFER pStopped, NDIS_STATUS Failure) {
    const ULONG parts = CountNetBuffers(pNbl);
    ULONG queued = 0;
    PNET_BUFFER pLastQueued = nullptr;
    for (PNET_BUFFER pNb = NET_BUFFER_LIST_FIRST_NB(pNbl); pNb != pStopped; pNb = NET_BUFFER_NEXT_NB(pNb)) {
        pLastQueued = pNb;
        ++queued;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "N6XmitSendNetBufferLists: NBL %p stops after %u of %u (0x%x)\n",
             static_cast<void*>(pNbl), queued, parts, static_cast<unsigned>(Failure));
    if (pLastQueued != nullptr) pLastQueued->MiniportReserved[1] = pNbl;
    N6XmitDropSendParts(pAd, pNbl, parts - queued, Failure);
}

}  // namespace

NDIS_STATUS N6XmitGetTxbufToXcu(PADAPTER pAd, ULONG PortNumber, PNET_BUFFER_LIST pNbl, PNET_BUFFER pNb, PXCU pXcu) {
    if (pXcu == nullptr) return STATUS_UNSUCCESSFUL;
    // Everything but the unit's links to the pool and its own storage starts from zero. The buffer list
    // is read only below BufCount and written as the frame is described: only its first entries are
    // cleared, not all 3 KB of it.
    PXCU pNext = pXcu->Next;
    const ULONG index = pXcu->SlotIndex;
    PUCHAR pTxBuffer = pXcu->pTxBuffer;
    constexpr SIZE_T kListStart = offsetof(XCU, BufList);
    constexpr SIZE_T kListEnd = kListStart + sizeof(XCU::BufList);
    PlatformZeroMemory(pXcu, kListStart);
    PlatformZeroMemory(reinterpret_cast<PUCHAR>(pXcu) + kListEnd, sizeof(XCU) - kListEnd);
    pXcu->BufList[1] = XCU_BUF{};
    pXcu->BufList[2] = XCU_BUF{};
    pXcu->Next = pNext;
    pXcu->SlotIndex = index;
    pXcu->pTxBuffer = pTxBuffer;
    pXcu->BufList[0].pVa = pXcu->HeaderBuf;
    if (pAd == nullptr || pNbl == nullptr || pNb == nullptr) return STATUS_UNSUCCESSFUL;

    PMDL pMdl = NET_BUFFER_CURRENT_MDL(pNb);
    const ULONG offset = NET_BUFFER_CURRENT_MDL_OFFSET(pNb);
    const ULONG length = NET_BUFFER_DATA_LENGTH(pNb);
    if (NET_BUFFER_FIRST_MDL(pNb) == nullptr || pMdl == nullptr) return STATUS_UNSUCCESSFUL;
    if (length < XCU_MIN_FRAME || length > XCU_MAX_FRAME) return STATUS_UNSUCCESSFUL;
    const ULONG firstBytes = MmGetMdlByteCount(pMdl);
    if (offset > firstBytes || firstBytes - offset < XCU_HEADER_SIZE) return STATUS_UNSUCCESSFUL;
    const ULONG mdls = CountMdls(pMdl);
    if (mdls > XCU_MAX_BUF_LIST) return STATUS_UNSUCCESSFUL;
    pXcu->MdlCount = static_cast<UCHAR>(mdls);

    pXcu->FrameLength = length;
    pXcu->pAd = pAd;
    pXcu->PortNumber = PortNumber;
    pXcu->pPort = PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    pXcu->pNetBufferList = pNbl;
    pXcu->pNetBuffer = pNb;
    pXcu->FrameFormat = XCU_FORMAT_802_11;
    pNb->MiniportReserved[2] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(index));

    auto* pVa = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(pMdl, 0));
    if (pVa == nullptr) return STATUS_UNSUCCESSFUL;
    pVa += offset;
    PlatformMoveMemory(pXcu->HeaderBuf, pVa, XCU_HEADER_SIZE);
    pXcu->BufList[0].Length = XCU_HEADER_SIZE;
    ULONG used = 1;
    ULONG taken = XCU_HEADER_SIZE;
    if (length > XCU_HEADER_SIZE && firstBytes - offset > XCU_HEADER_SIZE) {
        ULONG rest = firstBytes - offset - XCU_HEADER_SIZE;
        if (rest > length - XCU_HEADER_SIZE) rest = length - XCU_HEADER_SIZE;
        pXcu->BufList[1] = XCU_BUF{pVa + XCU_HEADER_SIZE, rest, pMdl};
        used = 2;
        taken += rest;
    }
    for (PMDL p = pMdl->Next; p != nullptr && taken < length && used < XCU_MAX_BUF_LIST; p = p->Next) {
        const ULONG count = MmGetMdlByteCount(p);
        if (count == 0) continue;
        auto* pPart = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(p, 0));
        if (pPart == nullptr) return STATUS_UNSUCCESSFUL;
        const ULONG n = count < length - taken ? count : length - taken;
        pXcu->BufList[used++] = XCU_BUF{pPart, n, p};
        taken += n;
    }
    // A frame the list cannot describe whole is refused rather than sent short.
    if (taken != length) return STATUS_UNSUCCESSFUL;
    pXcu->BufCount = static_cast<UCHAR>(used);
    pXcu->pHeader = pXcu->HeaderBuf;

    NDIS_NET_BUFFER_LIST_8021Q_INFO q8021{};
    q8021.Value = NET_BUFFER_LIST_INFO(pNbl, Ieee8021QNetBufferListInfo);
    if (q8021.Value != nullptr) {
        const ULONG wmm = (reinterpret_cast<ULONG_PTR>(q8021.Value) >> kWmmInfoShift) & kWmmInfoMask;
        pXcu->UserPriority = wmm <= kMaxPriority ? static_cast<UCHAR>(wmm) : 0;
    }
    pXcu->QueIdx = kQueueOfPriority[pXcu->UserPriority];
    PVOID pContext = NET_BUFFER_LIST_INFO(pNbl, MediaSpecificInformation);
    if (pContext != nullptr) pXcu->pSendContext = pContext;
    pNb->MiniportReserved[1] = NET_BUFFER_NEXT_NB(pNb) == nullptr ? pNbl : nullptr;
    return NDIS_STATUS_SUCCESS;
}

// The description of each buffer in its unit is built into it.
[[gnu::flatten]] void N6XmitSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, NET_BUFFER_LIST* NetBufferList,
                                               NDIS_PORT_NUMBER PortNumber, ULONG SendFlags) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    if (pAd == nullptr || NetBufferList == nullptr) return;
    const ULONG flags = (SendFlags & NDIS_SEND_FLAGS_DISPATCH_LEVEL) != 0 ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0;
    PPORT pPort = PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    const NDIS_STATUS ready = XmitCheckHWReadyToSend(pAd, pPort);
    if (ready != NDIS_STATUS_SUCCESS) [[unlikely]]
        return CompleteChainNow(pAd, pPort, NetBufferList, ready, flags);
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) [[unlikely]]
        return CompleteChainNow(pAd, pPort, NetBufferList, NDIS_STATUS_FAILURE, flags);

    bool bSent = false;
    PNET_BUFFER_LIST pRest = nullptr;  // lists completed at once, with restStatus
    NDIS_STATUS restStatus = NDIS_STATUS_SUCCESS;
    PNET_BUFFER_LIST pEmpty = nullptr;  // lists without a NET_BUFFER
    for (PNET_BUFFER_LIST pNbl = NetBufferList; pNbl != nullptr;) {
        PNET_BUFFER_LIST pNext = NET_BUFFER_LIST_NEXT_NBL(pNbl);
        PNET_BUFFER pNb = NET_BUFFER_LIST_FIRST_NB(pNbl);
        if (pNb == nullptr) [[unlikely]] {
            pNbl->Next = pEmpty;
            pEmpty = pNbl;
            pNbl = pNext;
            continue;
        }
        // The idle-queue lock taken for the count is kept for the first buffer's unit.
        {
            const ULONG parts = CountNetBuffers(pNbl);
            NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
            if (pTx->XcuIdelQueue.Number < parts) [[unlikely]] {
                NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
                pRest = pNbl;
                restStatus = NDIS_STATUS_RESOURCES;
                break;
            }
            pNbl->Next = nullptr;
            N6XmitSetNblParts(pNbl, parts);
        }
        InterlockedIncrement(&pAd->PendingSendNblCount);

        NDIS_STATUS failure;
        for (;;) {
            for (PVOID& r : pNb->MiniportReserved) r = nullptr;
            PXCU pXcu = XmitQueueRemoveHead(&pTx->XcuIdelQueue);
            failure = NDIS_STATUS_SUCCESS;
            if (pXcu == nullptr) [[unlikely]] {
                failure = NDIS_STATUS_RESOURCES;
            } else if (N6XmitGetTxbufToXcu(pAd, PortNumber, pNbl, pNb, pXcu) != NDIS_STATUS_SUCCESS) [[unlikely]] {
                failure = STATUS_UNSUCCESSFUL;
                ReturnUnit(pTx, pXcu);
            }
            NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
            if (failure != NDIS_STATUS_SUCCESS) [[unlikely]]
                break;
            pXcu->Source = XCU_SOURCE_NDIS;
            failure = XmitSendPacket(pAd, PortNumber, pXcu);
            if (failure != NDIS_STATUS_SUCCESS) [[unlikely]] {
                NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
                ReturnUnit(pTx, pXcu);
                NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
                break;
            }
            bSent = true;
            pNb = NET_BUFFER_NEXT_NB(pNb);
            if (pNb == nullptr) break;
            NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
        }
        if (failure != NDIS_STATUS_SUCCESS) [[unlikely]] {
            StopList(pAd, pNbl, pNb, failure);
            pRest = pNext;
            restStatus = failure;
            break;
        }
        pNbl = pNext;
    }

    if (bSent && (pAd->Flags & kNoWakeFlags) == 0 && pAd->pHifCfg != nullptr)
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
    CompleteChain(pAd, pPort, pRest, restStatus, flags);
    CompleteChain(pAd, pPort, pEmpty, NDIS_STATUS_INVALID_LENGTH, flags);
}
