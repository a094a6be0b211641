// ostrel's USB layer: USB request blocks in I/O request packets sent to the lower device object. The
// device, its configuration and pipes (n5_usb_device.cpp); the synchronous submission with its time-out
// and the port status (n5_usb_io.cpp); vendor control requests (n5_usb_vendor.cpp); the transfer contexts
// (n5_usb_context.cpp); bulk-in reads (n5_usb_bulk_in.cpp); the bulk-in pipe abort and reset
// (n5_usb_pipe_reset.cpp).
#pragma once

#include "driver/frame/adapter.h"
#include "driver/ndis5/usb/n5_usb_private.h"
#include "driver/usb/usb_common.h"

constexpr ULONG N5_USB_CALL_TIMEOUT_MS = 200;   // one wait step of the synchronous submission
constexpr ULONG N5_USB_ERROR_COUNT_LIMIT = 10;  // failures tolerated before the port status is asked

// The private record of the adapter's host-interface block.
inline USB_BUS_PRIVATE* N5UsbPrivate(PADAPTER pAd) { return pAd->pHifCfg->pBusPrivate; }

// ---- device, configuration and pipes (PASSIVE_LEVEL, from the initialize handler) ----
NTSTATUS N5UsbInterfaceStart(PADAPTER pAd);
NTSTATUS N5UsbIOGetDeviceDescriptor(PADAPTER pAd);
NTSTATUS N5UsbConfigureDevice(PADAPTER pAd);
PUSB_CONFIGURATION_DESCRIPTOR N5UsbIOGetConfigDescriptor(PADAPTER pAd, ULONG* pLength);
PUSBD_INTERFACE_LIST_ENTRY N5UsbIOParseConfiguration(PADAPTER pAd, PUSB_CONFIGURATION_DESCRIPTOR pConfigDesc);
NTSTATUS N5UsbIOSelectConfiguration(PADAPTER pAd, PUSB_CONFIGURATION_DESCRIPTOR pConfigDesc,
                                    PUSBD_INTERFACE_LIST_ENTRY pInterfaceList, PURB* ppUrb);
NTSTATUS ZPUSB_ConfigurePipes(PADAPTER pAd, PUSBD_INTERFACE_INFORMATION pInterface);
void N5UsbIOFreeDeviceDescriptor(PADAPTER pAd);
// The bus table's copy-out of the device descriptor read at start-up (STATUS_INVALID_DEVICE_STATE before it).
NTSTATUS N5UsbCopyDeviceDescriptor(PADAPTER pAd, PVOID Buffer, ULONG Length);

// ---- synchronous submission (PASSIVE_LEVEL) ----
NTSTATUS N5UsbIOCallUSBD(PADAPTER pAd, PURB pUrb);
NTSTATUS MakeSynchronousIoctlWithTimeOutCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbIOGetPortStatus(PADAPTER pAd, ULONG* pPortStatus);
// ---- vendor control requests (PASSIVE_LEVEL; one at a time per adapter) ----
NTSTATUS N5UsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                            USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength);

// ---- transfer contexts (PASSIVE_LEVEL, start-up and halt) ----
NTSTATUS N5UsbInitTransmit(PADAPTER pAd);
NTSTATUS N5UsbInitRecv(PADAPTER pAd);
void N5UsbFreeNICTransmit(PADAPTER pAd);
// Waits for a busy context's read 41 times 50 ms, then cancels it; a read that still never ends keeps its
// packet, request block and buffer (they are not released under the USB stack).
void N5UsbFreeNICRecv(PADAPTER pAd);

// ---- bulk-in reads (PASSIVE_LEVEL or DISPATCH_LEVEL) ----
void N5UsbBulkReceive(PADAPTER pAd);
void N5UsbBulkReceiveMacStatus(PADAPTER pAd);
NTSTATUS N5UsbInitRxDesc(PADAPTER pAd, PRX_CONTEXT pRxContext);
NTSTATUS N5UsbBulkRxComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbBulkRxMacStatusComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
// Hands RX context Index to the receive path under the receive-processing lock; Repost 1 posts the next
// data read. Always STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS N5UsbKickBulkInRead(PADAPTER pAd, UCHAR bRepost, ULONG Index);
// Marks every context's read as cancelled and cancels those with the USB stack.
void N5UsbBulkCancelPendingBulkInIRP(PADAPTER pAd);

// ---- bulk-in pipe abort and reset (PASSIVE_LEVEL, command thread) ----
NTSTATUS N5UsbAbortBulkInPipes(PADAPTER pAd);
NTSTATUS N5UsbResetBulkInPipes(PADAPTER pAd);
// KX_CMD_USB_RESET_BULK_IN (payload: the 32-bit number of the failed pipe).
void N5UsbCmdResetBulkIn(PADAPTER pAd, const UCHAR* pBuffer, ULONG BufferLen);
// ZEV_OID_N5_QUERY_RESEND_RX_IRP: power-down cleared, radio on, the bulk-in reads posted again up to
// NumOfBulkInIRP of each kind (command thread, PASSIVE_LEVEL).
void N5UsbCmdResendRxIrp(PADAPTER pAd);
// The command dispatcher's rows of this build (pAd->pfnBusCmdHandler).
BOOLEAN N5UsbCmdBusHandler(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen);

// ---- bulk-outs (n5_usb_bulk_out.cpp) ----
// Fills request slot IrpIdx of a single-buffer context for bulk-out position BulkOutPipeId.
void N5UsbInitTxDesc(PADAPTER pAd, PTX_CONTEXT pTxContext, UCHAR BulkOutPipeId, UCHAR IrpIdx,
                     PIO_COMPLETION_ROUTINE CompletionRoutine);
// Single-buffer senders (through NdisCommonUsbSendMlmeCmdPkt, which counts the packet in flight): TRUE
// exactly when the USB stack took the packet (STATUS_PENDING); FALSE leaves the count to the caller.
BOOLEAN N5UsbBulkOutFwPkt(PADAPTER pAd);       // position 1
BOOLEAN N5UsbBulkOutPktCmd(PADAPTER pAd);      // position 4, the context's two packets in turn
BOOLEAN N5UsbBulkOutMLMEPacket(PADAPTER pAd);  // position 0, the context at PrioRingFirstIndex
BOOLEAN N5UsbBulkOutNullFrame(PADAPTER pAd);
BOOLEAN N5UsbBulkOutPsPoll(PADAPTER pAd);
BOOLEAN N5UsbBulkOutSingle(PADAPTER pAd, UCHAR Kind);
NTSTATUS N5UsbBulkOutFwPktComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbBulkOutPktCmdComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbBulkOutMLMEPacketComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbBulkOutNullFrameComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS N5UsbBulkOutPsPollComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
// The data sender of ring BulkOutPipeId (its bulk-out thread, PASSIVE_LEVEL) and its request builder.
void N5UsbBulkOutDataPacket(PADAPTER pAd, UCHAR BulkOutPipeId, UCHAR Index);
void N5UsbBuildBulkOutDataUrb(PADAPTER pAd, PHT_TX_CONTEXT pTxContext, UCHAR BulkOutPipeId, ULONG Length, UCHAR IrpIdx,
                              PIO_COMPLETION_ROUTINE CompletionRoutine, ULONG Position);
NTSTATUS N5UsbBulkOutDataPacketComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// ---- waiting for and cancelling transfers (n5_usb_cancel.cpp) ----
// Waits (six times 200 ms at most) for the single-buffer bulk-outs, then cancels every bulk-in and
// bulk-out still with the USB stack (PASSIVE_LEVEL).
void N5USBWaitPendingRequest(PADAPTER pAd);
// Cancels the data bulk-outs (each slot waited for, about 66 ms at most) and the single-buffer ones (the
// firmware packet is left to complete). PASSIVE_LEVEL.
void N5UsbBulkCancelPendingBulkOutIRP(PADAPTER pAd);

// ---- the bus table (pAd->pBusOps) and the rest of its entries (n5_usb_cancel.cpp) ----
extern const USB_BUS_OPS N5UsbBusOps;
void N5UsbFlushTxData(PADAPTER pAd, ULONG Mode);
NTSTATUS N5UsbXmitStart(PADAPTER pAd);
// Cancels every bulk-out and waits (bounded) until none is with the USB stack, so that the transfer
// contexts can be released.
void N5UsbXmitStop(PADAPTER pAd);
void N5UsbRecvStop(PADAPTER pAd);
void N5UsbAbortBulkOutPipe(PADAPTER pAd, UCHAR Pipe);
void N5UsbCancelDataTransfer(PADAPTER pAd, UCHAR Ring, UCHAR IrpIdx);

// A device-gone status of this layer: STATUS_NO_SUCH_DEVICE, STATUS_DEVICE_NOT_CONNECTED, STATUS_DEVICE_REMOVED.
bool N5UsbDeviceGoneStatus(NTSTATUS Status);
