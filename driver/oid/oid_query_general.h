// The general (OID_GEN_*) and 802.3 queries, answered alike by both builds: constants of the design, the
// adapter's identity, the link speed and the traffic counters. Each handler takes the adapter and the
// request and returns the request's status; none changes driver state.
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/ndis_oid.h"

// The driver version both version queries report (NDIS 5.1); the answer is its low 16 bits.
extern ULONG DriverVersionValue;

// One general query's working values: the scalar slot, the bytes to answer and where they are.
struct N5_QUERY {
    ULONG QueryValue;
    ULONG QueryLength;
    const VOID* QueryData;
    UCHAR Buffer[8];  // a 64-bit counter's answer
    // A status other than success ends the query with it before the tail (counts as the answer left them).
    NDIS_STATUS Status;
    // A block the answer was built in, freed (BlockLength bytes) after the tail; NULL: none.
    PVOID pBlock;
    ULONG BlockLength;
    UCHAR Record[36];  // a small record's answer (the legacy SSID, configuration, rate and type lists)
};
// Fills the answer of one general query on the port; FALSE: the handler refuses this port.
using N5_QUERY_PREPARE = BOOLEAN (*)(PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST pNdisRequest, N5_QUERY* pQuery);

// The frame every general and legacy 802.11 query runs in: the port check (when bPortCheck: only station-type
// ports, else NDIS_STATUS_INVALID_OID with nothing written), the answer Prepare gives, then the tail:
// BytesNeeded is the answer's size; a shorter buffer gets NDIS_STATUS_BUFFER_TOO_SHORT with BytesWritten 0,
// else the answer is copied and BytesWritten set. A Status set by Prepare ends the query with it before the
// tail; a block Prepare allocated (pBlock) is freed at the end in every case.
NDIS_STATUS N5QueryFrame(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest, const char* Name, BOOLEAN bPortCheck,
                         N5_QUERY_PREPARE Prepare);

NDIS_STATUS N5QueryOidGenSupportedList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenHardwareStatus(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMediaSupported(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMediaInUse(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenPhysicalMedium(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMaximumLookahead(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMaximumFrameSize(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenLinkSpeed(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenTransmitBufferSpace(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenReceiveBufferSpace(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenTransmitBlockSize(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenReceiveBlockSize(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenVendorId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenVendorDescription(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenVendorDriverVersion(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenCurrentPacketFilter(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenCurrentLookahead(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenDriverVersion(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMaximumTotalSize(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMacOptions(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenMediaConnectStatus(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenXmitOk(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenRcvOk(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenXmitError(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenRcvError(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenRcvNoBuffer(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenRcvCrcError(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOidGenTransmitQueueLength(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOid8023PermanentAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOid8023CurrentAddress(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOid8023MulticastList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
NDIS_STATUS N5QueryOid8023MaximumListSize(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);

// The link speed OID_GEN_LINK_SPEED reports for the port, in units of 100 bit/s; *pRateIdx is the rate
// table's index used (0 when none was).
ULONG N5QueryLinkSpeed(PADAPTER pAd, PPORT pPort, ULONG* pRateIdx);

// ---- Legacy 802.11 queries (oid_query_legacy.cpp) -------------------------------------------------------
// The NDIS_802_11_CONFIGURATION of the port (also the private configuration query).
NDIS_STATUS N5OidQuery80211Configuration(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The BSSID of the network joined (OpMode 0), six zeros under access-point operation.
NDIS_STATUS N5QueryOid80211BSSID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The build's legacy BSSID list (PLATFORM_OS_OPS::pfnBuildBssidList) in station operation, else no data.
NDIS_STATUS N5QueryOid80211BssidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The 25 general, 802.3 and legacy 802.11 rows served by one switch on the OID.
NDIS_STATUS N5QueryOidGeneralOID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest);
// The centre frequency (kHz) the legacy records give a channel: 1 to 13 and 14 by the 2.4 GHz band, the
// listed 5 GHz channels by 5,000,000 + 5,000 x channel, any other number 2,412,000.
ULONG N5ChannelToDsConfig(UCHAR Channel);
