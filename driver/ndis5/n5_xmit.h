// ostrel's send side (n5_xmit.cpp): SendPackets, the unit filler and header builder, the two-byte sniff,
// the DHCP/ARP classifier and the completion of a protocol packet.
#pragma once

#include "driver/datapath/tx_unit.h"
#include "platform/ndis/ndis51.h"

// Clears the unit but for its link, index and buffer.
void N5XmitClearUnit(PXCU pXcu);
// Clears the unit (its link, index and buffer kept) and records the packet: entry 0 the unit's header,
// entry 1 its LLC/SNAP header (length 0 until the header builder sets it), the packet's buffers from
// entry 2. NDIS_STATUS_FAILURE for a packet of more than 125 buffers.
NDIS_STATUS N5XmitFillTxBuffer(PADAPTER pAd, PNDIS_PACKET pPacket, PXCU pXcu);
// The 802.11 data header, the LLC/SNAP header and the user priority and queue (from the IPv4 TOS).
void N5XmitMake80211Header(PADAPTER pAd, PXCU pXcu);
// The bytes at Offset and Offset + 1 of a buffer chain (they may lie in two buffers).
NDIS_STATUS N5XmitSniff2BytesFromNdisBuffer(PNDIS_BUFFER pFirstBuffer, UCHAR Offset, PUCHAR pByte0, PUCHAR pByte1);
// TRUE for a DHCP client frame (UDP 68 to 67 behind a 20-byte IPv4 header) or any ARP frame; *pProtocol
// the EtherType, *pbFlag 0, the third output untouched.
BOOLEAN N5XmitCheckDHCPFrame(PADAPTER pAd, PXCU pXcu, USHORT* pProtocol, UCHAR* pbFlag, UCHAR* pUnused);
// The services table's completion of a protocol packet: NdisMSendComplete, one more send completed, one
// fewer pending.
void N5XmitCompleteSendPart(PADAPTER pAd, PVOID pPacket, NDIS_STATUS Status);
