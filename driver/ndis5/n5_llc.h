// The LLC/SNAP headers ostrel's send and receive sides put in front of, or take off, an Ethernet payload
// (IEEE 802.1H): RFC 1042, and the bridge tunnel for the EtherTypes of its list (IPX, AARP).
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG N5_ETH_HEADER_LEN = 14;
constexpr ULONG N5_LLC_SNAP_LEN = 6;
constexpr UCHAR N5_RFC1042_HEADER[N5_LLC_SNAP_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr UCHAR N5_BRIDGE_TUNNEL_HEADER[N5_LLC_SNAP_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};

// An EtherType of the 802.1H list, carried under the bridge-tunnel header.
constexpr bool N5BridgeTunnelType(USHORT Type) { return Type == 0x8137 || Type == 0x80F3; }
