// The traffic counts every statistics answer is built from, as the receive and transmit paths keep them:
// the port's native 802.11 counters (the PHY in use, the unicast and the multicast MAC counters) and the
// frames the receive indication dropped for want of a buffer. Both builds answer the general counter
// requests from here (pennoc's OID_GEN_STATISTICS too); the utility's statistics request reads the same
// counts. Reads only, without a lock: a count the receive path raises meanwhile may be read one behind.
#pragma once

#include "driver/frame/port.h"
#include "platform/ndis/ndis_oid.h"

// Bytes of the statistics answers.
constexpr ULONG KX_GEN_STATISTICS_LEN = 152;
constexpr ULONG KX_GEN_COUNTER_LEN = 8;

// The port's counters of the PHY in use (the first supported one when the index is out of range).
const DOT11_PHY_FRAME_STATISTICS& PortCurrentPhyCounters(const PORT* pPort);
// Frames the receive indication dropped because every receive buffer was with the operating system.
ULONGLONG PortReceiveNoBufferCount(const PORT* pPort);
// Frames that never went out: completed to their sender with a failure, in the unicast and multicast
// counters (PHY retry failures included).
ULONGLONG PortTransmitErrorCount(const PORT* pPort);
// Frames received that failed their check: FCS errors and frames of the own network that did not decrypt.
ULONGLONG PortReceiveErrorCount(const PORT* pPort);
// A statistics OID into the caller's buffer of BufferLength bytes: 152 bytes for OID_GEN_STATISTICS, 8 for
// the others (0 for an OID it does not know). A shorter buffer gives NDIS_STATUS_BUFFER_TOO_SHORT with the
// bytes needed in *pLength.
NDIS_STATUS PortQueryGenStatistics(PPORT pPort, NDIS_OID Oid, PVOID pBuffer, ULONG BufferLength, ULONG* pLength);
