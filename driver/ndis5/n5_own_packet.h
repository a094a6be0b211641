// ostrel's packets for the frames the driver sends itself (n5_own_packet.cpp): an NDIS_PACKET of the
// adapter's own pools over a pool copy of the frame, carried by a transmit unit of the shared path. A
// frame comes in one of two forms, named by the caller: XCU_FORMAT_802_11 (it begins with its own 24-byte
// 802.11 header, which the unit keeps as its header: the shared senders' form) or XCU_FORMAT_802_3 (an
// Ethernet frame, headed as SendPackets heads a protocol packet). The form is never guessed from the bytes.
#pragma once

#include "driver/datapath/tx_unit.h"
#include "platform/ndis/ndis51.h"

// The longest frame taken, and the descriptors of each pool.
constexpr ULONG N5_OWN_PACKET_MAX_LENGTH = 2346;
constexpr UINT N5_OWN_PACKET_POOL_SIZE = 128;

// A unit carrying a copy of the frame for port 0 (owner: the driver), or nullptr: a frame longer than
// N5_OWN_PACKET_MAX_LENGTH or shorter than its form's header, an unknown form, no packet, buffer, memory
// or idle unit (this path may take the last idle one). Nothing stays allocated on a failure.
PXCU Ndis5CommonAllocateNdisPkt(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length, UCHAR FrameFormat);
// The services table's allocation for the shared senders, whose frames all carry their 802.11 header.
PXCU N5AllocateOwnFrame(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length);
// Gives a packet of the driver's own back: its buffer, the frame's memory, the packet.
void N5FreeNdisPacket(PADAPTER pAd, PNDIS_PACKET pPacket);
// The services table's return of a driver's unit at its transmit completion.
void N5ReturnOwnFrame(PADAPTER pAd, PXCU pXcu);
// The two pools (made with the transmit contexts, freed with them). FALSE when one could not be made.
BOOLEAN N5AllocateOwnPacketPools(PADAPTER pAd);
void N5FreeOwnPacketPools(PADAPTER pAd);
