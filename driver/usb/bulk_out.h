// The bulk-out transfers of pennoc: the data sender that cuts a pipe's ring into aggregated transfers,
// the five single-buffer senders, their request set-up and completion routines, and the common entry of
// the single-buffer sends.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/n6_usb_private.h"
#include "driver/usb/usb_common.h"

// Completion status the framework gives a request whose context must stay busy.
constexpr NTSTATUS STATUS_BULK_OUT_KEEP_BUSY = static_cast<NTSTATUS>(0xC0200206);

// Builds and sends at most one aggregated transfer from data pipe BulkOutPipeId's ring (bulk-out thread,
// PASSIVE_LEVEL). Index is the pipe's bulk-out index byte; the transfer does not depend on it.
void N6USBBulkOutDataPacket(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index);

// Single-buffer senders: TRUE when the framework accepted the request.
BOOLEAN N6UsbBulkOutMLMEPacket(PADAPTER pAd);
BOOLEAN N6UsbBulkOutNullFrame(PADAPTER pAd);
BOOLEAN N6UsbBulkOutPsPoll(PADAPTER pAd);
BOOLEAN N6UsbBulkOutFwPkt(PADAPTER pAd);
BOOLEAN N6UsbBulkOutPktCmd(PADAPTER pAd);

// The sender of one single-buffer kind (the bus table's entry behind NdisCommonUsbSendMlmeCmdPkt).
BOOLEAN N6UsbBulkOutSingle(PADAPTER pAd, UCHAR Kind);

// Request set-up.
void N6UsbBuildBulkOutUrb(PADAPTER pAd, PTX_CONTEXT pTxContext, UCHAR RequestIndex,
                          PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine);
NTSTATUS N6USBInitHTTxDesc(PADAPTER pAd, PHT_TX_CONTEXT pTxContext, WDFREQUEST Request,
                           PUSB_WRITE_REQ_CONTEXT pReqContext, UCHAR BulkOutPipeId, ULONG StartPosition, ULONG Length,
                           UCHAR RequestIndex, PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine);

// Completion routines (DISPATCH_LEVEL).
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6USBBulkOutDataPacketComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6UsbBulkOutMLMEPacketComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6UsbBulkOutNullFrameComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6UsbBulkOutPsPollComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6UsbBulkOutFwPktComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE N6UsbBulkOutPktCmdComplete;
