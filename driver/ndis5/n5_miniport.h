// ostrel's NDIS 5.1 miniport: the driver entry and the handler set it registers. The handlers other than
// the entry are stand-ins until their layers are built (standins.cpp).
#pragma once

#include "platform/ndis/ndis51.h"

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
