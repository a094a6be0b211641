// Framework objects and the framework's USB side as the driver calls them: object attributes with typed
// contexts, object deletion, the miniport-mode framework device, USB target device, interface and pipes,
// I/O targets, requests, memory objects, wait locks, synchronous control transfers and port cycling.
// Written for this model; included by wdf.h. Framework handles are opaque to the driver.
#pragma once

#include "platform/wdm/wdm.h"

using WDFOBJECT = PVOID;
struct WDFDEVICE__;
using WDFDEVICE = WDFDEVICE__*;
struct WDFUSBDEVICE__;
using WDFUSBDEVICE = WDFUSBDEVICE__*;
struct WDFUSBINTERFACE__;
using WDFUSBINTERFACE = WDFUSBINTERFACE__*;
struct WDFUSBPIPE__;
using WDFUSBPIPE = WDFUSBPIPE__*;
struct WDFIOTARGET__;
using WDFIOTARGET = WDFIOTARGET__*;
struct WDFREQUEST__;
using WDFREQUEST = WDFREQUEST__*;
struct WDFMEMORY__;
using WDFMEMORY = WDFMEMORY__*;
using PWDFMEMORY = WDFMEMORY*;
struct WDFWAITLOCK__;
using WDFWAITLOCK = WDFWAITLOCK__*;
using WDFCONTEXT = PVOID;

// ---- object attributes and typed contexts -----------------------------------------------------------
struct WDF_OBJECT_CONTEXT_TYPE_INFO {
    ULONG Size;
    const char* ContextName;
    size_t ContextSize;
    const WDF_OBJECT_CONTEXT_TYPE_INFO* UniqueType;
    PVOID EvtDriverGetUniqueContextType;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

enum WDF_EXECUTION_LEVEL { WdfExecutionLevelInvalid = 0, WdfExecutionLevelInheritFromParent };
enum WDF_SYNCHRONIZATION_SCOPE { WdfSynchronizationScopeInvalid = 0, WdfSynchronizationScopeInheritFromParent };

struct WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PVOID EvtCleanupCallback;
    PVOID EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    size_t ContextSizeOverride;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES Attributes) {
    *Attributes = WDF_OBJECT_ATTRIBUTES{};
    Attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
    Attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    Attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// The context of an object, or NULL when the object carries no context of that type.
KX_API PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo);

#define WDF_GET_CONTEXT_TYPE_INFO(_contexttype) (&WDF_##_contexttype##_TYPE_INFO)
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, _castingfunction)                                          \
    inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_##_contexttype##_TYPE_INFO = {                                    \
        sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #_contexttype, sizeof(_contexttype), &WDF_##_contexttype##_TYPE_INFO, \
        nullptr};                                                                                                   \
    inline _contexttype* _castingfunction(WDFOBJECT Handle) {                                                       \
        return static_cast<_contexttype*>(WdfObjectGetTypedContextWorker(Handle, &WDF_##_contexttype##_TYPE_INFO)); \
    }
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(_attributes, _contexttype)        \
    do {                                                                          \
        WDF_OBJECT_ATTRIBUTES_INIT(_attributes);                                  \
        (_attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(_contexttype); \
    } while (0)

// Deletes the object and every object it is the parent of. Interfaces and pipes belong to their USB
// device and cannot be deleted on their own.
KX_API void WdfObjectDelete(WDFOBJECT Object);

// ---- time-outs --------------------------------------------------------------------------------------
constexpr LONGLONG WDF_REL_TIMEOUT_IN_SEC(ULONGLONG s) { return -static_cast<LONGLONG>(s) * 10000000ll; }
constexpr LONGLONG WDF_REL_TIMEOUT_IN_MS(ULONGLONG ms) { return -static_cast<LONGLONG>(ms) * 10000ll; }
constexpr LONGLONG WDF_REL_TIMEOUT_IN_US(ULONGLONG us) { return -static_cast<LONGLONG>(us) * 10ll; }

// ---- the framework device (miniport mode) -----------------------------------------------------------
// Creates a framework device over the device objects NDIS owns; its parent is the framework driver.
KX_API NTSTATUS WdfDeviceMiniportCreate(WDFDRIVER Driver, PWDF_OBJECT_ATTRIBUTES Attributes,
                                        PDEVICE_OBJECT DeviceObject, PDEVICE_OBJECT AttachedDeviceObject,
                                        PDEVICE_OBJECT Pdo, WDFDEVICE* Device);

// ---- wait locks -------------------------------------------------------------------------------------
KX_API NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES LockAttributes, WDFWAITLOCK* Lock);
// Timeout NULL waits without limit (PASSIVE_LEVEL); STATUS_TIMEOUT when it ran out.
KX_API NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK Lock, LONGLONG* Timeout);
KX_API void WdfWaitLockRelease(WDFWAITLOCK Lock);

// ---- memory objects ---------------------------------------------------------------------------------
struct WDFMEMORY_OFFSET {
    size_t BufferOffset;
    size_t BufferLength;
};
using PWDFMEMORY_OFFSET = WDFMEMORY_OFFSET*;

// A buffer of the pool that the object owns (freed with it).
KX_API NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES Attributes, POOL_TYPE PoolType, ULONG PoolTag, size_t BufferSize,
                                WDFMEMORY* Memory, PVOID* Buffer);
// An object over a buffer the caller owns.
KX_API NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES Attributes, PVOID Buffer, size_t BufferSize,
                                            WDFMEMORY* Memory);
// Points a preallocated object at another caller-owned buffer.
KX_API NTSTATUS WdfMemoryAssignBuffer(WDFMEMORY Memory, PVOID Buffer, size_t BufferSize);
KX_API PVOID WdfMemoryGetBuffer(WDFMEMORY Memory, size_t* BufferSize);

enum WDF_MEMORY_DESCRIPTOR_TYPE { WdfMemoryDescriptorTypeInvalid = 0, WdfMemoryDescriptorTypeBuffer };
struct WDF_MEMORY_DESCRIPTOR {
    WDF_MEMORY_DESCRIPTOR_TYPE Type;
    union {
        struct {
            PVOID Buffer;
            ULONG Length;
        } BufferType;
    } u;
};
using PWDF_MEMORY_DESCRIPTOR = WDF_MEMORY_DESCRIPTOR*;
inline void WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(PWDF_MEMORY_DESCRIPTOR Descriptor, PVOID Buffer, ULONG BufferLength) {
    *Descriptor = WDF_MEMORY_DESCRIPTOR{};
    Descriptor->Type = WdfMemoryDescriptorTypeBuffer;
    Descriptor->u.BufferType.Buffer = Buffer;
    Descriptor->u.BufferType.Length = BufferLength;
}

// ---- I/O targets --------------------------------------------------------------------------------------
enum WDF_IO_TARGET_SENT_IO_ACTION {
    WdfIoTargetSentIoUndefined = 0,
    WdfIoTargetCancelSentIo,
    WdfIoTargetWaitForSentIoToComplete,
    WdfIoTargetLeaveSentIoPending,
};
enum WDF_IO_TARGET_STATE {
    WdfIoTargetStateUndefined = 0,
    WdfIoTargetStarted,
    WdfIoTargetStopped,
    WdfIoTargetClosedForQueryRemove,
    WdfIoTargetClosed,
    WdfIoTargetDeleted,
};
KX_API NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget);
// PASSIVE_LEVEL. With WdfIoTargetCancelSentIo every request in flight is cancelled and the call returns
// once their completion routines have run; while stopped the target refuses new requests.
KX_API void WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action);
KX_API WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET IoTarget);

// ---- requests ---------------------------------------------------------------------------------------
enum WDF_REQUEST_TYPE { WdfRequestTypeRead = 3, WdfRequestTypeWrite = 4, WdfRequestTypeUsb = 0x102 };
enum WDF_USB_REQUEST_TYPE {
    WdfUsbRequestTypeInvalid = 0,
    WdfUsbRequestTypeNoFormat,
    WdfUsbRequestTypeDeviceString,
    WdfUsbRequestTypeDeviceControlTransfer,
    WdfUsbRequestTypeDeviceUrb,
    WdfUsbRequestTypePipeWrite,
    WdfUsbRequestTypePipeRead,
    WdfUsbRequestTypePipeAbort,
    WdfUsbRequestTypePipeReset,
    WdfUsbRequestTypePipeUrb,
};
struct WDF_USB_REQUEST_COMPLETION_PARAMS {
    USBD_STATUS UsbdStatus;
    WDF_USB_REQUEST_TYPE Type;
    union {
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeRead;
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeWrite;
        struct {
            WDFMEMORY Buffer;
        } PipeUrb;
    } Parameters;
};
using PWDF_USB_REQUEST_COMPLETION_PARAMS = WDF_USB_REQUEST_COMPLETION_PARAMS*;

struct WDF_REQUEST_COMPLETION_PARAMS {
    ULONG Size;
    WDF_REQUEST_TYPE Type;
    IO_STATUS_BLOCK IoStatus;
    union {
        struct {
            PWDF_USB_REQUEST_COMPLETION_PARAMS Completion;
        } Usb;
    } Parameters;
};
using PWDF_REQUEST_COMPLETION_PARAMS = WDF_REQUEST_COMPLETION_PARAMS*;

using EVT_WDF_REQUEST_COMPLETION_ROUTINE = void(WDFREQUEST Request, WDFIOTARGET Target,
                                                PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context);
using PFN_WDF_REQUEST_COMPLETION_ROUTINE = EVT_WDF_REQUEST_COMPLETION_ROUTINE*;

constexpr ULONG WDF_REQUEST_SEND_OPTION_TIMEOUT = 0x00000001;
constexpr ULONG WDF_REQUEST_SEND_OPTION_SYNCHRONOUS = 0x00000002;
constexpr ULONG WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE = 0x00000004;
struct WDF_REQUEST_SEND_OPTIONS {
    ULONG Size;
    ULONG Flags;
    LONGLONG Timeout;  // negative: relative, 100 ns units
};
using PWDF_REQUEST_SEND_OPTIONS = WDF_REQUEST_SEND_OPTIONS*;
inline void WDF_REQUEST_SEND_OPTIONS_INIT(PWDF_REQUEST_SEND_OPTIONS Options, ULONG Flags) {
    *Options = WDF_REQUEST_SEND_OPTIONS{};
    Options->Size = sizeof(WDF_REQUEST_SEND_OPTIONS);
    Options->Flags = Flags;
}
inline void WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(PWDF_REQUEST_SEND_OPTIONS Options, LONGLONG Timeout) {
    Options->Flags |= WDF_REQUEST_SEND_OPTION_TIMEOUT;
    Options->Timeout = Timeout;
}

constexpr ULONG WDF_REQUEST_REUSE_NO_FLAGS = 0;
struct WDF_REQUEST_REUSE_PARAMS {
    ULONG Size;
    ULONG Flags;
    NTSTATUS Status;
    PIRP NewIrp;
};
using PWDF_REQUEST_REUSE_PARAMS = WDF_REQUEST_REUSE_PARAMS*;
inline void WDF_REQUEST_REUSE_PARAMS_INIT(PWDF_REQUEST_REUSE_PARAMS Params, ULONG Flags, NTSTATUS Status) {
    *Params = WDF_REQUEST_REUSE_PARAMS{};
    Params->Size = sizeof(WDF_REQUEST_REUSE_PARAMS);
    Params->Flags = Flags;
    Params->Status = Status;
}

// A request bound to an I/O target; its parent is the target's device unless the attributes name one.
KX_API NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES RequestAttributes, WDFIOTARGET IoTarget, WDFREQUEST* Request);
KX_API NTSTATUS WdfRequestAllocateTimer(WDFREQUEST Request);
// Makes a completed (or never sent) request ready to be formatted and sent again.
KX_API NTSTATUS WdfRequestReuse(WDFREQUEST Request, PWDF_REQUEST_REUSE_PARAMS ReuseParams);
KX_API void WdfRequestSetCompletionRoutine(WDFREQUEST Request, PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine,
                                           WDFCONTEXT CompletionContext);
// FALSE when the framework refused the request (the completion routine is not called; the reason is in
// WdfRequestGetStatus). A sent request completes later at DISPATCH_LEVEL through its completion routine.
KX_API BOOLEAN WdfRequestSend(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_SEND_OPTIONS Options);
KX_API NTSTATUS WdfRequestGetStatus(WDFREQUEST Request);
// TRUE when the request was in flight and its cancellation was asked for.
KX_API BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST Request);

// ---- USB target device, interface and pipes ---------------------------------------------------------
KX_API NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes, WDFUSBDEVICE* UsbDevice);
KX_API WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE UsbDevice);

enum WdfUsbTargetDeviceSelectConfigType {
    WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
    WdfUsbTargetDeviceSelectConfigTypeDeconfig = 1,
    WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 2,
    WdfUsbTargetDeviceSelectConfigTypeMultiInterface = 3,
};
struct WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectConfigType Type;
    union {
        struct {
            WDFUSBINTERFACE ConfiguredUsbInterface;
            UCHAR NumberConfiguredPipes;
        } SingleInterface;
    } Types;
};
using PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS*;
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params) {
    *Params = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    Params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    Params->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}
// Selects the first configuration with its single interface; fails for a device with several interfaces.
KX_API NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice, PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                               PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params);

enum WDF_USB_PIPE_TYPE {
    WdfUsbPipeTypeInvalid = 0,
    WdfUsbPipeTypeControl,
    WdfUsbPipeTypeIsochronous,
    WdfUsbPipeTypeBulk,
    WdfUsbPipeTypeInterrupt,
};
struct WDF_USB_PIPE_INFORMATION {
    ULONG Size;
    ULONG MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR SettingIndex;
    WDF_USB_PIPE_TYPE PipeType;
    ULONG MaximumTransferSize;
};
using PWDF_USB_PIPE_INFORMATION = WDF_USB_PIPE_INFORMATION*;
inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION Info) {
    *Info = WDF_USB_PIPE_INFORMATION{};
    Info->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}
// NULL when the interface has no configured pipe with that index. PipeInfo may be NULL.
KX_API WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface, UCHAR PipeIndex,
                                                   PWDF_USB_PIPE_INFORMATION PipeInfo);
KX_API UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface);
KX_API BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE Pipe);
KX_API BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE Pipe);
KX_API WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE Pipe);
KX_API void WdfUsbTargetPipeGetInformation(WDFUSBPIPE Pipe, PWDF_USB_PIPE_INFORMATION PipeInformation);
// Reads of any length are allowed on the pipe (by default a read must be a multiple of the packet size).
KX_API void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE Pipe);
KX_API WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe);
KX_API USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE UsbPipe);

// Formats a request for a USB request block held in UrbMemory (a bulk or interrupt transfer on this pipe).
KX_API NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY UrbMemory,
                                                    PWDFMEMORY_OFFSET UrbMemoryOffset);
// Formats a request for a read into ReadMemory (all of it, or the given part).
KX_API NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY ReadMemory,
                                                     PWDFMEMORY_OFFSET ReadOffset);
// PASSIVE_LEVEL: cancels what is in flight on the pipe and waits for it.
KX_API NTSTATUS WdfUsbTargetPipeAbortSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                   PWDF_REQUEST_SEND_OPTIONS RequestOptions);
// PASSIVE_LEVEL: clears the pipe's halt state on the device.
KX_API NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                   PWDF_REQUEST_SEND_OPTIONS RequestOptions);

// ---- control transfers and port ---------------------------------------------------------------------
enum WDF_USB_BMREQUEST_DIRECTION { BmRequestHostToDevice = 0, BmRequestDeviceToHost = 1 };
enum WDF_USB_BMREQUEST_TYPE { BmRequestStandard = 0, BmRequestClass = 1, BmRequestVendor = 2 };
enum WDF_USB_BMREQUEST_RECIPIENT {
    BmRequestToDevice = 0,
    BmRequestToInterface = 1,
    BmRequestToEndpoint = 2,
    BmRequestToOther = 3,
};
union WDF_USB_CONTROL_SETUP_PACKET {
    struct {
        union {
            UCHAR Byte;
        } bm;
        UCHAR bRequest;
        union {
            USHORT Value;
        } wValue;
        union {
            USHORT Value;
        } wIndex;
        USHORT wLength;
    } Packet;
    UCHAR Generic[8];
};
using PWDF_USB_CONTROL_SETUP_PACKET = WDF_USB_CONTROL_SETUP_PACKET*;
static_assert(sizeof(WDF_USB_CONTROL_SETUP_PACKET) == 8);

inline void WdfUsbSetupPacketInit(PWDF_USB_CONTROL_SETUP_PACKET Packet, WDF_USB_BMREQUEST_DIRECTION Direction,
                                  WDF_USB_BMREQUEST_TYPE Type, WDF_USB_BMREQUEST_RECIPIENT Recipient, UCHAR Request,
                                  USHORT Value, USHORT Index) {
    *Packet = WDF_USB_CONTROL_SETUP_PACKET{};
    Packet->Packet.bm.Byte = static_cast<UCHAR>((Direction << 7) | (Type << 5) | Recipient);
    Packet->Packet.bRequest = Request;
    Packet->Packet.wValue.Value = Value;
    Packet->Packet.wIndex.Value = Index;
}
inline void WDF_USB_CONTROL_SETUP_PACKET_INIT_VENDOR(PWDF_USB_CONTROL_SETUP_PACKET Packet,
                                                     WDF_USB_BMREQUEST_DIRECTION Direction,
                                                     WDF_USB_BMREQUEST_RECIPIENT Recipient, UCHAR Request, USHORT Value,
                                                     USHORT Index) {
    WdfUsbSetupPacketInit(Packet, Direction, BmRequestVendor, Recipient, Request, Value, Index);
}
inline void WDF_USB_CONTROL_SETUP_PACKET_INIT_CLASS(PWDF_USB_CONTROL_SETUP_PACKET Packet,
                                                    WDF_USB_BMREQUEST_DIRECTION Direction,
                                                    WDF_USB_BMREQUEST_RECIPIENT Recipient, UCHAR Request, USHORT Value,
                                                    USHORT Index) {
    WdfUsbSetupPacketInit(Packet, Direction, BmRequestClass, Recipient, Request, Value, Index);
}

// PASSIVE_LEVEL. Sends one control transfer on the default pipe and waits for it; with a time-out in the
// options, a transfer that has not ended by then is cancelled and the call returns STATUS_IO_TIMEOUT.
// The setup packet's wLength comes from the memory descriptor (0 without one).
KX_API NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(WDFUSBDEVICE UsbDevice, WDFREQUEST Request,
                                                                   PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                                                   PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                                                                   PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                                                   PULONG BytesTransferred);
// PASSIVE_LEVEL. Resets the device's port: transfers in flight end, the device starts over.
KX_API NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE UsbDevice);
