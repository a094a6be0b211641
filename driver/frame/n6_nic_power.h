// The NDIS 6 common layer's requests that need the adapter's own state: the native 802.11 NIC power state
// (the software radio switch, persisted as the registry value "Radio"), the general statistics, the
// supported PHY types, the deferred WLAN reset, the connected station port and the release of the per-port
// buffers the native Wi-Fi requests store. The NIC power state may be set at DISPATCH_LEVEL: the radio switch
// then runs on the port's I/O work item at PASSIVE_LEVEL. The statistics and PHY-type functions only read.
#pragma once

#include "driver/frame/ndis_common.h"

#include "driver/frame/port.h"
#include "driver/frame/port_counters.h"
#include "platform/ndis/ndis_oid.h"

constexpr NDIS_STATUS NDIS_STATUS_BUFFER_OVERFLOW = static_cast<NDIS_STATUS>(0x80000005);
constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019);
// Radio-state marker values.
constexpr ULONG KX_RADIO_STATE_ON = 0xFFFFFFFF;
constexpr ULONG KX_RADIO_STATE_OFF = 2;

// OID_DOT11_NIC_POWER_STATE set: one BOOLEAN byte. Success (nothing to do, or done at once below
// DISPATCH_LEVEL), NDIS_STATUS_PENDING (deferred to the port's work item) or NDIS_STATUS_INVALID_LENGTH with
// BytesNeeded 1 for an empty buffer.
NDIS_STATUS Ndis6CommonPortSetNicPowerState(PADAPTER pAd, PPORT pPort, NDIS_OID_REQUEST* pRequest);
// The radio switch for the new software state (the port's work item; the context is the port).
void Ndis6CommonPortSetNicPowerStateHandler(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// Writes "Radio" = "1" (software radio off) or "0"; the write status, or the open status.
NDIS_STATUS Ndis6CommonWriteRadioRegistry(PADAPTER pAd, BOOLEAN bRadioOff);
// Stores the request in the port and queues the port's I/O work item with the routine and the port.
NDIS_STATUS Ndis6CommonQueueWorkItem(PADAPTER pAd, PPORT pPort, PVOID pRequest, NDIS_IO_WORKITEM_ROUTINE Routine);
// pennoc's body of the deferred WLAN reset (the services table's pfnQueueWlanReset): the reset work item runs
// Routine with the adapter and clears bWlanResetPending.
NDIS_STATUS N6QueueWlanReset(PADAPTER pAd, WLAN_RESET_ROUTINE Routine);
// Port 0 when it is an active, connected extensible station.
void Ndis6CommonGetActiveStaPort(PADAPTER pAd, ULONG* pPortNumber, BOOLEAN* pFound);
// A statistics OID into the caller's buffer (PortQueryGenStatistics: the counts the receive and transmit
// paths keep).
NDIS_STATUS Ndis6CommonQueryStatistics(PPORT pPort, NDIS_OID Oid, PVOID pBuffer, ULONG BufferLength, ULONG* pLength);
// Copies the adapter's supported PHY types into room for Room entries (NDIS_STATUS_BUFFER_OVERFLOW when they
// do not all fit).
NDIS_STATUS Ndis6CommonCopySupportedPhyTypes(PADAPTER pAd, ULONG Room, DOT11_SUPPORTED_PHY_TYPES* pOut);
// The DOT11 PHY types of the port's PHY mode (up to 4) into room for MaxEntries: uTotalNumOfEntries the
// mode's count, uNumOfEntries the types written; NDIS_STATUS_BUFFER_OVERFLOW when they did not all fit. A
// mode above 12 leaves *pOut alone.
NDIS_STATUS Ndis6CommonPhyModeToDot11PhyTypes(PADAPTER pAd, PPORT pPort, ULONG MaxEntries,
                                              DOT11_SUPPORTED_PHY_TYPES* pOut);
// Frees the port's stored variable IEs and privacy exemption list (an active port only), and both plus the
// port's MLME timers for port 0 at halt.
void Ndis6CommonPortFreeVariableIE(PPORT pPort);
void Ndis6CommonPortFreePrivacyExemptionList(PPORT pPort);
void Ndis6CommonFreePortResources(PADAPTER pAd);
