// ostrel's NDIS 5.1 miniport: the driver entry, the handler set it registers, and its services table.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/platform_services.h"
#include "platform/ndis/ndis51.h"
#include "platform/ndis/ndis_oid.h"

// This build's services layer (n5_platform_services.cpp), installed by the driver entry.
extern const PLATFORM_OS_OPS N5PlatformOs;

// The NDIS version read once by the driver entry (NdisGetVersion); the initialize handler copies it into
// the adapter.
extern UINT NdisVersion;

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                       PUNICODE_STRING RegistryPath);

BOOLEAN N5CheckForHang(NDIS_HANDLE MiniportAdapterContext);
void N5Halt(NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS N5Initialize(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray,
                         UINT MediumArraySize, NDIS_HANDLE MiniportAdapterHandle,
                         NDIS_HANDLE WrapperConfigurationContext);
NDIS_STATUS N5ProcessOIDQuery(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                              ULONG InformationBufferLength, PULONG BytesWritten, PULONG BytesNeeded);
NDIS_STATUS N5Reset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS N5ProcessOIDSet(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid, PVOID InformationBuffer,
                            ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded);
NDIS_STATUS N5TransferData(PNDIS_PACKET Packet, PUINT BytesTransferred, NDIS_HANDLE MiniportAdapterContext,
                           NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset, UINT BytesToTransfer);
void N5XmitSendPktHandler(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray, UINT NumberOfPackets);
void N5DevicePnPEvent(NDIS_HANDLE MiniportAdapterContext, NDIS_DEVICE_PNP_EVENT PnPEvent, PVOID InformationBuffer,
                      ULONG InformationBufferLength);
void N5Shutdown(PVOID ShutdownContext);

// Start-up and halt helpers (n5_miniport.cpp).
NDIS_STATUS N5SetAttributes(PADAPTER pAd, NDIS_HANDLE WrapperConfigurationContext);
NDIS_STATUS N5StartUsbInterface(PADAPTER pAd);
// Port 0's release (start-up's failure path and halt): its locks, its work item, its record.
void N5FreePortMemory(PADAPTER pAd);
ULONG N5TermPort(PPORT pPort);
void N5FreePort(PPORT pPort);

// ---- the request entry (n5_request.cpp) ----
constexpr USHORT N5_REQUEST_QUERY = 1;
constexpr USHORT N5_REQUEST_SET = 2;
// The request record of this build's two request handlers: NDIS 5.1's arguments, and the core's request
// record that the OID handlers take (its counts are written back through NDIS's count pointers; both
// pointers lead to the one count NDIS passed).
struct N5_OID_REQUEST {
    PVOID MiniportAdapterContext;
    NDIS_OID Oid;
    USHORT RequestType;
    ULONG PortNumber;
    PVOID InformationBuffer;
    ULONG InformationBufferLength;
    PULONG BytesWritten;
    PULONG BytesNeeded;
    PULONG BytesRead;
    NDIS_OID_REQUEST Core;
};
// The vendor codes carry their direction in this bit (set: the request changes something).
constexpr NDIS_OID ZEV_OID_N5_SET_BIT = 0x00800000;
// A completion kind that completes whatever request is pending (halt: aborted).
constexpr ULONG N5_COMPLETE_OID_ANY = 0xFFFFFFFF;
// Completes the pending request when the kind may complete it (see PLATFORM_OS_OPS::pfnCompletePendingOid);
// TRUE when one was completed (or answered by its entry, when its dispatch had not returned yet).
BOOLEAN N5CompletePendingOID(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status);
