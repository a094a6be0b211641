// The NDIS 5.1 miniport interface as ostrel's edge sees it: the wrapper, the 5.1 characteristics record
// and the registration. Only ostrel's edge files include this header.
#pragma once

#include "platform/ndis/nbl.h"

// ---- Packets: a descriptor over a chain of buffers (MDLs, linked through Next) -----------------------
using NDIS_BUFFER = MDL;
using PNDIS_BUFFER = NDIS_BUFFER*;
struct NDIS_PACKET {
    PNDIS_BUFFER Head;   // the first buffer of the chain
    NDIS_STATUS Status;  // the out-of-band status (NDIS_SET_PACKET_STATUS)
    UCHAR MiniportReserved[2 * sizeof(PVOID)];
    UCHAR ProtocolReserved[4 * sizeof(PVOID)];
};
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

// ---- services of the 5.1 interface that ostrel's edge uses ----
// Pool memory without an owner handle (freed with NdisFreeMemory).
KX_API NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag);

// A miniport timer: the caller's storage holds the kernel timer and its DPC, so nothing is allocated and
// nothing is to be freed; cancel it before its storage goes.
struct NDIS_MINIPORT_TIMER {
    KTIMER Timer;
    KDPC Dpc;
    PNDIS_TIMER_FUNCTION MiniportTimerFunction;
    PVOID MiniportTimerContext;
    NDIS_HANDLE Miniport;
};
KX_API void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* Timer, NDIS_HANDLE MiniportAdapterHandle,
                                 PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext);
KX_API void NdisSetTimer(NDIS_MINIPORT_TIMER* Timer, UINT MillisecondsToDelay);
KX_API void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* Timer, UINT MillisecondPeriod);
// *TimerCancelled is TRUE when the timer (or its queued DPC) was taken back before it ran.
KX_API void NdisMCancelTimer(NDIS_MINIPORT_TIMER* Timer, PBOOLEAN TimerCancelled);

// A work item in the caller's storage, run once per schedule on a system worker thread (PASSIVE_LEVEL).
struct NDIS_WORK_ITEM;
using NDIS_PROC = void (*)(NDIS_WORK_ITEM* WorkItem, PVOID Context);
struct NDIS_WORK_ITEM {
    PVOID Context;
    NDIS_PROC Routine;
    UCHAR WrapperReserved[8 * sizeof(PVOID)];
};
KX_API void NdisInitializeWorkItem(NDIS_WORK_ITEM* WorkItem, NDIS_PROC Routine, PVOID Context);
KX_API NDIS_STATUS NdisScheduleWorkItem(NDIS_WORK_ITEM* WorkItem);

// The adapter's registry key through the wrapper configuration context the initialize handler was given
// (in this model the host passes the adapter's handle there); read and closed as NDIS 6's.
KX_API void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                                  NDIS_HANDLE WrapperConfigurationContext);

// The adapter's context and attributes (from the initialize handler).
constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x20;
constexpr ULONG NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK = 0x80;
KX_API void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                                 UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, NDIS_INTERFACE_TYPE AdapterType);

// The completions of a request that the miniport left pending.
KX_API void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
KX_API void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);

constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019);

// The packet's buffer count, first buffer and total length (each output may be null; the physical count
// equals the buffer count here).
KX_API void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                            PNDIS_BUFFER* FirstBuffer, PUINT TotalPacketLength);
KX_API void NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length);
KX_API void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer);
// Packet and buffer pools: a pool holds at most its count of descriptors; a packet or buffer is taken
// from its pool and given back to it, and a pool is freed once every descriptor is back.
KX_API void NdisAllocatePacketPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                                   UINT ProtocolReservedLength);
KX_API void NdisFreePacketPool(NDIS_HANDLE PoolHandle);
KX_API void NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle);
KX_API void NdisFreePacket(PNDIS_PACKET Packet);
KX_API void NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors);
KX_API void NdisFreeBufferPool(NDIS_HANDLE PoolHandle);
KX_API void NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                               UINT Length);
KX_API void NdisFreeBuffer(PNDIS_BUFFER Buffer);
// Puts a buffer at the front of the packet's chain; takes the first buffer off it (NULL when none).
KX_API void NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer);
KX_API void NdisUnchainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer);
inline void NDIS_SET_PACKET_STATUS(PNDIS_PACKET Packet, NDIS_STATUS Status) { Packet->Status = Status; }
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(PNDIS_PACKET Packet) { return Packet->Status; }
// A send the miniport took (deserialized) is done with Status.
KX_API void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status);
// A received Ethernet frame: its 14-byte header and the lookahead (here always the whole data); then the
// end of a batch of indications.
KX_API void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext,
                                    PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                                    UINT LookaheadBufferSize, UINT PacketSize);
KX_API void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle);
// A status of the adapter (media connect or disconnect, a media-specific record), then the end of a batch.
KX_API void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                                UINT StatusBufferSize);
KX_API void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle);
