// The access point's side of the native Wi-Fi configuration requests, its MAC access-control list, the
// indications that show a SoftAP's stations to the operating system, the power-management tracking of a
// station and the choice of a start channel's 40 MHz secondary channel (driver/softap/ap_config.cpp,
// ap_indicate.cpp).
#pragma once

#include "driver/frame/adapter.h"

// The address the operating system is shown as the one peer of the driver's own SoftAP (an ad hoc network
// to the operating system), and the sequence markers of the SoftAP's indications.
constexpr UCHAR AP_INDICATE_PEER_ADDR[MAC_ADDR_LEN] = {0xF0, 0x50, 0x40, 0x30, 0x20, 0x10};
constexpr ULONG AP_INDICATE_MARKER_CONNECTION_START = 2;
constexpr ULONG AP_INDICATE_MARKER_CONNECTION_COMPLETION = 3;
constexpr ULONG AP_INDICATE_MARKER_START = 4;  // the association start of a SoftAP start
constexpr ULONG AP_INDICATE_MARKER_ASSOCIATION_COMPLETION = 5;
// AP event log codes.
constexpr USHORT AP_EVENT_RESTART = 0;
constexpr USHORT AP_EVENT_ASSOCIATED = 1;
constexpr USHORT AP_EVENT_DISASSOCIATED = 2;
constexpr USHORT AP_EVENT_AGED_OUT = 3;
constexpr USHORT AP_EVENT_COUNTERMEASURES = 4;
constexpr USHORT AP_EVENT_BAD_PSK = 5;
// The reason code of a Disassociation to a station the access-control list no longer admits.
constexpr USHORT AP_ACL_DISASSOC_REASON = 2;

// An empty routine some start, halt and reset paths call.
void EmptyPortHandler(PPORT pPort);
// Whether the cipher forms a valid unicast or multicast pair with the authentication algorithm.
BOOLEAN ApInfoIsValidUnicastCipherPair(ULONG AuthAlgo, ULONG Cipher);
BOOLEAN ApInfoIsValidMulticastCipherPair(ULONG AuthAlgo, ULONG Cipher);
// TRUE: the station may use the access point (port 0's list).
BOOLEAN ApCheckAccessControlList(PADAPTER pAd, const UCHAR* pAddr);
// Applies a newly set list to the associated stations of port 0: a refused station is sent a
// Disassociation (reason 2) when associated, and removed.
void ApUpdateAccessControlList(PADAPTER pAd);
// The connection start and completion that show the driver's SoftAP as an ad hoc network.
void APIndicateConnectStatus(PADAPTER pAd, PPORT pPort);
// The association start and completion of a peer of port 0 (the completion carries the last beacon).
void APPlatformIndicateAssociationStatus(PADAPTER pAd, const UCHAR* pPeer, ULONG Marker);
// The station's power-management bit as its frames carry it: a wake-up releases its buffered frames; the
// previous Psm (0 when nothing was done).
UCHAR APPsIndicate(PADAPTER pAd, PPORT pPort, const UCHAR* pTa, UCHAR Wcid, UCHAR Signal, UCHAR Pm);
// The secondary channel of a 40 MHz pair: 1 above, 3 below, 0 none (5 GHz: unchanged for an unknown channel).
void ApGet5GExtChannelOffset(UCHAR Channel, PUCHAR pOffset);
void ApGet24GExtChannelOffset(PADAPTER pAd, UCHAR Channel, PUCHAR pOffset);
// Marks which legacy rates an associating station supports (RateSupported from SupRate).
void ApSetRateSupportFlags(PMAC_TAB_ENTRY pEntry);
// The refresh of capability and ERP element, the HT protection mode from the stations, and the reset of
// the chip's skip-transmit bit of every client.
void APUpdateCapabilityAndErpIe(PADAPTER pAd);
void ApUpdateErpProtection(PADAPTER pAd);
void APMainCheckWlanTxStop(PADAPTER pAd, PPORT pPort);
