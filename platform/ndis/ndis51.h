// The NDIS 5.1 miniport interface as ostrel's edge sees it: the wrapper, the 5.1 characteristics record
// and the registration. Only ostrel's edge files include this header.
#pragma once

#include "platform/ndis/ndis.h"

struct NDIS_PACKET;  // opaque: the packet descriptors of NDIS 5.1
using PNDIS_PACKET = NDIS_PACKET*;
using PPNDIS_PACKET = PNDIS_PACKET*;
using PUINT = UINT*;
using PBOOLEAN = BOOLEAN*;
using PNDIS_MEDIUM = NDIS_MEDIUM*;
using PNDIS_STATUS = NDIS_STATUS*;

using W_CHECK_FOR_HANG_HANDLER = BOOLEAN (*)(NDIS_HANDLE MiniportAdapterContext);
using W_HALT_HANDLER = void (*)(NDIS_HANDLE MiniportAdapterContext);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                                             PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                                             NDIS_HANDLE MiniportAdapterHandle,
                                             NDIS_HANDLE WrapperConfigurationContext);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                    PVOID InformationBuffer, ULONG InformationBufferLength,
                                                    PULONG BytesWritten, PULONG BytesNeeded);
using W_RESET_HANDLER = NDIS_STATUS (*)(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                  PVOID InformationBuffer, ULONG InformationBufferLength,
                                                  PULONG BytesRead, PULONG BytesNeeded);
using W_TRANSFER_DATA_HANDLER = NDIS_STATUS (*)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                                NDIS_HANDLE MiniportAdapterContext, NDIS_HANDLE MiniportReceiveContext,
                                                UINT ByteOffset, UINT BytesToTransfer);
using W_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray,
                                        UINT NumberOfPackets);
using W_PNP_EVENT_NOTIFY_HANDLER = void (*)(NDIS_HANDLE MiniportAdapterContext, NDIS_DEVICE_PNP_EVENT PnPEvent,
                                            PVOID InformationBuffer, ULONG InformationBufferLength);
using W_MINIPORT_SHUTDOWN_HANDLER = void (*)(PVOID ShutdownContext);

// The NDIS 5.1 miniport characteristics (124 bytes in the i386 build). Slots this model never calls are
// plain pointers.
struct NDIS51_MINIPORT_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
    PVOID DisableInterruptHandler;
    PVOID EnableInterruptHandler;
    W_HALT_HANDLER HaltHandler;
    PVOID HandleInterruptHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    PVOID ISRHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    PVOID ReconfigureHandler;
    W_RESET_HANDLER ResetHandler;
    PVOID SendHandler;
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    W_TRANSFER_DATA_HANDLER TransferDataHandler;
    // NDIS 4.0
    PVOID ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    PVOID AllocateCompleteHandler;
    // NDIS 5.0
    PVOID CoCreateVcHandler;
    PVOID CoDeleteVcHandler;
    PVOID CoActivateVcHandler;
    PVOID CoDeactivateVcHandler;
    PVOID CoSendPacketsHandler;
    PVOID CoRequestHandler;
    // NDIS 5.1
    PVOID CancelSendPacketsHandler;
    W_PNP_EVENT_NOTIFY_HANDLER PnPEventNotifyHandler;
    W_MINIPORT_SHUTDOWN_HANDLER AdapterShutdownHandler;
    PVOID Reserved1;
    PVOID Reserved2;
    PVOID Reserved3;
    PVOID Reserved4;
};
static_assert(sizeof(void*) != 4 || sizeof(NDIS51_MINIPORT_CHARACTERISTICS) == 124);

// The wrapper: *NdisWrapperHandle is NULL when it could not be made.
KX_API void NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);
KX_API void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific);
// NDIS_STATUS_BAD_VERSION for a version other than 5.0/5.1, NDIS_STATUS_BAD_CHARACTERISTICS for a length
// shorter than the version's record or a missing required handler.
KX_API NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                         NDIS51_MINIPORT_CHARACTERISTICS* MiniportCharacteristics,
                                         UINT CharacteristicsLength);
