// The bus-neutral USB layer: the names by which the core reaches the bus. Each is a thin core function
// that calls through the adapter's bus table (pAd->pBusOps), which the build's USB layer fills when it
// creates the USB device at initialisation (pennoc: N6UsbBusOps, the framework-based layer). Until a table
// is hung on the adapter every request is refused (failure status, FALSE, nothing sent).
#pragma once

#include "driver/frame/adapter.h"

// Direction flags of a vendor request: bit 0 device-to-host; bit 1 (short transfer allowed) is ignored.
constexpr ULONG USB_VENDOR_DIRECTION_OUT = 0x0;
constexpr ULONG USB_VENDOR_DIRECTION_IN = 0x1;
constexpr ULONG USB_VENDOR_SHORT_TRANSFER_OK = 0x2;
// Request-type bits that callers pass: 0x20 selects a class request, anything else a vendor request.
constexpr UCHAR USB_VENDOR_REQUEST_TYPE_OUT = 0x40;
constexpr UCHAR USB_VENDOR_REQUEST_TYPE_IN = 0xC0;
constexpr UCHAR USB_CLASS_REQUEST_TYPE = 0x20;
// A vendor request that expected data and got none (not a failure code).
constexpr NTSTATUS USB_VENDOR_REQUEST_NO_DATA = 0x333;

// Single-buffer kinds of NdisCommonUsbSendMlmeCmdPkt.
constexpr UCHAR MLME_CMD_PKT_FIRMWARE = 0;
constexpr UCHAR MLME_CMD_PKT_COMMAND = 1;
constexpr UCHAR MLME_CMD_PKT_MANAGEMENT = 2;
constexpr UCHAR MLME_CMD_PKT_NULL_FRAME = 3;
constexpr UCHAR MLME_CMD_PKT_PS_POLL = 4;

// The build's USB layer below the bus-neutral names (one table per build).
struct USB_BUS_OPS {
    void (*pfnFlushTxData)(PADAPTER pAd, ULONG Mode);
    NTSTATUS (*pfnXmitStart)(PADAPTER pAd);
    void (*pfnXmitStop)(PADAPTER pAd);
    NTSTATUS (*pfnRecvStart)(PADAPTER pAd);
    void (*pfnRecvStop)(PADAPTER pAd);
    NTSTATUS (*pfnInitTransmit)(PADAPTER pAd);
    NTSTATUS (*pfnInitRecv)(PADAPTER pAd);
    void (*pfnFreeNICRecv)(PADAPTER pAd);
    void (*pfnFreeNICTransmit)(PADAPTER pAd);
    UCHAR (*pfnGetNumberOfPipes)(PADAPTER pAd);
    NTSTATUS(*pfnVendorRequest)
    (PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value, USHORT Index,
     PVOID TransferBuffer, ULONG TransferBufferLength);
    void (*pfnBulkReceive)(PADAPTER pAd);           // posts one frame read
    void (*pfnBulkReceiveMacStatus)(PADAPTER pAd);  // posts one MAC-status read
    NTSTATUS (*pfnRecvPacket)(PADAPTER pAd, UCHAR Repost, ULONG Index);
    void (*pfnWaitPendingRequest)(PADAPTER pAd);
    void (*pfnBulkOutDataPacket)(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index);
    BOOLEAN (*pfnBulkOutSingle)(PADAPTER pAd, UCHAR Kind);  // the sender of one single-buffer kind
    void (*pfnReleaseDevice)(PADAPTER pAd);                 // lets the bus device go with the adapter
    void (*pfnAbortBulkOutPipe)(PADAPTER pAd, UCHAR Pipe);  // cancels the pipe's transfers in flight
    // Copies the 18-byte USB device descriptor read at start-up into Buffer (Length at least 18); null
    // when the build keeps no copy of it.
    NTSTATUS (*pfnCopyDeviceDescriptor)(PADAPTER pAd, PVOID Buffer, ULONG Length);
    // Asks the USB stack to cancel request slot IrpIdx of data ring Ring, without waiting for its
    // completion (any IRQL up to DISPATCH_LEVEL).
    void (*pfnCancelDataTransfer)(PADAPTER pAd, UCHAR Ring, UCHAR IrpIdx);
};

void NdisCommonUsbFlushTxData(PADAPTER pAd, ULONG Mode);
NTSTATUS NdisCommonUsbXmitStart(PADAPTER pAd);
void NdisCommonUsbXmitStop(PADAPTER pAd);
NTSTATUS NdisCommonUsbRecvStart(PADAPTER pAd);
void NdisCommonUsbRecvStop(PADAPTER pAd);
NTSTATUS NdisCommonUsbInitTransmit(PADAPTER pAd);
NTSTATUS NdisCommonUsbInitRecv(PADAPTER pAd);
void NdisCommonUsbFreeNICRecv(PADAPTER pAd);
void NdisCommonUsbFreeNICTransmit(PADAPTER pAd);
// Lets the build's bus device (and what hangs on it) go; the adapter's release calls it last, before the
// host-interface block is freed.
void NdisCommonUsbReleaseDevice(PADAPTER pAd);
UCHAR NdisCommonUsbGetNumberOfPipes(PADAPTER pAd);
// The 18-byte USB device descriptor read at start-up, copied to Buffer: STATUS_NOT_SUPPORTED when the
// build keeps none, STATUS_BUFFER_TOO_SMALL below 18 bytes (nothing copied).
constexpr ULONG USB_DEVICE_DESCRIPTOR_LENGTH = 18;
NTSTATUS NdisCommonUsbCopyDeviceDescriptor(PADAPTER pAd, PVOID Buffer, ULONG Length);
// Cancels every transfer in flight on bulk-out pipe Pipe (0-5) and waits for their completions
// (PASSIVE_LEVEL; the transfer recovery's bulk-out drain).
void NdisCommonUsbAbortBulkOutPipe(PADAPTER pAd, UCHAR Pipe);
// The reset after a send stall: every data transfer still with the USB stack is cancelled (its bytes are
// dropped, its slot freed, and the ring's next transfers go out once the cancellation completes). Any IRQL
// up to DISPATCH_LEVEL; waits for nothing. Returns the number of transfers it asked to cancel.
ULONG NdisCommonUsbCancelStalledDataTransfers(PADAPTER pAd);
// One control transfer on the default pipe (PASSIVE_LEVEL). STATUS_DEVICE_NOT_CONNECTED once the device
// is gone or surprise-removed; USB_VENDOR_REQUEST_NO_DATA when data was expected and none came.
NTSTATUS NdisCommonUsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request,
                                    USHORT Value, USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength);
// A device that lets this many control transfers in a row end in their time-out answers nothing any more
// (a wedged device still on its port): the builds take it as gone, so that every later register access,
// the disconnect and the halt fail at once instead of waiting out a time-out each.
constexpr ULONG USB_CONTROL_TIMEOUTS_GONE = 20;
// Counts one control transfer that ended in its time-out (the build's synchronous submission, PASSIVE_LEVEL);
// TRUE when it is the USB_CONTROL_TIMEOUTS_GONE-th in a row.
BOOLEAN NdisCommonUsbControlTimedOut(PADAPTER pAd);
// A control transfer the device answered, with success or with a failure of its own, ends the run.
void NdisCommonUsbControlAnswered(PADAPTER pAd);
// Wake the bulk-out threads of the pipes whose BulkFlags bits are set (the bits stay set).
void NdisCommonUsbKickBulkOut(PADAPTER pAd);
// Wake the threads of the pipes a data completion left frames on, clearing those bits.
void NdisCommonUsbKickBulkOutAfterComplete(PADAPTER pAd);

// Bulk-in: post one frame read; post one MAC-status read (only while the adapter's threads run); hand a
// completed context to the receive hand-over (Repost 1 also posts the next frame read); wait for the reads
// in flight.
void NdisCommonUsbBulkReceive(PADAPTER pAd);
NDIS_STATUS NdisCommonUsbBulkRxCmd(PADAPTER pAd);
NDIS_STATUS NdisCommonUsbReceivePacket(PADAPTER pAd, UCHAR Repost, ULONG Index);
void NdisCommonUsbWaitPendingRequest(PADAPTER pAd);

// Bulk-out: at most one aggregated transfer from data pipe BulkOutPipeId's ring (bulk-out thread,
// PASSIVE_LEVEL); Index is the pipe's bulk-out index byte.
void NdisCommonUsbBulkOutDataPacket(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index);
// The single-buffer entry: counts the send in MlmePendingCnt, marks the management pipe busy, calls the
// build's sender of the kind and undoes both when it was not sent.
BOOLEAN NdisCommonUsbSendMlmeCmdPkt(PADAPTER pAd, UCHAR Kind);
// Undoes the single-buffer bookkeeping (the busy mark; with bCountDown also the count), as every
// completion and every refused send does.
void NdisCommonUsbClearMgmtPending(PADAPTER pAd, bool bCountDown);
// Empties every queue the transmit side feeds before its contexts exist (the transmit set-up of both builds):
// the six software queues, the absence-period management queue and the two U-APSD queue sets.
void NdisCommonUsbEmptyTxQueues(PADAPTER pAd);
// Waits (Tries sleeps of SleepUs at most, PASSIVE_LEVEL) until no data transfer is with the USB stack; TRUE
// when none is.
BOOLEAN NdisCommonUsbWaitDataTxIdle(PADAPTER pAd, ULONG Tries, ULONG SleepUs);
// The build's five single-buffer senders, one per kind.
struct USB_SINGLE_SENDERS {
    BOOLEAN (*pfnFirmware)(PADAPTER pAd);
    BOOLEAN (*pfnCommand)(PADAPTER pAd);
    BOOLEAN (*pfnManagement)(PADAPTER pAd);
    BOOLEAN (*pfnNullFrame)(PADAPTER pAd);
    BOOLEAN (*pfnPsPoll)(PADAPTER pAd);
};
// The sender of Kind (FALSE for an unknown kind).
BOOLEAN NdisCommonUsbSendSingleByKind(PADAPTER pAd, UCHAR Kind, const USB_SINGLE_SENDERS& Senders);
// A management context's transfer is over (both builds' completions): one filled context fewer
// (PrioRingTxCnt, never below 0), the context free, the single-buffer busy mark and count taken back.
void NdisCommonUsbMgmtContextDone(PADAPTER pAd, struct TX_CONTEXT* pCtx);
