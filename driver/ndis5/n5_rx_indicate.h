// ostrel's receive indication (n5_rx_indicate.cpp): received 802.11 data frames converted in place to
// Ethernet form and indicated through the NDIS 5 lookahead indication.
#pragma once

#include "driver/frame/adapter.h"

// One frame (24-byte 802.11 header and payload, Length counting both).
void Ndis5CommonReportEthFrameToLLC(PADAPTER pAd, PUCHAR pFrame, USHORT Length);
// A two-frame aggregate: the first payload behind the 802.11 header, then the second frame's own 14-byte
// header and payload; both must lie within BufferLength. A frame of more than 1500 Ethernet bytes is
// dropped.
void Ndis5CommonReportAggEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG BufferLength,
                                       USHORT Payload1Size, USHORT Payload2Size);
// Every subframe of an A-MSDU (the port, priority and flag are not used).
void Ndis5CommonReportAMSDUEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, USHORT Length, UCHAR UserPriority,
                                         UCHAR Flag);

// The services table's entries over the three.
void N5ReportEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority,
                           BOOLEAN bFcsFailure, BOOLEAN bImmediate);
void N5ReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                              USHORT Length2, UCHAR Priority);
void N5ReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority, BOOLEAN bImmediate);
