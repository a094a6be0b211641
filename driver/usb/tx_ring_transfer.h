// The data bulk-out of both builds, apart from the request objects: choosing a request slot of a data
// pipe, cutting the next transfer out of its ring (at most 30,720 bytes, 2,048 at full speed, never across
// a segment end, ended by 4 zero bytes), and settling a transfer's completion: a transfer that failed or
// was refused goes again, byte for byte, before anything newer, so that every frame reaches the chip once
// and in order. Each build's sender fills its own request between the begin and the release of the ring
// lock, sends it, and reports back; its completion routine calls the settle steps.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/bulk_out_state.h"

// The ring a data pipe's transfers are addressed to: rings 0 to 3 go out on bulk-out positions 0 to 3,
// rings 4 and 5 share position 5 (position 4 carries the firmware commands).
constexpr UCHAR NdisCommonUsbDataRingPipe(UCHAR Ring) { return Ring < 4 ? Ring : 5; }

// A transfer chosen for a request slot.
struct DATA_BULK_OUT_BUILD {
    UCHAR IrpIdx;
    BULK_OUT_TRANSFER Transfer;
};

// Chooses a free request slot of ring Pipe (bit k of SlotMask: slot k exists in this build) and cuts the
// next transfer, or takes the oldest one waiting to go again. TRUE: the ring lock (pTxCfg->TxRingLock[Pipe])
// is held and the builder's running mark set; the caller fills its request for pOut, releases the lock,
// sends, and ends with NdisCommonUsbEndDataBuild. FALSE: nothing to send now; nothing is held.
BOOLEAN NdisCommonUsbBeginDataTransfer(PADAPTER pAd, UCHAR Pipe, UCHAR SlotMask, DATA_BULK_OUT_BUILD* pOut);
// The request of a begun transfer never left: its bytes go first on the pipe's next run (which the next
// kick starts) and its slot is free again.
void NdisCommonUsbDataTransferNotSent(PADAPTER pAd, UCHAR Pipe, const DATA_BULK_OUT_BUILD& Build);
void NdisCommonUsbEndDataBuild(PADAPTER pAd);

// A completion of slot IrpIdx of ring Pipe with Status. TRUE when that settled everything: a cancelled
// request (slot freed, PendingTx lowered, nothing kicked), or a transfer that reached the chip with no
// U-APSD service to run after it (released as NdisCommonUsbDataTransferRelease does, in the same hold of the
// ring lock). FALSE: the caller cancels the request of slot *pCancelIdx when it is not 0xFF (a younger
// transfer called back after a failure, so that nothing overtakes the failed bytes), then calls
// NdisCommonUsbDataTransferRelease.
BOOLEAN NdisCommonUsbDataTransferDone(PADAPTER pAd, UCHAR Pipe, UCHAR IrpIdx, NTSTATUS Status, UCHAR* pCancelIdx);
// Frees the slot, marks the pipe for another run when its ring holds more, kicks, lowers PendingTx.
void NdisCommonUsbDataTransferRelease(PADAPTER pAd, UCHAR Pipe, UCHAR IrpIdx);
// TRUE when a data transfer has been with the device for BULK_OUT_DATA_HANG_TIME or longer without an
// answer (the hang check's test of the pipes; any IRQL up to DISPATCH_LEVEL).
BOOLEAN NdisCommonUsbDataTransferHung(PADAPTER pAd);
