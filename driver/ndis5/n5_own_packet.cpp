// ostrel's packets for the frames the driver sends itself. Each frame is copied into pool memory ("16KX")
// under one NDIS_BUFFER of the adapter's buffer pool, chained to an NDIS_PACKET of its packet pool; the
// unit that carries it is taken from the idle queue and filled under the queue's lock. The transmit
// completion gives packet, buffer and memory back (N5ReturnOwnFrame), the unit goes back to the idle queue.
#include "driver/ndis5/n5_own_packet.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/frame/platform_memory.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/ndis5/n5_xmit.h"
#include "driver/ndis5/usb/n5_usb.h"

namespace {

constexpr ULONG kTagOwnFrame = KxTag("16KX");
constexpr ULONG kEthHeader = 14;
constexpr UCHAR kQueueBestEffort = 1;

// The unit over a one-buffer packet whose frame carries its own 802.11 header: entry 0 the unit's copy of
// that header, entry 1 the rest of the frame (none for a bare header).
void FillFrom80211(PADAPTER pAd, PNDIS_PACKET pPacket, PNDIS_BUFFER pBuffer, PUCHAR pFrame, ULONG Length, PXCU pXcu) {
    N5XmitClearUnit(pXcu);
    PlatformMoveMemory(pXcu->HeaderBuf, pFrame, XCU_HEADER_SIZE);
    pXcu->pHeader = pXcu->HeaderBuf;
    pXcu->BufList[0] = XCU_BUF{pXcu->HeaderBuf, XCU_HEADER_SIZE, nullptr};
    pXcu->BufCount = 1;
    if (Length > XCU_HEADER_SIZE) {
        pXcu->BufList[1] = XCU_BUF{pFrame + XCU_HEADER_SIZE, Length - XCU_HEADER_SIZE, pBuffer};
        pXcu->BufCount = 2;
    }
    pXcu->MdlCount = 1;
    pXcu->FrameLength = Length;
    pXcu->PortNumber = 0;
    pXcu->pAd = pAd;
    pXcu->pPort = pAd->PortList[0];
    pXcu->FrameFormat = XCU_FORMAT_802_11;
    pXcu->QueIdx = kQueueBestEffort;
    pXcu->pNetBufferList = pPacket;
    pXcu->pNetBuffer = pPacket;
}

USB_BUS_PRIVATE* Private(PADAPTER pAd) {
    return pAd != nullptr && pAd->pHifCfg != nullptr ? N5UsbPrivate(pAd) : nullptr;
}

}  // namespace

BOOLEAN N5AllocateOwnPacketPools(PADAPTER pAd) {
    USB_BUS_PRIVATE* pPriv = Private(pAd);
    if (pPriv == nullptr) return FALSE;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    if (pPriv->NdisPacketPoolHandle == nullptr)
        NdisAllocatePacketPool(&status, &pPriv->NdisPacketPoolHandle, N5_OWN_PACKET_POOL_SIZE, 16);
    if (pPriv->NdisPacketPoolHandle != nullptr && pPriv->NdisBufferPoolHandle == nullptr)
        NdisAllocateBufferPool(&status, &pPriv->NdisBufferPoolHandle, N5_OWN_PACKET_POOL_SIZE);
    if (pPriv->NdisPacketPoolHandle == nullptr || pPriv->NdisBufferPoolHandle == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s: the packet pools could not be made (0x%x)\n", __func__,
                 static_cast<unsigned>(status));
        N5FreeOwnPacketPools(pAd);
        return FALSE;
    }
    return TRUE;
}

void N5FreeOwnPacketPools(PADAPTER pAd) {
    USB_BUS_PRIVATE* pPriv = Private(pAd);
    if (pPriv == nullptr) return;
    if (pPriv->NdisBufferPoolHandle != nullptr) NdisFreeBufferPool(pPriv->NdisBufferPoolHandle);
    if (pPriv->NdisPacketPoolHandle != nullptr) NdisFreePacketPool(pPriv->NdisPacketPoolHandle);
    pPriv->NdisBufferPoolHandle = nullptr;
    pPriv->NdisPacketPoolHandle = nullptr;
}

void N5FreeNdisPacket(PADAPTER pAd, PNDIS_PACKET pPacket) {
    (void)pAd;
    if (pPacket == nullptr) return;
    PNDIS_BUFFER pBuffer = nullptr;
    NdisUnchainBufferAtFront(pPacket, &pBuffer);
    while (pBuffer != nullptr) {
        PVOID pVa = nullptr;
        UINT length = 0;
        NdisQueryBuffer(pBuffer, &pVa, &length);
        NdisFreeBuffer(pBuffer);
        if (pVa != nullptr) PlatformFreeMemory(pVa, length);
        NdisUnchainBufferAtFront(pPacket, &pBuffer);
    }
    NdisFreePacket(pPacket);
}

void N5ReturnOwnFrame(PADAPTER pAd, PXCU pXcu) {
    if (pXcu == nullptr || pXcu->Source == XCU_SOURCE_NDIS) return;
    N5FreeNdisPacket(pAd, static_cast<PNDIS_PACKET>(pXcu->pNetBufferList));
    pXcu->pNetBufferList = nullptr;
    pXcu->pNetBuffer = nullptr;
}

PXCU Ndis5CommonAllocateNdisPkt(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length, UCHAR FrameFormat) {
    (void)PortNumber;  // always port 0
    if (Length > N5_OWN_PACKET_MAX_LENGTH) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX,
                 "Ndis5CommonAllocateNdisPkt, buffer overflow, Local buffer only allocate %d, but need Size=%d\n",
                 static_cast<int>(N5_OWN_PACKET_MAX_LENGTH), static_cast<int>(Length));
        return nullptr;
    }
    // The form's own header must be there: the unit reads it.
    const ULONG headerNeeded = FrameFormat == XCU_FORMAT_802_11  ? XCU_HEADER_SIZE
                               : FrameFormat == XCU_FORMAT_802_3 ? kEthHeader
                                                                 : 0;
    if (headerNeeded == 0 || Length < headerNeeded || pData == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s: a frame of %d bytes in form 0x%x is refused\n", __func__,
                 static_cast<int>(Length), FrameFormat);
        return nullptr;
    }
    USB_BUS_PRIVATE* pPriv = Private(pAd);
    if (pPriv == nullptr || pPriv->NdisPacketPoolHandle == nullptr || pAd->pTxCfg == nullptr) return nullptr;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_PACKET pPacket = nullptr;
    NdisAllocatePacket(&status, &pPacket, pPriv->NdisPacketPoolHandle);
    if (status != NDIS_STATUS_SUCCESS || pPacket == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s, %d, NdisAllocatePacket fail\n", __func__, __LINE__);
        return nullptr;
    }
    PVOID pMem = nullptr;
    if (PlatformAllocateMemory(pAd, &pMem, Length, kTagOwnFrame) != NDIS_STATUS_SUCCESS || pMem == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s, %d, PlatformAllocateMemory fail\n", __func__, __LINE__);
        NdisFreePacket(pPacket);
        return nullptr;
    }
    PNDIS_BUFFER pBuffer = nullptr;
    NdisAllocateBuffer(&status, &pBuffer, pPriv->NdisBufferPoolHandle, pMem, Length);
    if (status != NDIS_STATUS_SUCCESS || pBuffer == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "alloc ndis buffer  fail\n");
        PlatformFreeMemory(pMem, Length);
        NdisFreePacket(pPacket);
        return nullptr;
    }
    NdisChainBufferAtFront(pPacket, pBuffer);
    PlatformMoveMemory(pMem, pData, Length);

    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
    PXCU pXcu = XmitQueueRemoveHead(&pTx->XcuIdelQueue);
    if (pXcu == nullptr) {
        NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
        N5FreeNdisPacket(pAd, pPacket);
        return nullptr;
    }
    if (FrameFormat == XCU_FORMAT_802_11) {
        FillFrom80211(pAd, pPacket, pBuffer, static_cast<PUCHAR>(pMem), Length, pXcu);
    } else {
        N5XmitFillTxBuffer(pAd, pPacket, pXcu);  // one buffer always fits the unit's list
    }
    pXcu->Source = XCU_SOURCE_DRIVER;
    NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
    // The unit is the caller's alone now; its header takes the shared sequence counter's lock.
    if (FrameFormat == XCU_FORMAT_802_3) N5XmitMake80211Header(pAd, pXcu);
    return pXcu;
}

PXCU N5AllocateOwnFrame(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length) {
    return Ndis5CommonAllocateNdisPkt(pAd, PortNumber, pData, Length, XCU_FORMAT_802_11);
}
