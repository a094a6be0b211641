// ostrel's receive indication: a received data frame is turned from 802.11 to Ethernet form in place in
// its bulk-in buffer (the 14-byte header written just in front of the data it heads) and indicated with
// the NDIS 5 lookahead indication, the whole frame in the lookahead, one frame at a time. No packet pool
// and no copy: only an A-MSDU subframe with an RFC 1042 header uses a 14-byte local header.
//
// Runs in the shared receive path's context; no lock of its own. Every read is bounded by the length the
// receive path gave: a payload too short for the LLC/SNAP header it starts with is indicated whole as
// 802.3 rather than read past its end.
#include "driver/ndis5/n5_rx_indicate.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_llc.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/ndis5/usb/n5_usb_private.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/ndis51.h"

namespace {

constexpr ULONG kWifiHeader = 24;
constexpr ULONG kEthHeader = N5_ETH_HEADER_LEN;
constexpr ULONG kSnapWithType = N5_LLC_SNAP_LEN + 2;
constexpr ULONG kMaxAggEthLength = 1500;
constexpr USHORT kFcFromDs = 0x0200;

// The payload begins with the LLC/SNAP header and holds its EtherType too.
bool StartsWith(const UCHAR* p, ULONG length, const UCHAR (&prefix)[N5_LLC_SNAP_LEN]) {
    return length >= kSnapWithType && PlatformEqualMemory(p, prefix, sizeof(prefix));
}

USHORT Be16(const UCHAR* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }

void Indicate(PADAPTER pAd, PUCHAR pHeader, PUCHAR pData, ULONG Length) {
    // A protocol may ask for the data again through TransferData while the indication runs.
    USB_BUS_PRIVATE* pPriv = pAd->pHifCfg != nullptr ? pAd->pHifCfg->pBusPrivate : nullptr;
    if (pPriv != nullptr) {
        pPriv->pIndicatedData = pData;
        pPriv->IndicatedLength = Length;
    }
    NdisMEthIndicateReceive(pAd->AdapterHandle, pAd, pHeader, kEthHeader, pData, Length, Length);
    if (pPriv != nullptr) {
        pPriv->pIndicatedData = nullptr;
        pPriv->IndicatedLength = 0;
    }
    NdisMEthIndicateReceiveComplete(pAd->AdapterHandle);
}

// The first frame of pFrame (802.11 header, L payload bytes) in Ethernet form in place: the header's
// address and the start and length of the data it heads. Returns the Ethernet header (in the buffer).
PUCHAR ConvertInPlace(PPORT pPort, PUCHAR pFrame, ULONG L, PUCHAR* ppData, ULONG* pDataLength) {
    UCHAR da[MAC_ADDR_LEN];
    UCHAR sa[MAC_ADDR_LEN];
    PlatformMoveMemory(da, pFrame + 4, MAC_ADDR_LEN);
    const USHORT fc = static_cast<USHORT>(pFrame[0] | (pFrame[1] << 8));
    const bool infra = pPort != nullptr && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    const bool directLinkPeer = pPort != nullptr && (fc & kFcFromDs) == 0 && pPort->DLSCapable != 0;
    PlatformMoveMemory(sa, pFrame + (infra && !directLinkPeer ? 16 : 10), MAC_ADDR_LEN);

    PUCHAR p = pFrame + kWifiHeader;
    PUCHAR pData = p;
    ULONG dataLength = L;
    USHORT typeOrLength = static_cast<USHORT>(L);
    if ((StartsWith(p, L, N5_RFC1042_HEADER) && !N5BridgeTunnelType(Be16(p + 6))) ||
        StartsWith(p, L, N5_BRIDGE_TUNNEL_HEADER)) {
        typeOrLength = Be16(p + 6);
        pData = p + kSnapWithType;
        dataLength = L - kSnapWithType;
    }
    PUCHAR pEth = pData - kEthHeader;
    PlatformMoveMemory(pEth, da, MAC_ADDR_LEN);
    PlatformMoveMemory(pEth + 6, sa, MAC_ADDR_LEN);
    pEth[12] = static_cast<UCHAR>(typeOrLength >> 8);
    pEth[13] = static_cast<UCHAR>(typeOrLength);
    *ppData = pData;
    *pDataLength = dataLength;
    return pEth;
}

}  // namespace

void Ndis5CommonReportEthFrameToLLC(PADAPTER pAd, PUCHAR pFrame, USHORT Length) {
    if (pAd == nullptr || pFrame == nullptr || Length < kWifiHeader) return;
    PUCHAR pData = nullptr;
    ULONG dataLength = 0;
    PUCHAR pEth = ConvertInPlace(pAd->PortList[0], pFrame, Length - kWifiHeader, &pData, &dataLength);
    Indicate(pAd, pEth, pData, dataLength);
}

void Ndis5CommonReportAggEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG BufferLength,
                                       USHORT Payload1Size, USHORT Payload2Size) {
    if (pAd == nullptr || pFrame == nullptr) return;
    // Both frames must lie in the buffer the receive path handed over.
    const ULONG need = kWifiHeader + static_cast<ULONG>(Payload1Size) + kEthHeader + Payload2Size;
    if (need > BufferLength) return;
    PUCHAR pData = nullptr;
    ULONG dataLength = 0;
    PUCHAR pEth = ConvertInPlace(pPort, pFrame, Payload1Size, &pData, &dataLength);
    UCHAR header[kEthHeader];
    PlatformMoveMemory(header, pEth, kEthHeader);
    if (kEthHeader + dataLength <= kMaxAggEthLength) Indicate(pAd, pEth, pData, dataLength);
    PUCHAR pSecond = pFrame + kWifiHeader + Payload1Size;
    PlatformMoveMemory(pSecond, header, kEthHeader);
    if (kEthHeader + static_cast<ULONG>(Payload2Size) <= kMaxAggEthLength)
        Indicate(pAd, pSecond, pSecond + kEthHeader, Payload2Size);
}

void Ndis5CommonReportAMSDUEthFrameToLLC(PADAPTER pAd, PPORT, PUCHAR pFrame, USHORT Length, UCHAR, UCHAR) {
    if (pAd == nullptr || pFrame == nullptr || Length < kWifiHeader) return;
    DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX, "Ndis6CommonReportAMSDUEthFrameToLLC\n");
    PUCHAR p = pFrame + kWifiHeader;
    ULONG remaining = Length - kWifiHeader;
    while (remaining > kEthHeader) {
        const USHORT n = Be16(p + 12);
        ULONG total = static_cast<ULONG>(n) + kEthHeader;
        if (remaining < total || n == 0) {
            DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX, "A-MSDU!break;.Payload1Size = %d. TotalDataLen = %d\n",
                     static_cast<int>(n), static_cast<int>(remaining));
            break;
        }
        PUCHAR msdu = p + kEthHeader;
        if (StartsWith(msdu, n, N5_RFC1042_HEADER)) {
            UCHAR header[kEthHeader];
            PlatformMoveMemory(header, p, 2 * MAC_ADDR_LEN);
            header[12] = msdu[6];
            header[13] = msdu[7];
            DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX, "A-MSDU!Has SNAP LLC format Payload1Size = %d. pro = %x %x %x %x.\n",
                     static_cast<int>(n), msdu[6], msdu[7], n > 8 ? msdu[8] : 0, n > 9 ? msdu[9] : 0);
            Indicate(pAd, header, msdu + kSnapWithType, n - kSnapWithType);
        } else {
            DBGPRINT(DBG_LVL_LOUD, N5_DBG_COMP_RX, "A-MSDU!No SNAP LLC format Payload1Size = %d.\n",
                     static_cast<int>(n));
            Indicate(pAd, p, msdu, n);
        }
        total = (total + 3) & ~3UL;
        if (remaining < total) break;
        remaining -= total;
        p += total;
    }
}

// The services table's receive entries.
void N5ReportEthFrameToLLC(PADAPTER pAd, PPORT, PUCHAR pFrame, ULONG Length, UCHAR, BOOLEAN, BOOLEAN) {
    if (Length > 0xFFFF) return;
    Ndis5CommonReportEthFrameToLLC(pAd, pFrame, static_cast<USHORT>(Length));
}

void N5ReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                              USHORT Length2, UCHAR) {
    Ndis5CommonReportAggEthFrameToLLC(pAd, pPort, pBuffer, BufferLength, Length1, Length2);
}

void N5ReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority, BOOLEAN bImmediate) {
    if (Length > 0xFFFF) return;
    Ndis5CommonReportAMSDUEthFrameToLLC(pAd, pPort, pFrame, static_cast<USHORT>(Length), Priority, bImmediate);
}

NDIS_STATUS N5TransferData(PNDIS_PACKET Packet, PUINT BytesTransferred, NDIS_HANDLE MiniportAdapterContext,
                           NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset, UINT BytesToTransfer) {
    (void)MiniportReceiveContext;
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "====> N5TransferData\n");
    if (Packet == nullptr || BytesTransferred == nullptr || pAd == nullptr) return status;
    UINT buffers = 0;
    UINT total = 0;
    PNDIS_BUFFER pBuffer = nullptr;
    NdisQueryPacket(Packet, nullptr, &buffers, &pBuffer, &total);
    if (total < BytesToTransfer) return status;
    PUCHAR pVa = nullptr;
    UINT length = 0;
    if (pBuffer != nullptr) NdisQueryBuffer(pBuffer, reinterpret_cast<PVOID*>(&pVa), &length);
    if (pVa == nullptr) return status;
    // The source is the frame being indicated, and only inside it: outside an indication, or past its end,
    // there is nothing to copy.
    const USB_BUS_PRIVATE* pPriv = pAd->pHifCfg != nullptr ? pAd->pHifCfg->pBusPrivate : nullptr;
    if (pPriv == nullptr || pPriv->pIndicatedData == nullptr || ByteOffset > pPriv->IndicatedLength ||
        BytesToTransfer > pPriv->IndicatedLength - ByteOffset) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_RX, "N5TransferData: %u bytes at %u are not in the indicated frame\n",
                 BytesToTransfer, ByteOffset);
        return status;
    }
    const UCHAR* pSource = pPriv->pIndicatedData + ByteOffset;
    *BytesTransferred = 0;
    UINT left = BytesToTransfer;
    while (true) {
        if (length >= left) {
            PlatformMoveMemory(pVa, pSource, left);
            *BytesTransferred += left;
            status = NDIS_STATUS_SUCCESS;
            break;
        }
        PlatformMoveMemory(pVa, pSource, length);
        *BytesTransferred += length;
        pSource += length;
        left -= length;
        NdisGetNextBuffer(pBuffer, &pBuffer);
        if (pBuffer == nullptr) break;
        NdisQueryBuffer(pBuffer, reinterpret_cast<PVOID*>(&pVa), &length);
        if (pVa == nullptr || length == 0) break;
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<==== ZPMPTransferData\n");
    return status;
}
