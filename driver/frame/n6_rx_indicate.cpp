/*
 * Carries received frames up to NDIS and lends buffers to frames the driver sends itself. On
 * receive, a record is taken from the free list, the frame or part is copied into its buffer, its
 * NBL is prepared, and it is indicated alone or on a per-port chain. NDIS later gives the NBLs
 * back, and their records rejoin the free list. IndicatedNblCount tracks what NDIS holds, and
 * teardown frees nothing while it is above zero. Internal sends use a second pool of records whose
 * NBLs come from the receive NBL pool, so the receive side must be set up first.
 */
#include "driver/frame/n6_rx_indicate.h"
#include "driver/byte_order.h"

#include "driver/datapath/n6_xmit.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/n6_driver.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_tab_entry.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kNblPoolTag = KxTag("0RKX");
constexpr ULONG kBufferTag = KxTag("21KX");
// Length of an 802.11 header with three addresses: Address 1 at offset 4, Address 2 at 10, Address
// 3 at 16.
constexpr ULONG kHdrLen = 24;
constexpr ULONG kHeldNblWaitSteps = 200;
constexpr ULONG kHeldNblWaitUs = 10000;
// The first six bytes of an LLC/SNAP header; the two-byte protocol type follows them in a frame.
const UCHAR kLlcSnap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

RX_CFG* Rx(PADAPTER pAd) { return pAd->pRxCfg; }

// Takes the record at the head of the free list and gives it a copy buffer from the top of the
// buffer stack, both under the pool lock; nullptr when the list is empty. Record and buffer are
// not tied together: right after set-up of 96 records, the first call returns record 0 with the
// buffer that was made for record 95.
RX_INDICATE_BUFFER* TakeRecord(PADAPTER pAd) {
    RX_CFG* rx = Rx(pAd);
    NdisAcquireSpinLock(&rx->RecvPoolLock);
    RX_INDICATE_BUFFER* rec = rx->pIndicatePrivate->pFreeHead;
    if (rec != nullptr) {
        rx->pIndicatePrivate->pFreeHead = rec->pNext;
        // The last record has left, so the tail must go too; otherwise PutRecord would link the
        // next record behind one that is in use.
        if (rx->pIndicatePrivate->pFreeHead == nullptr) rx->pIndicatePrivate->pFreeTail = nullptr;
        rec->pNext = nullptr;
        rx->FreeCount--;
        RX_INDICATE_PRIVATE* priv = rx->pIndicatePrivate;
        if (priv->FreePartBufferCount > 0) rec->pPartBuffer = priv->FreePartBuffers[--priv->FreePartBufferCount];
    }
    NdisReleaseSpinLock(&rx->RecvPoolLock);
    return rec;
}

// Puts a record at the tail of the free list and its copy buffer on top of the stack. The caller
// must be done with the record: another thread may take it as soon as the lock is released.
void PutRecord(PADAPTER pAd, RX_INDICATE_BUFFER* rec) {
    RX_CFG* rx = Rx(pAd);
    NdisAcquireSpinLock(&rx->RecvPoolLock);
    rec->pNext = nullptr;
    if (rx->pIndicatePrivate->pFreeTail != nullptr) {
        rx->pIndicatePrivate->pFreeTail->pNext = rec;
    } else {
        rx->pIndicatePrivate->pFreeHead = rec;
    }
    rx->pIndicatePrivate->pFreeTail = rec;
    rx->FreeCount++;
    RX_INDICATE_PRIVATE* priv = rx->pIndicatePrivate;
    // A buffer belongs either to a record in use or to the stack. Clearing the pointer after the
    // push keeps it from being in both places, which the freeing code relies on.
    if (rec->pPartBuffer != nullptr && priv->FreePartBufferCount < NUM_OF_INDICATE_BUFFERS) {
        priv->FreePartBuffers[priv->FreePartBufferCount++] = rec->pPartBuffer;
        rec->pPartBuffer = nullptr;
    }
    NdisReleaseSpinLock(&rx->RecvPoolLock);
}

// Points the record's NBL at Length bytes at pData and fills its receive context.
void PrepareRecord(PADAPTER pAd, PPORT pPort, RX_INDICATE_BUFFER* rec, PUCHAR pData, ULONG Length, ULONG InitialFlags) {
    // Must be set before the context is filled: Ndis6CommonFillReceiveContext adds to these flags
    // in network monitor mode and clears them in the other modes.
    rec->RecvContext.uReceiveFlags = InitialFlags;
    Ndis6CommonFillReceiveContext(pAd, pPort, &rec->RecvContext, 0);
    PNET_BUFFER_LIST nbl = rec->pNetBufferList;
    nbl->SourceHandle = pAd->AdapterHandle;
    nbl->Next = nullptr;
    nbl->Status = NDIS_STATUS_SUCCESS;
    // Re-describes the record's one MDL instead of allocating another. It was allocated for
    // DUMMY_INDICATED_MDL_LEN bytes, so the data must not span more pages than that, and it must
    // lie in nonpaged memory for the call below.
    MmInitializeMdl(rec->pMdl, pData, Length);
    MmBuildMdlForNonPagedPool(rec->pMdl);
    PNET_BUFFER nb = rec->pNetBuffer;
    nb->DataLength = Length;
    nb->DataOffset = 0;
    nb->MdlChain = rec->pMdl;
    nb->CurrentMdl = rec->pMdl;
    nb->CurrentMdlOffset = 0;
    // NDIS gets a pointer into the record, not a copy, so the context must stay unchanged until
    // the NBL has come back.
    NET_BUFFER_LIST_INFO(nbl, MediaSpecificInformation) = &rec->RecvContext;
}

void SetPriority(PNET_BUFFER_LIST nbl, UCHAR UserPriority, bool wmmInfo) {
    NDIS_NET_BUFFER_LIST_8021Q_INFO info;
    // Clears the whole union first, so that the bits not set below go up as zero.
    info.Value = nullptr;
    // The two forms keep different widths: a priority of 14 stays 14 in the four WMM bits but
    // becomes 6 in the three bits of the 802.1Q tag. Single frames use the tag form, parts of
    // aggregates and A-MSDUs the WMM form.
    if (wmmInfo) {
        info.WLanTagHeader.WMMInfo = UserPriority & 0xF;
    } else {
        info.TagHeader.UserPriority = UserPriority & 0x7;
    }
    NET_BUFFER_LIST_INFO(nbl, Ieee8021QNetBufferListInfo) = info.Value;
}

constexpr ULONG kMaxChain = 255;  // the pending chain counts in 8 bits

// Indicates a chain whose records the operating system must give back at once: NDIS copies what it keeps,
// and the records go straight back to the free list.
[[gnu::noinline]] void IndicateAndReclaim(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count) {
    // With the resources flag, NDIS gives the NBLs back when the call returns and does not pass
    // them to N6ReturnNetBufferLists. IndicatedNblCount is therefore left alone on this path.
    const ULONG flags =
        NDIS_RECEIVE_FLAGS_RESOURCES | (KeGetCurrentIrql() != PASSIVE_LEVEL ? NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL : 0);
    NdisMIndicateReceiveNetBufferLists(pAd->AdapterHandle, pNbl, PortNumber, Count, flags);
    for (PNET_BUFFER_LIST n = pNbl; n != nullptr;) {
        // The link is read before PutRecord, because a free record can be taken and its NBL
        // relinked at once.
        PNET_BUFFER_LIST next = n->Next;
        n->Next = nullptr;
        PutRecord(pAd, static_cast<RX_INDICATE_BUFFER*>(n->MiniportReserved[0]));
        n = next;
    }
}

// Hands a prepared record on: alone at once, or onto the port's chain (flushed at once for EAPOL and at
// 255 lists). When the last free record has been taken, what waits goes up as a low-resources indication
// so that the next frame finds a record again.
void HandOn(PADAPTER pAd, PPORT pPort, RX_INDICATE_BUFFER* rec, bool immediate, bool eapol) {
    // Only a running miniport indicates; once the halt has begun nothing more goes up either, so that no
    // frame reaches NDIS after the last return the halt waits for.
    if (pAd->MiniportState != 2 || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS)) {
        PutRecord(pAd, rec);
        return;
    }
    PNET_BUFFER_LIST nbl = rec->pNetBufferList;
    ULONG portNumber = pPort->PortNumber;
    HIF_CFG* hif = pAd->pHifCfg;
    // TakeRecord has already counted this record out, so zero means that it was the last free one.
    const bool exhausted = Rx(pAd)->FreeCount == 0;
    // Ports from RX_PORT_CHAINS upwards have no pending chain, so their frames go up alone
    // whatever the caller asked for.
    if (immediate || (hif != nullptr && (hif->bIndicateImmediately == 1 || hif->bRecvProcessLockHeld == 1)) ||
        portNumber >= RX_PORT_CHAINS) {
        if (exhausted) {
            IndicateAndReclaim(pAd, nbl, portNumber, 1);
        } else {
            PlatformIndicateRecvPktToNdis(pAd, nbl, portNumber, 1);
        }
        return;
    }
    RX_PENDING_CHAIN* chain = &Rx(pAd)->pIndicatePrivate->PendingChain[portNumber];
    NdisAcquireSpinLock(&Rx(pAd)->PendingChainLock[portNumber]);
    if (chain->pLast != nullptr) {
        chain->pLast->Next = nbl;
    } else {
        chain->pFirst = nbl;
    }
    chain->pLast = nbl;
    chain->Count++;
    PNET_BUFFER_LIST flush = nullptr;
    ULONG count = 0;
    // The count is raised before this test, so the frame just added goes up with the flush.
    // Flushing at 255 keeps the 8-bit count from wrapping to 0 on the next frame.
    if (eapol || exhausted || chain->Count >= kMaxChain) {
        flush = chain->pFirst;
        count = chain->Count;
        // The chain is detached under the lock and indicated after its release. NDIS may return
        // NBLs from inside the indication, and the indicating functions read the current IRQL,
        // which a held spin lock would raise to DISPATCH_LEVEL.
        chain->pFirst = chain->pLast = nullptr;
        chain->Count = 0;
    }
    NdisReleaseSpinLock(&Rx(pAd)->PendingChainLock[portNumber]);
    if (flush == nullptr) return;
    if (exhausted) {
        IndicateAndReclaim(pAd, flush, portNumber, count);
    } else {
        PlatformIndicateRecvPktToNdis(pAd, flush, portNumber, count);
    }
}

// Builds one part of an aggregate or A-MSDU in the record's own buffer: the received 802.11 header with
// the part's own destination and source (Address 1 = DA, Address 3 = SA), then the part's payload.
bool BuildPart(RX_INDICATE_BUFFER* rec, const UCHAR* pHeader, const UCHAR* pDa, const UCHAR* pSa, const UCHAR* pPayload,
               ULONG PayloadLength, ULONG* pLength) {
    // Checked before anything is written; on false the record is untouched and the caller must put
    // it back. A payload of 100 bytes gives a part of 124.
    if (kHdrLen + PayloadLength > INDICATE_PART_BUFFER_LEN) return false;
    PUCHAR b = rec->pPartBuffer;
    PlatformMoveMemory(b, pHeader, kHdrLen);
    // A null address keeps the one from the received header. Address 2 at offset 10 is kept in
    // either case.
    if (pDa != nullptr) PlatformMoveMemory(b + 4, pDa, MAC_ADDR_LEN);
    if (pSa != nullptr) PlatformMoveMemory(b + 16, pSa, MAC_ADDR_LEN);
    PlatformMoveMemory(b + kHdrLen, pPayload, PayloadLength);
    *pLength = kHdrLen + PayloadLength;
    return true;
}

[[gnu::noinline]] void CountDrop(PADAPTER pAd) {
    Rx(pAd)->DroppedNoIndicateBuffer++;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "receive: no free indicate buffer, frame dropped\n");
}

}  // namespace

// Sets up the locks, the pools, the dummy buffer and the records, in that order. On failure it
// returns at once and leaves what is already built; IndicateBuffersMade then tells
// Ndis6CommonFreeIndicateBuffers how many records are complete.
NDIS_STATUS Ndis6CommonInitIndicateBuffers(PADAPTER pAd) {
    RX_CFG* rx = Rx(pAd);
    NdisAllocateSpinLock(&rx->RecvPoolLock);
    for (auto& lock : rx->PendingChainLock) NdisAllocateSpinLock(&lock);

    NET_BUFFER_LIST_POOL_PARAMETERS nblParams;
    PlatformZeroMemory(&nblParams, sizeof(nblParams));
    nblParams.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    nblParams.Header.Revision = NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1;
    nblParams.Header.Size = NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1;
    nblParams.ProtocolId = 0;
    // Each NBL comes with its NET_BUFFER already attached. NdisAllocateNetBufferAndNetBufferList
    // needs this, together with a DataSize of 0.
    nblParams.fAllocateNetBuffer = TRUE;
    nblParams.ContextSize = 0;
    nblParams.PoolTag = kNblPoolTag;
    nblParams.DataSize = 0;
    rx->pIndicatePrivate->NblPoolHandle = NdisAllocateNetBufferListPool(pAd->AdapterHandle, &nblParams);
    if (rx->pIndicatePrivate->NblPoolHandle == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    NET_BUFFER_POOL_PARAMETERS nbParams;
    PlatformZeroMemory(&nbParams, sizeof(nbParams));
    nbParams.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    nbParams.Header.Revision = NET_BUFFER_POOL_PARAMETERS_REVISION_1;
    nbParams.Header.Size = NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1;
    nbParams.PoolTag = kNblPoolTag;
    nbParams.DataSize = 0;
    rx->pIndicatePrivate->NbPoolHandle = NdisAllocateNetBufferPool(pAd->AdapterHandle, &nbParams);
    if (rx->pIndicatePrivate->NbPoolHandle == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    PVOID dummy = nullptr;
    if (PlatformAllocateMemory(pAd, &dummy, DUMMY_INDICATED_MDL_LEN, kBufferTag) != NDIS_STATUS_SUCCESS) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    rx->pIndicatePrivate->DummyForIndicatedMDL = static_cast<PUCHAR>(dummy);

    for (USHORT i = 0; i < NUM_OF_INDICATE_BUFFERS; ++i) {
        RX_INDICATE_BUFFER* rec = &rx->pIndicatePrivate->IndicateBuffers[i];
        PVOID part = nullptr;
        if (PlatformAllocateMemory(pAd, &part, INDICATE_PART_BUFFER_LEN, kBufferTag) != NDIS_STATUS_SUCCESS) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        rec->pPartBuffer = static_cast<PUCHAR>(part);
        // The MDL needs some memory to describe at allocation. All records share the dummy buffer
        // for this until PrepareRecord points their MDLs at real frames.
        rec->pMdl =
            NdisAllocateMdl(pAd->AdapterHandle, rx->pIndicatePrivate->DummyForIndicatedMDL, DUMMY_INDICATED_MDL_LEN);
        if (rec->pMdl == nullptr) {
            // This record is not counted yet, so the general freeing code would not reach it; its
            // pieces are released here.
            PlatformFreeMemory(rec->pPartBuffer, INDICATE_PART_BUFFER_LEN);
            rec->pPartBuffer = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        rec->pNetBufferList = NdisAllocateNetBufferAndNetBufferList(rx->pIndicatePrivate->NblPoolHandle, 0, 0,
                                                                    rec->pMdl, 0, DUMMY_INDICATED_MDL_LEN);
        if (rec->pNetBufferList == nullptr) {
            NdisFreeMdl(rec->pMdl);
            rec->pMdl = nullptr;
            PlatformFreeMemory(rec->pPartBuffer, INDICATE_PART_BUFFER_LEN);
            rec->pPartBuffer = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        rec->pNetBuffer = rec->pNetBufferList->FirstNetBuffer;
        // The way back from an NBL to its record. The return path, the low-resources path and the
        // indication history all read it.
        rec->pNetBufferList->MiniportReserved[0] = rec;
        rec->Index = i;
        rec->RecvContext.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
        rec->RecvContext.Header.Revision = DOT11_EXTSTA_RECV_CONTEXT_REVISION_1;
        rec->RecvContext.Header.Size = DOT11_SIZEOF_EXTSTA_RECV_CONTEXT_REVISION_1;
        // Counted only once every piece exists. PutRecord then moves the copy buffer from the
        // record to the stack.
        rx->IndicateBuffersMade++;
        PutRecord(pAd, rec);
    }
    return NDIS_STATUS_SUCCESS;
}

// Records and returns whether NDIS still holds indicated NBLs. Without an adapter or receive block
// the answer is FALSE and nothing is recorded. Above PASSIVE_LEVEL it cannot sleep, so it answers
// from the current count.
BOOLEAN Ndis6CommonIndicatedHeld(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pRxCfg == nullptr) return FALSE;
    RX_CFG* rx = Rx(pAd);
    // NBLs that NDIS still holds are never freed under it: wait for their return, 10 ms at a time, 2 s at
    // most.
    if (rx->IndicatedNblCount > 0 && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        for (ULONG n = 0; n < kHeldNblWaitSteps && rx->IndicatedNblCount > 0; ++n) NdisMSleep(kHeldNblWaitUs);
    }
    rx->bHeldByOsAtRelease = rx->IndicatedNblCount > 0 ? TRUE : FALSE;
    return rx->bHeldByOsAtRelease;
}

// Releases the records first, then the spare copy buffers, the dummy buffer and the pools. Counts
// and pointers are reset on the way, so a later set-up starts from an empty state.
void Ndis6CommonFreeIndicateBuffers(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pRxCfg == nullptr) return;
    RX_CFG* rx = Rx(pAd);
    // What is still held stays allocated (traced), rather than freed while in use.
    if (Ndis6CommonIndicatedHeld(pAd)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_RX,
                 "receive: %d NBLs still held by NDIS, indicate buffers and pools left allocated\n",
                 static_cast<int>(rx->IndicatedNblCount));
        return;
    }
    for (ULONG i = 0; i < rx->IndicateBuffersMade; ++i) {
        RX_INDICATE_BUFFER* rec = &rx->pIndicatePrivate->IndicateBuffers[i];
        // The NBL goes before the MDL that its NET_BUFFER points to. NDIS does not free that MDL
        // with the NBL, since the driver allocated it.
        if (rec->pNetBufferList != nullptr) NdisFreeNetBufferList(rec->pNetBufferList);
        if (rec->pMdl != nullptr) NdisFreeMdl(rec->pMdl);
        PlatformFreeMemory(rec->pPartBuffer, INDICATE_PART_BUFFER_LEN);
        PlatformZeroMemory(rec, sizeof(*rec));
    }
    rx->IndicateBuffersMade = 0;
    RX_INDICATE_PRIVATE* priv = rx->pIndicatePrivate;
    // Free records have left their copy buffers on this stack, so those buffers are released here
    // and not in the loop above.
    for (ULONG i = 0; i < priv->FreePartBufferCount; ++i) {
        PlatformFreeMemory(priv->FreePartBuffers[i], INDICATE_PART_BUFFER_LEN);
        priv->FreePartBuffers[i] = nullptr;
    }
    priv->FreePartBufferCount = 0;
    rx->pIndicatePrivate->pFreeHead = rx->pIndicatePrivate->pFreeTail = nullptr;
    rx->FreeCount = 0;
    if (rx->pIndicatePrivate->DummyForIndicatedMDL != nullptr) {
        PlatformFreeMemory(rx->pIndicatePrivate->DummyForIndicatedMDL, DUMMY_INDICATED_MDL_LEN);
        rx->pIndicatePrivate->DummyForIndicatedMDL = nullptr;
    }
    if (rx->pIndicatePrivate->NbPoolHandle != nullptr) {
        NdisFreeNetBufferPool(rx->pIndicatePrivate->NbPoolHandle);
        rx->pIndicatePrivate->NbPoolHandle = nullptr;
    }
    // The pool goes last, since its NBLs must be freed before it. The internal send records draw
    // from it too, so Ndis6CommonFreeInternalSend has to run earlier.
    if (rx->pIndicatePrivate->NblPoolHandle != nullptr) {
        NdisFreeNetBufferListPool(rx->pIndicatePrivate->NblPoolHandle);
        rx->pIndicatePrivate->NblPoolHandle = nullptr;
    }
}

namespace {

// Appends a record to the tail of TxNblPool with a null link (the caller holds TxNblPoolLock, or is alone).
void TxNblPoolPutTail(TX_CFG* pTx, INTERNAL_SEND_RECORD* pRecord) {
    pRecord->pNext = nullptr;
    if (pTx->TxNblPool.Tail != nullptr)
        pTx->TxNblPool.Tail->pNext = pRecord;
    else
        pTx->TxNblPool.Head = pRecord;
    pTx->TxNblPool.Tail = pRecord;
    pTx->TxNblPool.Number++;
}

}  // namespace

// Makes one block of records and one block of buffers, then gives each record its slice, an MDL
// over it and an NBL. The receive NBL pool must already exist. If a later record fails, the blocks
// and the InternalSendMade finished records stay for Ndis6CommonFreeInternalSend.
NDIS_STATUS Ndis6CommonInitInternalSend(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    RX_CFG* rx = Rx(pAd);
    NdisAllocateSpinLock(&pTx->TxNblPoolLock);
    PVOID records = nullptr;
    PVOID buffers = nullptr;
    if (PlatformAllocateMemory(pAd, &records, NUM_OF_INTERNAL_SEND * sizeof(INTERNAL_SEND_RECORD), kBufferTag) !=
        NDIS_STATUS_SUCCESS) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (PlatformAllocateMemory(pAd, &buffers, NUM_OF_INTERNAL_SEND * INTERNAL_SEND_BUFFER_SIZE, kBufferTag) !=
        NDIS_STATUS_SUCCESS) {
        PlatformFreeMemory(records, NUM_OF_INTERNAL_SEND * sizeof(INTERNAL_SEND_RECORD));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroed so that links and pointers of records not yet built read as null.
    PlatformZeroMemory(records, NUM_OF_INTERNAL_SEND * sizeof(INTERNAL_SEND_RECORD));
    pTx->pInternalSendRecords = static_cast<INTERNAL_SEND_RECORD*>(records);
    pTx->pInternalSendBuffers = static_cast<PUCHAR>(buffers);
    for (ULONG i = 0; i < NUM_OF_INTERNAL_SEND; ++i) {
        INTERNAL_SEND_RECORD* rec = &pTx->pInternalSendRecords[i];
        // Slices lie back to back: with 2,346 bytes each, record 2 starts at offset 4,692.
        rec->pBuffer = pTx->pInternalSendBuffers + i * INTERNAL_SEND_BUFFER_SIZE;
        rec->pMdl = NdisAllocateMdl(pAd->AdapterHandle, rec->pBuffer, INTERNAL_SEND_BUFFER_SIZE);
        if (rec->pMdl == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        rec->pNetBufferList = NdisAllocateNetBufferAndNetBufferList(rx->pIndicatePrivate->NblPoolHandle, 0, 0,
                                                                    rec->pMdl, 0, INTERNAL_SEND_BUFFER_SIZE);
        if (rec->pNetBufferList == nullptr) {
            NdisFreeMdl(rec->pMdl);
            rec->pMdl = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        rec->pNetBufferList->MiniportReserved[0] = rec;
        pTx->InternalSendMade++;
        TxNblPoolPutTail(pTx, rec);
    }
    return NDIS_STATUS_SUCCESS;
}

// The order matters, because the send records take their NBLs from the pool that the first call
// makes. If that call fails, the second is not tried.
NDIS_STATUS Ndis6CommonInitFrameHolders(PADAPTER pAd) {
    const NDIS_STATUS status = Ndis6CommonInitIndicateBuffers(pAd);
    return status != NDIS_STATUS_SUCCESS ? status : Ndis6CommonInitInternalSend(pAd);
}

// Frees each record made, whether it is in the pool or out with a transmit unit, so internal
// sending must have ended. A second call finds no records and returns.
void Ndis6CommonFreeInternalSend(PADAPTER pAd) {
    TX_CFG* pTx = pAd != nullptr ? pAd->pTxCfg : nullptr;
    if (pTx == nullptr || pTx->pInternalSendRecords == nullptr) return;
    for (ULONG i = 0; i < pTx->InternalSendMade; ++i) {
        INTERNAL_SEND_RECORD* rec = &pTx->pInternalSendRecords[i];
        if (rec->pNetBufferList != nullptr) NdisFreeNetBufferList(rec->pNetBufferList);
        if (rec->pMdl != nullptr) NdisFreeMdl(rec->pMdl);
    }
    PlatformFreeMemory(pTx->pInternalSendBuffers, NUM_OF_INTERNAL_SEND * INTERNAL_SEND_BUFFER_SIZE);
    PlatformFreeMemory(pTx->pInternalSendRecords, NUM_OF_INTERNAL_SEND * sizeof(INTERNAL_SEND_RECORD));
    pTx->pInternalSendRecords = nullptr;
    pTx->pInternalSendBuffers = nullptr;
    pTx->TxNblPool = {};
    pTx->InternalSendMade = 0;
}

// Takes a record, copies the frame into it and binds it to an idle transmit unit. On success the
// unit carries the record until Ndis6CommonReturnInternalSend takes it back; on failure both
// return to their pools and the caller gets nullptr.
XCU* Ndis6CommonAllocateNdisNetBufferList(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (Length > INTERNAL_SEND_BUFFER_SIZE || pTx->pInternalSendRecords == nullptr) return nullptr;
    NdisAcquireSpinLock(&pTx->TxNblPoolLock);
    INTERNAL_SEND_RECORD* rec = pTx->TxNblPool.Head;
    if (rec != nullptr) {
        pTx->TxNblPool.Head = rec->pNext;
        if (pTx->TxNblPool.Head == nullptr) pTx->TxNblPool.Tail = nullptr;
        pTx->TxNblPool.Number--;
        rec->pNext = nullptr;
    }
    NdisReleaseSpinLock(&pTx->TxNblPoolLock);
    if (rec == nullptr) return nullptr;
    // Done without the lock: once off the list, the record belongs to this call alone.
    PlatformMoveMemory(rec->pBuffer, pData, Length);
    PNET_BUFFER nb = rec->pNetBufferList->FirstNetBuffer;
    // The MDL still describes the length of its previous use, so it is rebuilt for this one.
    MmInitializeMdl(rec->pMdl, rec->pBuffer, Length);
    MmBuildMdlForNonPagedPool(rec->pMdl);
    nb->DataLength = Length;
    nb->MdlChain = rec->pMdl;
    nb->CurrentMdl = rec->pMdl;
    nb->CurrentMdlOffset = 0;
    rec->pNetBufferList->Next = nullptr;
    XCU* pXcu = XmitTakeIdleUnit(pAd);
    if (pXcu == nullptr || N6XmitGetTxbufToXcu(pAd, PortNumber, rec->pNetBufferList, nb, pXcu) != NDIS_STATUS_SUCCESS) {
        // Unit and record go back under their own locks, one after the other, so the two locks are
        // never nested here.
        if (pXcu != nullptr) {
            NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
            XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
            NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
        }
        // The record goes back too (also when no unit was free, so that none is lost).
        NdisAcquireSpinLock(&pTx->TxNblPoolLock);
        TxNblPoolPutTail(pTx, rec);
        NdisReleaseSpinLock(&pTx->TxNblPoolLock);
        return nullptr;
    }
    return pXcu;
}

// Puts the record behind a driver-made unit back into the pool. The source is tested before
// MiniportReserved is read, because in an NBL from another source that field need not hold an
// internal record.
void Ndis6CommonReturnInternalSend(PADAPTER pAd, XCU* pXcu) {
    auto* nbl = static_cast<PNET_BUFFER_LIST>(pXcu->pNetBufferList);
    if (nbl == nullptr || pXcu->Source != XCU_SOURCE_DRIVER) return;
    auto* rec = static_cast<INTERNAL_SEND_RECORD*>(nbl->MiniportReserved[0]);
    if (rec == nullptr) return;
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->TxNblPoolLock);
    TxNblPoolPutTail(pTx, rec);
    NdisReleaseSpinLock(&pTx->TxNblPoolLock);
    // Clearing the pointer makes a second call for the same unit return early, so a record is not
    // linked into the pool twice.
    pXcu->pNetBufferList = nullptr;
}

namespace {

// Wi-Fi Direct runs a group owner that serves at least one client (an entry besides its broadcast one).
[[gnu::noinline]] bool GroupOwnerServesClients(PADAPTER pAd) {
    const P2P_CTRL* pP2p = pAd->pP2pCtrll;
    if (pP2p == nullptr || pP2p->pP2pDevicePort == nullptr || pP2p->pP2pDevicePort->PortSubtype != PORTSUBTYPE_P2PGO)
        return false;
    bool client = false;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    // The walk stops at the first entry whose role is not ROLE_WLANIDX_BSSID. A list that holds
    // only such an entry, or none, gives false.
    for (const MAC_TAB_ENTRY* e = pP2p->pP2pDevicePort->MacTab.MacTabList.Head; e != nullptr && !client; e = e->Next)
        client = e->WlanIdxRole != ROLE_WLANIDX_BSSID;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    return client;
}

}  // namespace

void Ndis6CommonFillReceiveContext(PADAPTER pAd, PPORT pPort, DOT11_EXTSTA_RECV_CONTEXT* pContext,
                                   ULONGLONG Timestamp) {
    pContext->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    pContext->Header.Revision = DOT11_EXTSTA_RECV_CONTEXT_REVISION_1;
    pContext->Header.Size = DOT11_SIZEOF_EXTSTA_RECV_CONTEXT_REVISION_1;
    if (pPort->CurrentOpMode == DOT11_OPERATION_MODE_NETWORK_MONITOR) {
        pContext->uReceiveFlags |= DOT11_RECV_FLAG_RAW_PACKET;
    } else {
        // Drops whatever the caller put in, so an FCS-failure flag survives only in network
        // monitor mode.
        pContext->uReceiveFlags = 0;
    }
    pContext->uPhyId = pPort->CurrentPhyId;
    pContext->uChCenterFrequency = pPort->Channel;
    // One per NBL: each part of an aggregate or A-MSDU goes up as a frame of its own.
    pContext->usNumberOfMPDUsReceived = 1;
    pContext->lRSSI = pPort->RssiSample.LastRssi[0];
    // A group-owner port serving clients reports the signal its SoftAP side measures.
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->HwCfg.NicConfig2.field.GoReportsStaRssi == 0 &&
        GroupOwnerServesClients(pAd))
        pContext->lRSSI = pPort->SoftAP.ApCfg.RssiSample.LastRssi[0];
    pContext->ucDataRate = 7;
    pContext->uSizeMediaSpecificInfo = 0;
    pContext->pvMediaSpecificInfo = nullptr;
    // Zero means that there is no timestamp. PrepareRecord passes zero, so frames reported here go
    // up without one.
    if (Timestamp != 0) {
        pContext->uReceiveFlags |= DOT11_RECV_FLAG_RAW_PACKET_TIMESTAMP;
        pContext->ullTimestamp = Timestamp;
    }
}

// The record's steps (take, fill, hand on) are built into it.
[[gnu::flatten]] void Ndis6CommonReportEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length,
                                                     UCHAR UserPriority, BOOLEAN bFcsFailure, BOOLEAN bImmediate) {
    // Taken before the length is checked, so the path for an oversized frame has to put it back.
    RX_INDICATE_BUFFER* rec = TakeRecord(pAd);
    if (rec == nullptr) {
        CountDrop(pAd);
        return;
    }
    if (Length > INDICATE_PART_BUFFER_LEN) {
        PutRecord(pAd, rec);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "receive: frame of %u bytes does not fit a record, dropped\n",
                 Length);
        return;
    }
    // The 24-byte header and six bytes of LLC/SNAP put the protocol type at offsets 30 and 31;
    // 0x888E is EAPOL. The length test keeps both reads inside the frame. An EAPOL frame makes
    // HandOn flush the port's chain, so key exchange does not wait for a batch.
    bool eapol = Length >= 32 && pFrame[30] == 0x88 && pFrame[31] == 0x8E;
    ULONG flags = 0;
    if (bFcsFailure && pPort->CurrentOpMode == DOT11_OPERATION_MODE_NETWORK_MONITOR) {
        flags = DOT11_RECV_FLAG_RAW_PACKET_FCS_FAILURE;
    }
    // The frame is copied: the bulk-in buffer it lies in is read into again as soon as it is parsed.
    PlatformMoveMemory(rec->pPartBuffer, pFrame, Length);
    PrepareRecord(pAd, pPort, rec, rec->pPartBuffer, Length, flags);
    SetPriority(rec->pNetBufferList, UserPriority, false);
    HandOn(pAd, pPort, rec, bImmediate != 0, eapol);
    pAd->RxFrameCount++;
}

void Ndis6CommonReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                                       USHORT Length2, UCHAR Priority) {
    // The two frames and the 12 bytes between them must lie inside what was received.
    ULONG first = kHdrLen + Length1;
    // With Length1 = 100 and Length2 = 60, the first frame ends at 124, the two addresses fill 124
    // to 135, and the second payload runs from 136 for 62 bytes, so the buffer must hold 198. The
    // two extra bytes land right behind the LLC/SNAP prefix, where the protocol type belongs. The
    // sums are done in ULONG and cannot wrap.
    ULONG secondStart = static_cast<ULONG>(Length1) + 36;
    ULONG secondLen = static_cast<ULONG>(Length2) + 2;
    if (first > BufferLength || secondStart + secondLen > BufferLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "receive: aggregate lengths %u/%u exceed %u bytes, dropped\n",
                 Length1, Length2, BufferLength);
        return;
    }
    // Each part takes its own record, so losing one does not stop the other, and a shortage can
    // raise the drop counter twice for one buffer.
    RX_INDICATE_BUFFER* rec = TakeRecord(pAd);
    if (rec == nullptr) {
        CountDrop(pAd);
    } else if (first > INDICATE_PART_BUFFER_LEN) {
        // Like every other part, the first goes up only when it fits its record's buffer.
        PutRecord(pAd, rec);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX,
                 "receive: aggregate part of %u bytes does not fit a record, dropped\n", first);
    } else {
        PlatformMoveMemory(rec->pPartBuffer, pBuffer, first);
        PrepareRecord(pAd, pPort, rec, rec->pPartBuffer, first, 0);
        SetPriority(rec->pNetBufferList, Priority, true);
        HandOn(pAd, pPort, rec, false, false);
    }
    // The second frame carries its own addresses in the 12 bytes before its payload (DA, SA): it is
    // rebuilt with the received header, its own DA/SA and the LLC/SNAP header in its record's buffer.
    rec = TakeRecord(pAd);
    if (rec == nullptr) {
        CountDrop(pAd);
    } else {
        PUCHAR b = rec->pPartBuffer;
        // The rebuilt frame is longer than its payload by 30 bytes, the header plus the LLC/SNAP
        // prefix: 92 for the 62 bytes above.
        if (kHdrLen + 6 + secondLen > INDICATE_PART_BUFFER_LEN) {
            PutRecord(pAd, rec);
        } else {
            PlatformMoveMemory(b, pBuffer, kHdrLen);
            PlatformMoveMemory(b + 4, pBuffer + first, MAC_ADDR_LEN);
            PlatformMoveMemory(b + 16, pBuffer + first + 6, MAC_ADDR_LEN);
            PlatformMoveMemory(b + kHdrLen, kLlcSnap, sizeof(kLlcSnap));
            PlatformMoveMemory(b + kHdrLen + 6, pBuffer + secondStart, secondLen);
            PrepareRecord(pAd, pPort, rec, b, kHdrLen + 6 + secondLen, 0);
            SetPriority(rec->pNetBufferList, Priority, true);
            HandOn(pAd, pPort, rec, false, false);
        }
    }
    // Raised once for the pair, even if a part was dropped.
    pAd->RxFrameCount++;
}

void Ndis6CommonReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority,
                                    BOOLEAN bImmediate) {
    // Also keeps the unsigned Length - pos below from wrapping. Later steps never move pos beyond
    // Length.
    if (Length < kHdrLen) return;
    ULONG pos = kHdrLen;
    // A plain MSDU posing as an A-MSDU never gets here (NdisCommonReportFrameFromPool drops it).
    while (Length - pos >= 15) {
        PUCHAR sub = pFrame + pos;
        ULONG l = KxGetBe16(sub + 12);
        // An empty or overlong subframe ends the walk, since the start of the next one can no
        // longer be trusted. Parts already handed on stay handed on.
        if (l == 0 || 14 + l > Length - pos) break;
        PUCHAR payload = sub + 14;
        // A subframe without the LLC/SNAP prefix is passed over, and the walk goes on behind it.
        if (l >= sizeof(kLlcSnap) && PlatformEqualMemory(payload, kLlcSnap, sizeof(kLlcSnap))) {
            RX_INDICATE_BUFFER* rec = TakeRecord(pAd);
            if (rec == nullptr) {
                CountDrop(pAd);
            } else {
                ULONG partLen = 0;
                if (BuildPart(rec, pFrame, sub, sub + 6, payload, l, &partLen)) {
                    PrepareRecord(pAd, pPort, rec, rec->pPartBuffer, partLen, 0);
                    SetPriority(rec->pNetBufferList, Priority, true);
                    HandOn(pAd, pPort, rec, bImmediate != 0, false);
                } else {
                    PutRecord(pAd, rec);
                }
            }
        }
        // Subframes start on 4-byte boundaries: a length of 100 gives 114 bytes, rounded up to a
        // step of 116. The last one may lack its padding; the step then exceeds what is left and
        // the loop ends.
        ULONG step = (14 + l + 3) & ~3u;
        if (step > Length - pos) break;
        pos += step;
    }
}

// Ends a batch: detaches the port's chain under its lock and indicates it afterwards, as HandOn
// does when it flushes. An empty chain, or a port number without one, does nothing.
void RecordWaitToIndicateRxPktsNumbyPort(PADAPTER pAd, ULONG PortNumber) {
    if (PortNumber >= RX_PORT_CHAINS) return;
    RX_PENDING_CHAIN* chain = &Rx(pAd)->pIndicatePrivate->PendingChain[PortNumber];
    NdisAcquireSpinLock(&Rx(pAd)->PendingChainLock[PortNumber]);
    PNET_BUFFER_LIST first = chain->pFirst;
    ULONG count = chain->Count;
    chain->pFirst = chain->pLast = nullptr;
    chain->Count = 0;
    NdisReleaseSpinLock(&Rx(pAd)->PendingChainLock[PortNumber]);
    if (first != nullptr) PlatformIndicateRecvPktToNdis(pAd, first, PortNumber, count);
}

void PlatformIndicateRecvPktToNdis(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count) {
    N6PlatformIndicateRecvPktToNdis(pAd, pNbl, PortNumber, Count);
}

void N6PlatformIndicateRecvPktToNdis(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count) {
    // Counted before the indication, because NDIS may return the NBLs before the call below comes
    // back, and the count would then drop below zero.
    InterlockedExchangeAdd(&Rx(pAd)->IndicatedNblCount, static_cast<LONG>(Count));
    const ULONG dispatch = KeGetCurrentIrql() != PASSIVE_LEVEL ? 1 : 0;
    // A ring of the last 128 indications. It is written before the call, while the NBL and its
    // record still belong to the driver.
    auto& h = pAd->RxIndicateHistory[pAd->RxIndicateHistoryIndex % 128];
    h.pNetBufferList = pNbl;
    h.PortNumber = PortNumber;
    h.bDispatchLevel = dispatch;
    h.NblCount = Count;
    const auto* rec = pNbl != nullptr ? static_cast<const RX_INDICATE_BUFFER*>(pNbl->MiniportReserved[0]) : nullptr;
    h.RxRecordIndex = rec != nullptr ? rec->Index : 0;
    // Runs from 0 to 127 and then back to 0.
    pAd->RxIndicateHistoryIndex =
        static_cast<UCHAR>(pAd->RxIndicateHistoryIndex >= 127 ? 0 : pAd->RxIndicateHistoryIndex + 1);
    NdisMIndicateReceiveNetBufferLists(pAd->AdapterHandle, pNbl, PortNumber, Count,
                                       dispatch != 0 ? NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL : 0);
}

// The record's return to the free list is built into it.
[[gnu::flatten]] void N6ReturnNetBufferLists(NDIS_HANDLE MiniportAdapterContext, NET_BUFFER_LIST* NetBufferLists,
                                             ULONG ReturnFlags) {
    (void)ReturnFlags;
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr;) {
        // Saved first, because PutRecord makes the record, and with it this NBL, available to the
        // receive path.
        PNET_BUFFER_LIST next = nbl->Next;
        nbl->Next = nullptr;
        auto* rec = static_cast<RX_INDICATE_BUFFER*>(nbl->MiniportReserved[0]);
        if (rec != nullptr) {
            PutRecord(pAd, rec);
            // Lowered only after the record is back on the free list, so a count of zero tells the
            // teardown that the records NDIS held have been put back.
            InterlockedDecrement(&Rx(pAd)->IndicatedNblCount);
        }
        nbl = next;
    }
    // A pause waiting for the last indicated NBL completes now.
    N6PauseCheckReturned(pAd);
}
