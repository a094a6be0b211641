// The native 802.11 receive context that travels with every received NET_BUFFER_LIST.
#pragma once

#include "platform/ndis/ndis.h"

// Gives the receive record's layout with the single-bit values that combine in uReceiveFlags and
// the revision and size that identify the layout in its header.
constexpr ULONG DOT11_RECV_FLAG_RAW_PACKET = 0x00000001;
constexpr ULONG DOT11_RECV_FLAG_RAW_PACKET_FCS_FAILURE = 0x00000002;
constexpr ULONG DOT11_RECV_FLAG_RAW_PACKET_TIMESTAMP = 0x00000004;
constexpr UCHAR DOT11_EXTSTA_RECV_CONTEXT_REVISION_1 = 1;
constexpr ULONG DOT11_OPERATION_MODE_NETWORK_MONITOR = 0x80000000;

// With 8-byte pointers, padding after usNumberOfMPDUsReceived and ucDataRate puts lRSSI at 20,
// pvMediaSpecificInfo at 32 and ullTimestamp at 40.
struct DOT11_EXTSTA_RECV_CONTEXT {
    NDIS_OBJECT_HEADER Header;
    ULONG uReceiveFlags;
    ULONG uPhyId;
    ULONG uChCenterFrequency;
    USHORT usNumberOfMPDUsReceived;
    LONG lRSSI;
    UCHAR ucDataRate;
    ULONG uSizeMediaSpecificInfo;
    PVOID pvMediaSpecificInfo;
    ULONGLONG ullTimestamp;
};
static_assert(sizeof(void*) != 8 || sizeof(DOT11_EXTSTA_RECV_CONTEXT) == 48);
constexpr USHORT DOT11_SIZEOF_EXTSTA_RECV_CONTEXT_REVISION_1 = 48;
