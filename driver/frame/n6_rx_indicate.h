// Receive indication buffers of the NDIS 6 build: 96 recycled NBLs whose MDLs are re-pointed at
// received frames, per-port batches, two-frame aggregates and A-MSDU subframes.
#pragma once

#include "driver/datapath/rx_cfg.h"
#include "driver/frame/port.h"

// Builds the NBL and NET_BUFFER pools, the dummy MDL buffer and the 96 indicate-buffer records.
NDIS_STATUS Ndis6CommonInitIndicateBuffers(PADAPTER pAd);
// Frees every record made (whatever was made before a failure) and the pools.
void Ndis6CommonFreeIndicateBuffers(PADAPTER pAd);

void Ndis6CommonFillReceiveContext(PADAPTER pAd, PPORT pPort, DOT11_EXTSTA_RECV_CONTEXT* pContext, ULONGLONG Timestamp);
// One 802.11 frame (24-byte header, then LLC/SNAP payload) lying in a bulk-in buffer.
void Ndis6CommonReportEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority,
                                    BOOLEAN bFcsFailure, BOOLEAN bImmediate);
// A buffer that carries two frames; BufferLength bounds every read.
void Ndis6CommonReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                                       USHORT Length2, UCHAR Priority);
// An A-MSDU: 24-byte 802.11 header, then subframes.
void Ndis6CommonReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority,
                                    BOOLEAN bImmediate);

// A record for a frame the driver sends itself: its own 2,346-byte buffer, an MDL over it and an NBL.
struct INTERNAL_SEND_RECORD {
    INTERNAL_SEND_RECORD* pNext;
    PUCHAR pBuffer;
    PMDL pMdl;
    PNET_BUFFER_LIST pNetBufferList;
};
// Builds the 96 internal send records (the NBLs come from the receive NBL pool) and frees them.
NDIS_STATUS Ndis6CommonInitInternalSend(PADAPTER pAd);
void Ndis6CommonFreeInternalSend(PADAPTER pAd);
// Copies a frame the driver sends itself into an internal record and a transmit unit; NULL for 2,347
// bytes or more, or when no record or unit is free.
struct XCU* Ndis6CommonAllocateNdisNetBufferList(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length);
// Gives a unit's internal record back (when its frame has been sent or dropped).
void Ndis6CommonReturnInternalSend(PADAPTER pAd, struct XCU* pXcu);
// Copies one NET_BUFFER into the unit's own buffer; 0 on success, non-zero when the frame is refused.
ULONG N6XmitGetTxbufToXcu(PADAPTER pAd, PPORT pPort, PNET_BUFFER_LIST pNbl, PNET_BUFFER pNb, struct XCU* pXcu);

// Indicates and empties the port's chain of frames waiting for indication.
void RecordWaitToIndicateRxPktsNumbyPort(PADAPTER pAd, ULONG PortNumber);
// Hands a chain of NBLs to NDIS and counts them as held.
void PlatformIndicateRecvPktToNdis(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count);
void N6PlatformIndicateRecvPktToNdis(PADAPTER pAd, PNET_BUFFER_LIST pNbl, ULONG PortNumber, ULONG Count);
