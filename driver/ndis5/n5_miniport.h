// ostrel's NDIS 5.1 miniport: the driver entry, the handler set it registers, and its services table.
// The handlers not built yet are stand-ins (standins.cpp).
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/platform_services.h"
#include "platform/ndis/ndis51.h"

// This build's services layer (n5_platform_services.cpp), installed by the driver entry.
extern const PLATFORM_OS_OPS N5PlatformOs;

// The NDIS version read once by the driver entry (NdisGetVersion); the initialize handler copies it into
// the adapter.
extern UINT NdisVersion;

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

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
