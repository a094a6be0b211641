// Bulk-in reception of pennoc: keeps reads posted on the frame pipe (received frames and firmware events,
// contexts 0-31) and the MAC-status pipe (contexts 32-63), hands each completed buffer to the receive
// path and posts again; a failed read asks the command thread for a bulk-in reset. Also the bus-neutral
// receive names the core calls.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/n6_usb_private.h"
#include "driver/usb/usb_common.h"

// A completion status with which the read stays counted in flight and its context busy.
constexpr NTSTATUS STATUS_BULK_IN_KEEP_PENDING = static_cast<NTSTATUS>(0xC0200206);
// The pipe numbers a bulk-in reset command carries.
constexpr ULONG BULK_IN_PIPE_FRAMES = 0;
constexpr ULONG BULK_IN_PIPE_MAC_STATUS = 1;
// Reads at full speed (bulk-in maximum packet 64) are shorter than the buffers.
constexpr ULONG BULK_IN_FULL_SPEED_FRAME_READ = 4096;
constexpr ULONG BULK_IN_FULL_SPEED_MAC_STATUS_READ = 2048;
// Passes of the halt-time wait for reads in flight, and the sleep between them.
constexpr ULONG BULK_IN_WAIT_PASSES = 11;
constexpr ULONG BULK_IN_WAIT_SLEEP_US = 500000;

void N6UsbBulkReceive(PADAPTER pAd);
void N6UsbBulkReceiveMacStatus(PADAPTER pAd);
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6USBBulkRxComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6USBBulkRxMacStatusComplete;
// Hands a completed context to the receive path and, when Repost is 1, posts the next frame read.
NTSTATUS N6UsbRecvPacket(PADAPTER pAd, UCHAR Repost, ULONG Index);
// Waits (bounded) for the reads in flight, cancelling them; then for the management sends.
void N6USBWaitPendingRequest(PADAPTER pAd);
// Prepares the read of a context: buffer, length, pipe and completion routine.
NTSTATUS N6UsbInitRxDesc(PADAPTER pAd, PRX_CONTEXT pRxContext);
