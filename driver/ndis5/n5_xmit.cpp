// ostrel's send side: the protocol stack's Ethernet frames (NDIS_PACKETs through SendPackets) become
// transmit units of the shared path. A unit records the packet's buffers behind its own 802.11 header
// (entry 0) and LLC/SNAP header (entry 1, 0 or 6 bytes) and is marked XCU_FORMAT_802_3, so the shared
// hard transmit sends what follows the 14-byte Ethernet header and never reads the frame as 802.11.
// Also here: the DHCP/ARP classifier of this build and the completion of a protocol packet.
//
// Runs at IRQL up to DISPATCH_LEVEL on any processor. The idle queue is touched only under its lock; a
// unit is filled and marked under that lock and headed after release (it is then the caller's alone).
#include "driver/ndis5/n5_xmit.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_llc.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/ndis51.h"

namespace {

constexpr ULONG kEthHeader = N5_ETH_HEADER_LEN;
constexpr ULONG kMaxEthPayloadLength = 1500;
constexpr USHORT kEtherTypeIpv4 = 0x0800;
constexpr USHORT kEtherTypeArp = 0x0806;
// 802.1D user priority to access-category queue (0 BK, 1 BE, 2 VI, 3 VO).
constexpr UCHAR kPriorityToQueue[8] = {1, 0, 0, 1, 2, 2, 3, 3};
constexpr UCHAR kQueueBestEffort = 1;
constexpr USHORT kFcToDs = 0x0100;
constexpr USHORT kFcPowerMgmt = 0x1000;
constexpr USHORT kFcTypeData = 0x0008;
constexpr ULONG kOpModeSta = 0;
constexpr USHORT kPwrSave = 1;
constexpr ULONG kFirstBufferEntry = 2;
// The send handler's messages.
constexpr ULONG kSendComp = N5_DBG_COMP_OID | N5_DBG_COMP_SECURITY;

void CompleteSend(PADAPTER pAd, PNDIS_PACKET pPacket, NDIS_STATUS Status) {
    NdisMSendComplete(pAd->AdapterHandle, pPacket, Status);
}

// A packet the send handler does not take: a transmit failure of the port (by its Ethernet destination),
// completed with NDIS_STATUS_FAILURE.
void RefuseSend(PADAPTER pAd, PPORT pPort, PNDIS_PACKET pPacket) {
    PNDIS_BUFFER pBuffer = nullptr;
    UINT buffers = 0;
    UINT total = 0;
    NdisQueryPacket(pPacket, nullptr, &buffers, &pBuffer, &total);
    PVOID pVa = nullptr;
    UINT length = 0;
    if (pBuffer != nullptr) NdisQueryBuffer(pBuffer, &pVa, &length);
    XmitCountTransmitFailure(pPort, length >= MAC_ADDR_LEN ? static_cast<const UCHAR*>(pVa) : nullptr);
    CompleteSend(pAd, pPacket, NDIS_STATUS_FAILURE);
}

// The byte at Offset of a unit's frame as its list describes it (0 beyond the frame).
UCHAR UnitByte(const XCU* pXcu, ULONG Offset) {
    ULONG start = 0;
    for (ULONG i = 0; i < pXcu->BufCount && i < XCU_MAX_BUF_LIST; ++i) {
        const XCU_BUF& b = pXcu->BufList[i];
        if (b.pVa != nullptr && Offset >= start && Offset < start + b.Length) return b.pVa[Offset - start];
        start += b.Length;
    }
    return 0;
}

// The classifier over a frame of the driver's own that carries its 802.11 header and an 8-byte LLC/SNAP
// header: the EtherType behind it, and the same two tests as for an Ethernet frame.
BOOLEAN CheckDHCPFrame80211(const XCU* pXcu, USHORT* pProtocol) {
    constexpr ULONG kEthToDot11 = XCU_HEADER_SIZE + 8 - kEthHeader;  // Ethernet offset 14 lies at 32
    const ULONG q = (UnitByte(pXcu, 0) & 0x80) != 0 ? 2 : 0;         // QoS control
    const ULONG shift = kEthToDot11 + q;
    *pProtocol = static_cast<USHORT>((UnitByte(pXcu, 12 + shift) << 8) | UnitByte(pXcu, 13 + shift));
    if (pXcu->FrameLength < XCU_HEADER_SIZE + q + 8) return FALSE;
    return (UnitByte(pXcu, 35 + shift) == 0x44 && UnitByte(pXcu, 37 + shift) == 0x43) || *pProtocol == kEtherTypeArp;
}

}  // namespace

NDIS_STATUS N5XmitSniff2BytesFromNdisBuffer(PNDIS_BUFFER pFirstBuffer, UCHAR Offset, PUCHAR pByte0, PUCHAR pByte1) {
    PUCHAR pVa = nullptr;
    UINT length = 0;
    if (pFirstBuffer != nullptr) NdisQueryBuffer(pFirstBuffer, reinterpret_cast<PVOID*>(&pVa), &length);
    if (pVa == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s - pBufferVA is  NULL, Error, and return this function\n", __func__);
        return NDIS_STATUS_FAILURE;
    }
    // The two bytes may lie in two buffers: each is fetched from the buffer that holds it.
    UCHAR bytes[2] = {};
    ULONG start = 0;
    ULONG want = Offset;
    ULONG got = 0;
    for (PNDIS_BUFFER b = pFirstBuffer; got < 2;) {
        if (want < start + length) {
            bytes[got++] = pVa[want - start];
            ++want;
            continue;
        }
        start += length;
        NdisGetNextBuffer(b, &b);
        if (b == nullptr) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "N5XmitSniff2BytesFromNdisBuffer(offset=%d) ERROR\n",
                     static_cast<int>(Offset));
            return NDIS_STATUS_FAILURE;
        }
        NdisQueryBuffer(b, reinterpret_cast<PVOID*>(&pVa), &length);
        if (pVa == nullptr) {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s - pBufferVA is  NULL, Error, and return this function\n",
                     __func__);
            return NDIS_STATUS_FAILURE;
        }
    }
    *pByte0 = bytes[0];
    *pByte1 = bytes[1];
    return NDIS_STATUS_SUCCESS;
}

void N5XmitClearUnit(PXCU pXcu) {
    XCU* const pNext = pXcu->Next;
    const ULONG index = pXcu->SlotIndex;
    PUCHAR const pTxBuffer = pXcu->pTxBuffer;
    PlatformZeroMemory(pXcu, sizeof(*pXcu));
    pXcu->Next = pNext;
    pXcu->SlotIndex = index;
    pXcu->pTxBuffer = pTxBuffer;
}

NDIS_STATUS N5XmitFillTxBuffer(PADAPTER pAd, PNDIS_PACKET pPacket, PXCU pXcu) {
    N5XmitClearUnit(pXcu);
    pXcu->BufList[0] = XCU_BUF{pXcu->HeaderBuf, XCU_HEADER_SIZE, nullptr};
    pXcu->BufList[1] = XCU_BUF{pXcu->LlcBuf, 0, nullptr};

    UINT buffers = 0;
    UINT total = 0;
    PNDIS_BUFFER pBuffer = nullptr;
    NdisQueryPacket(pPacket, nullptr, &buffers, &pBuffer, &total);
    pXcu->FrameLength = total;
    pXcu->MdlCount = static_cast<UCHAR>(buffers > 0xFF ? 0xFF : buffers);
    pXcu->PortNumber = 0;
    pXcu->pAd = pAd;
    pXcu->pPort = pAd->PortList[0];
    pXcu->FrameFormat = XCU_FORMAT_802_3;
    pXcu->pNetBufferList = pPacket;
    pXcu->pNetBuffer = pPacket;

    ULONG entry = kFirstBufferEntry;
    for (; pBuffer != nullptr; NdisGetNextBuffer(pBuffer, &pBuffer)) {
        PVOID pVa = nullptr;
        UINT length = 0;
        NdisQueryBuffer(pBuffer, &pVa, &length);
        pXcu->BufList[entry] = XCU_BUF{static_cast<PUCHAR>(pVa), length, pBuffer};
        if (entry == kFirstBufferEntry) {
            pXcu->pEthHeader = static_cast<PUCHAR>(pVa);
            pXcu->EthHeaderLength = kEthHeader;
        }
        if (++entry == XCU_MAX_BUF_LIST) {
            pXcu->BufCount = static_cast<UCHAR>(entry);
            return NDIS_STATUS_FAILURE;
        }
    }
    pXcu->BufCount = static_cast<UCHAR>(entry);
    return NDIS_STATUS_SUCCESS;
}

void N5XmitMake80211Header(PADAPTER pAd, PXCU pXcu) {
    PPORT pPort = pXcu->pPort;
    pXcu->pHeader = pXcu->HeaderBuf;
    PUCHAR h = pXcu->HeaderBuf;
    PlatformZeroMemory(h, XCU_HEADER_SIZE);
    const PUCHAR pEth = pXcu->pEthHeader;
    const ULONG firstLength = pXcu->BufList[kFirstBufferEntry].Length;
    pXcu->UserPriority = 0;
    pXcu->QueIdx = kQueueBestEffort;
    // No Ethernet header to read: no first buffer, or one shorter than the header.
    if (pEth == nullptr || firstLength < pXcu->EthHeaderLength) return;

    USHORT fc = kFcTypeData;
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) {
        PlatformMoveMemory(h + 4, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
        PlatformMoveMemory(h + 16, pEth, MAC_ADDR_LEN);
        fc |= kFcToDs;
    } else {
        PlatformMoveMemory(h + 4, pEth, MAC_ADDR_LEN);
        PlatformMoveMemory(h + 16, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    }
    PlatformMoveMemory(h + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    // Sequence control stays 0: the ring writer numbers the frame once it has room for it, so each MSDU
    // takes one number and a frame put back on its queue takes none.
    const bool powerSave = pPort->CommonCfg.bAPSDForcePowerSave != 0 ? true : pAd->StaCfg.Psm == kPwrSave;
    if (powerSave) fc |= kFcPowerMgmt;
    h[0] = static_cast<UCHAR>(fc);
    h[1] = static_cast<UCHAR>(fc >> 8);

    USHORT type = static_cast<USHORT>((pEth[12] << 8) | pEth[13]);
    UCHAR ipOffset = kEthHeader;
    if (type <= kMaxEthPayloadLength) {
        // An 802.3 frame carries its own LLC: the EtherType of its SNAP header, the IP header behind it.
        UCHAR hi = 0;
        UCHAR lo = 0;
        const PNDIS_BUFFER pFirst = static_cast<PNDIS_BUFFER>(pXcu->BufList[kFirstBufferEntry].pMdl);
        if (N5XmitSniff2BytesFromNdisBuffer(pFirst, 20, &hi, &lo) != NDIS_STATUS_SUCCESS) return;
        type = static_cast<USHORT>((hi << 8) | lo);
        ipOffset = 22;
    } else {
        PlatformMoveMemory(pXcu->LlcBuf, N5BridgeTunnelType(type) ? N5_BRIDGE_TUNNEL_HEADER : N5_RFC1042_HEADER,
                           N5_LLC_SNAP_LEN);
        pXcu->bLlcPresent = TRUE;
        pXcu->BufList[1].Length = N5_LLC_SNAP_LEN;
    }
    if (type != kEtherTypeIpv4) {
        DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_TX, "[%s %d] always AC_BE for non-IP packet\n", __func__, __LINE__);
        return;
    }
    UCHAR version = 0;
    UCHAR tos = 0;
    const PNDIS_BUFFER pFirst = static_cast<PNDIS_BUFFER>(pXcu->BufList[kFirstBufferEntry].pMdl);
    if (N5XmitSniff2BytesFromNdisBuffer(pFirst, ipOffset, &version, &tos) != NDIS_STATUS_SUCCESS) return;
    if ((version & 0xF0) != 0x40) return;
    pXcu->UserPriority = static_cast<UCHAR>(tos >> 5);
    pXcu->QueIdx = kPriorityToQueue[pXcu->UserPriority];
}

BOOLEAN N5XmitCheckDHCPFrame(PADAPTER pAd, PXCU pXcu, USHORT* pProtocol, UCHAR* pbFlag, UCHAR* pUnused) {
    (void)pAd;
    (void)pUnused;
    *pbFlag = 0;
    if (pXcu->FrameFormat == XCU_FORMAT_802_11) return CheckDHCPFrame80211(pXcu, pProtocol);
    auto* pPacket = static_cast<PNDIS_PACKET>(pXcu->pNetBuffer);
    if (pPacket == nullptr) return FALSE;
    PNDIS_BUFFER pBuffer = nullptr;
    UINT total = 0;
    NdisQueryPacket(pPacket, nullptr, nullptr, &pBuffer, &total);
    PUCHAR pVa = nullptr;
    UINT length = 0;
    if (pBuffer != nullptr) NdisQueryBuffer(pBuffer, reinterpret_cast<PVOID*>(&pVa), &length);
    if (pVa == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_TX, "%s - pVirtualAddress is  NULL, Error, and return this function\n",
                 __func__);
        return FALSE;
    }
    // Bytes 12-13, 35 and 37 of the frame, each from the buffer that holds it; bytes past the frame are 0.
    UCHAR at[4] = {};
    constexpr ULONG kOffsets[4] = {12, 13, 35, 37};
    ULONG start = 0;
    for (PNDIS_BUFFER b = pBuffer; b != nullptr; NdisGetNextBuffer(b, &b)) {
        PUCHAR p = nullptr;
        UINT n = 0;
        NdisQueryBuffer(b, reinterpret_cast<PVOID*>(&p), &n);
        if (p != nullptr) {
            for (ULONG i = 0; i < 4; ++i)
                if (kOffsets[i] >= start && kOffsets[i] < start + n) at[i] = p[kOffsets[i] - start];
        }
        start += n;
    }
    *pProtocol = static_cast<USHORT>((at[0] << 8) | at[1]);
    DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_TX, "ZPMPCheckDHCPFrame - DHCP or ARP Packet, Protocol =%x; Pkt_Length=%d \n",
             *pProtocol, static_cast<int>(total));
    return (at[2] == 0x44 && at[3] == 0x43) || *pProtocol == kEtherTypeArp;
}

void N5XmitCompleteSendPart(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status) {
    CompleteSend(pAd, static_cast<PNDIS_PACKET>(pPacket), Status);
    InterlockedIncrement(&pAd->SendCompleteCount);
    InterlockedDecrement(&pAd->PendingSendNblCount);
}

void N5XmitSendPktHandler(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray, UINT NumberOfPackets) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    PPORT pPort = pAd->PortList[0];
    const NDIS_STATUS ready = XmitCheckHWReadyToSend(pAd, pPort);
    // (This build has no network-monitor mode, so only the readiness check refuses a whole call.)
    if (ready != NDIS_STATUS_SUCCESS) {
        DBGPRINT(DBG_LVL_ERROR, kSendComp,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!!XmitCheckHWReadyToSend failed! PortNumber = %d, Error status = "
                 "0x%08x.\n",
                 __func__, __LINE__, pPort != nullptr ? static_cast<int>(pPort->PortNumber) : 0,
                 static_cast<unsigned>(ready));
        for (UINT i = 0; i < NumberOfPackets; ++i) RefuseSend(pAd, pPort, PacketArray[i]);
        return;
    }
    TX_CFG* pTx = pAd->pTxCfg;
    UINT queued = 0;
    UINT i = 0;
    bool stopped = false;
    for (; i < NumberOfPackets; ++i) {
        PNDIS_PACKET pPacket = PacketArray[i];
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS) || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS) ||
            ((pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) == 0 && pAd->OpMode == kOpModeSta)) {
            RefuseSend(pAd, pPort, pPacket);
            continue;
        }
        NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
        // The last idle unit is never given to a protocol packet.
        if (pTx->XcuIdelQueue.Head == pTx->XcuIdelQueue.Tail) {
            NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
            DBGPRINT(DBG_LVL_WARN, kSendComp,
                     "[ORBO:N5Transmit][%s][Line:%d]----->!!!WARNNING!!! pTxCfg->XcuIdelQueue is empty.\n", __func__,
                     __LINE__);
            stopped = true;
            break;
        }
        PXCU pXcu = XmitQueueRemoveHead(&pTx->XcuIdelQueue);
        if (pXcu == nullptr) {
            NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
            DBGPRINT(DBG_LVL_WARN, kSendComp,
                     "[ORBO:N5Transmit][%s][Line:%d]----->!!!WARNNING!!! Get entry from pTxCfg->XcuIdelQueue is "
                     "pXcu = 0x%p.\n",
                     __func__, __LINE__, static_cast<void*>(pXcu));
            stopped = true;
            break;
        }
        if (N5XmitFillTxBuffer(pAd, pPacket, pXcu) != NDIS_STATUS_SUCCESS) {
            XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
            NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
            DBGPRINT(DBG_LVL_WARN, kSendComp,
                     "[ORBO:N5Transmit][%s][Line:%d]----->!!!WARNNING!!! Packet[%d]Cant get buf\n", __func__, __LINE__,
                     static_cast<int>(i));
            stopped = true;
            break;
        }
        NDIS_SET_PACKET_STATUS(pPacket, NDIS_STATUS_PENDING);
        pXcu->Source = XCU_SOURCE_NDIS;
        NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);

        N5XmitMake80211Header(pAd, pXcu);
        InterlockedIncrement(&pAd->PendingSendNblCount);
        if (XmitSendPacket(pAd, 0, pXcu) != NDIS_STATUS_SUCCESS) {
            NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
            pXcu->pNetBufferList = nullptr;
            pXcu->pNetBuffer = nullptr;
            XmitQueueInsertTail(&pTx->XcuIdelQueue, pXcu);
            NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
            InterlockedDecrement(&pAd->PendingSendNblCount);
            NDIS_SET_PACKET_STATUS(pPacket, NDIS_STATUS_FAILURE);
            DBGPRINT(DBG_LVL_WARN, kSendComp,
                     "[ORBO:N5Transmit][%s][Line:%d]----->!!!WARNNING!!! Packet[%d]Send fail!\n", __func__, __LINE__,
                     static_cast<int>(i));
            stopped = true;
            break;
        }
        ++queued;
    }
    if (stopped) {
        DBGPRINT(DBG_LVL_WARN, kSendComp, "[N5SendPkt][Line:%d]Return remain failure Packet from %d to %d\n", __LINE__,
                 static_cast<int>(i), static_cast<int>(NumberOfPackets));
        // These packets were not sent: their protocol learns so (a success here would say they went out).
        for (UINT k = i; k < NumberOfPackets; ++k) RefuseSend(pAd, pPort, PacketArray[k]);
    }
    constexpr ULONG kNoWake = fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                              fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS;
    if (queued != 0 && (pAd->Flags & kNoWake) == 0 && pAd->pHifCfg != nullptr)
        NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
}
