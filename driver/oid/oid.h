// The OID interface as the rest of the driver calls it: the disconnect worker, the OID dispatch, the trace
// names of ciphers, PHY modes and authentication algorithms, the length of a native 802.11 list record,
// and a port's access-point start state.
#pragma once

#include "driver/frame/adapter.h"

// The disconnect worker behind OID_DOT11_DISCONNECT_REQUEST (oid_reset.cpp): zeroes the two outputs and,
// in OP_STATE, takes the port back to INIT_STATE, ending a link with a disassociation (or the IBSS with
// deauthentications) and its indication. Flag 1 only from the command dispatcher before the radio goes off
// (reason 3, and time for the frame to leave); 0 from every other caller (reason 7).
// STATUS_INVALID_DEVICE_STATE outside OP_STATE.
NDIS_STATUS DisconnectRequest(PADAPTER pAd, PPORT pPort, PULONG pBytesRead, PULONG pBytesNeeded, UCHAR Flag);
// The station side of OID_DOT11_RESET_REQUEST: checks the DOT11_RESET_REQUEST in pBuffer (InputLength
// bytes), resets the port and writes the reset-confirm DOT11_STATUS_INDICATION over the buffer.
NDIS_STATUS ZPMPInfoResetRequest(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG InputLength, ULONG OutputLength,
                                 PULONG pBytesRead, PULONG pBytesWritten, PULONG pBytesNeeded);
// The DOT11_STATISTICS of the port for the statistics query: the header and the counters (Fill), or the
// counters alone (Copy). NDIS_STATUS_BUFFER_OVERFLOW with the length needed when the buffer is shorter.
NDIS_STATUS MpFillDot11Statistics(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG BufferLength, PULONG pBytesWritten,
                                  PULONG pBytesNeeded);
NDIS_STATUS MpCopyDot11StatisticsCounters(PADAPTER pAd, PPORT pPort, PVOID pBuffer, ULONG BufferLength,
                                          PULONG pBytesWritten, PULONG pBytesNeeded);

// The OID dispatch (oid_dispatch.cpp, pennoc): serves one request from the OID table; NDIS_STATUS_PENDING
// when it completes later through N6CompletePendingOid. The table and its searches are in oid_table.h.
NDIS_STATUS ProcessOIDRequest(PADAPTER pAd, struct NDIS_OID_REQUEST* pRequest);

// Trace names (trace_names.cpp). Constant texts that live as long as the driver; any level, any thread.
// A native 802.11 cipher algorithm (DOT11_CIPHER_ALGORITHM); "***UNKNOWN Cipher***" for any other code.
const char* GetDot11CipherAlgoName(ULONG CipherAlgo);
// A PHY mode of CommonCfg.PhyMode (PHY_11BG_MIXED .. PHY_11VHT5G_ONLY); an empty text for any other code.
const char* GetPhyModeName(ULONG PhyMode);
// A native 802.11 authentication algorithm (DOT11_AUTH_ALGORITHM); "***UNKNOWN Alogorithm***" otherwise.
const char* GetDot11AuthAlgoName(ULONG AuthAlgo);

// The byte length of a native 802.11 list record: HeaderSize (its fixed part, 12 for the list headers)
// plus ElementCount elements of ElementSize bytes, a count of 0 measured as 1. FALSE, with 0xFFFFFFFF in
// *pLength, when the length does not fit in 32 bits. List-setting handlers call it before they trust a
// count taken from the caller's buffer.
BOOLEAN N6ComputeListLength(ULONG HeaderSize, ULONG ElementSize, ULONG ElementCount, PULONG pLength);

// PORT::ApStartState values.
constexpr LONG AP_START_STATE_STA = -1;  // the port is a station
constexpr LONG AP_START_STATE_INIT = 0;
constexpr LONG AP_START_STATE_STARTING = 1;
constexpr LONG AP_START_STATE_STARTED = 2;
constexpr LONG AP_START_STATE_RESETTING = 3;
// The port's ApStartState, read in one atomic operation.
LONG ApPortGetStartState(PPORT pPort);
// A reset's release of what the operating system stored in the port: its extra information elements and
// its privacy exemption list.
void OidResetFreePortElements(PADAPTER pAd, PPORT pPort);
// Stores State into the port's ApStartState by one atomic exchange; returns the value it replaced.
LONG ApPortSetStartState(PPORT pPort, LONG State);

// The network list of OID_DOT11_ENUM_BSS_LIST (oid_bss_list.cpp, pennoc): a DOT11_BYTE_ARRAY (12-byte
// header: object header, uNumOfBytes, uTotalNumOfBytes) followed by DOT11_BSS_ENTRY records from the BSS
// repository, or from the scan table when the repository arrays are missing. The repository is merged from
// the scan table first when pNicCfg->bBssListRefresh is 1 (nothing clears it) or, outside the certification
// test mode, when the scan table's size differs from pNicCfg->MergeCount. Entries follow signal strength
// when ScanListByRssi is set. The entries that fit are written; NDIS_STATUS_BUFFER_OVERFLOW when one did not
// (or the buffer is shorter than the header), uTotalNumOfBytes then telling the size all entries need.
NDIS_STATUS Ndis6CommonEnumBssList(PADAPTER pAd, PVOID pBuffer, ULONG BufferLength);

// The BSS repository (bss_repository.cpp, both builds): TRUE when both of its tables were allocated.
BOOLEAN NdisCommonBssRepositoryExists(PADAPTER pAd);
// Merges the scan table into the repository for pPort's BssidRepositTime: the scan's networks stamped now,
// then the older ones it missed while younger than that and on a channel of the channel list (a network
// seen again keeps its older WPS blocks where the new sighting has none). Returns the merged count.
ULONG NdisCommonMergeBssRepository(PADAPTER pAd, PPORT pPort);

// The legacy BSSID list of OID_802_11_BSSID_LIST (n5_bssid_list.cpp, the NDIS 5.1 build's builder, also
// compiled into the shared core): merges the repository, then writes an NDIS_802_11_BSSID_LIST_EX of at most
// 64 NDIS_WLAN_BSSID_EX items (each 4-byte aligned). NDIS_STATUS_SUCCESS with the bytes written, or
// NDIS_STATUS_BUFFER_TOO_SHORT with the bytes needed (the buffer then holds only NumberOfItems).
NDIS_STATUS Ndis5CommonBuildBssidList(PADAPTER pAd, PVOID pBuffer, ULONG BufferLength, ULONG* pBytesWritten,
                                      ULONG* pBytesNeeded);
// The NDIS_802_11_NETWORK_TYPE of a network on Channel with those rates.
ULONG Ndis5CommonBssNetworkType(UCHAR Channel, const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate,
                                UCHAR ExtRateLen);
