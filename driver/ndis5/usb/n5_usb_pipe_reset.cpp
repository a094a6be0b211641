// ostrel's bulk-in repair: abort every read queued on the two bulk-in pipes, then reset them and clear a
// stall, each request synchronous (PASSIVE_LEVEL, on the command thread), and the command that runs both
// and posts fresh reads; the dispatcher's rows of this build (bulk-in reset and reposting, the vendor
// reset request, the hardware-register query).
#include <cstring>

#include "driver/chip/fw_cmd.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/nic_cfg.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/usb/usb_common.h"

namespace {

// One pipe request (abort or reset) for every bulk-in position up to the first empty one.
void EachBulkInPipe(PADAPTER pAd, USHORT Function, const char* Routine, const char* Doing, const char* Failed) {
    // Routine is the caller's name for the traces, and Doing and Failed are its formats, whose
    // arguments must match the two DBGPRINT calls below. The caller gets no result: a failed
    // request is traced and the next pipe is still tried.
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "[%s %d] : enter\n", Routine, __LINE__);
    // The handles are filled from position 0 without gaps, so the first empty one ends the list.
    for (ULONG i = 0; i < N5_MAX_BULKIN_PIPES && pPriv->BulkInPipeHandle[i] != nullptr; ++i) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, Doing, Routine, __LINE__, i);
        URB urb;
        std::memset(&urb, 0, sizeof(URB_PIPE_REQUEST));
        urb.UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
        urb.UrbPipeRequest.Hdr.Function = Function;
        urb.UrbPipeRequest.PipeHandle = pPriv->BulkInPipeHandle[i];
        const NTSTATUS status = N5UsbIOCallUSBD(pAd, &urb);
        if (status < 0)
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, Failed, Routine, __LINE__, i, static_cast<unsigned>(status),
                     static_cast<unsigned>(urb.UrbHeader.Status));
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "[%s %d] : exit\n", Routine, __LINE__);
}

}  // namespace

// Reports success whatever the pipes answered; failures show up only in the trace. The same holds
// for N5UsbResetBulkInPipes.
NTSTATUS N5UsbAbortBulkInPipes(PADAPTER pAd) {
    EachBulkInPipe(pAd, URB_FUNCTION_ABORT_PIPE, __func__, "[%s %d] : aborting pipe %u\n",
                   "[%s %d] : pipe %u abort error 0x%08x, 0x%08x\n");
    return STATUS_SUCCESS;
}

NTSTATUS N5UsbResetBulkInPipes(PADAPTER pAd) {
    EachBulkInPipe(pAd, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, __func__, "[%s %d] : reseting pipe %u\n",
                   "[%s %d] : pipe %u reset error 0x%08x, 0x%08x\n");
    return STATUS_SUCCESS;
}

// Both ways through clear the BULKIN_RESET flag, but only the first posts new reads; during a
// reset, a halt, with the radio off or without a device the pipes are left without them.
void N5UsbCmdResetBulkIn(PADAPTER pAd, const UCHAR* pBuffer, ULONG BufferLen) {
    ULONG pipe = 0;
    // The pipe number arrives low byte first: 01 00 00 00 gives 1. It is used for the trace alone,
    // as all recorded bulk-in pipes are repaired; a missing or short buffer leaves it 0.
    if (pBuffer != nullptr && BufferLen >= 4)
        pipe = pBuffer[0] | (pBuffer[1] << 8) | (pBuffer[2] << 16) | (static_cast<ULONG>(pBuffer[3]) << 24);
    constexpr ULONG kNoRestart = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                                 fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST;
    if (!KX_TEST_FLAGS(pAd, kNoRestart)) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "*********** Reset BulkIn Pipe from Pipe 0x%x***********\n", pipe);
        // Held across both requests and dropped before the reads are posted. As the flag is part
        // of kNoRestart, a command that runs meanwhile takes the path without reposting.
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
        // The abort goes first because a pipe is to be reset only with no transfers outstanding on
        // it.
        N5UsbAbortBulkInPipes(pAd);
        N5UsbResetBulkInPipes(pAd);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
        const ULONG reads = pAd->pNicCfg->NumOfBulkInIRP;
        for (ULONG k = 1; k <= reads; ++k) {
            // PendingRx is read afresh each round, so posting stops once as many reads are pending
            // as configured; with reads at 4 and 4 pending nothing is posted.
            if (pAd->pHifCfg->PendingRx >= static_cast<LONG>(reads)) break;
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "N6UsbBulkReceive, count = %d\n", k);
            N5UsbBulkReceive(pAd);
            N5UsbBulkReceiveMacStatus(pAd);
        }
        return;
    }
    // Without a device N5UsbIOCallUSBD would refuse each request with STATUS_DEVICE_NOT_CONNECTED,
    // so the pipes are not touched.
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        N5UsbAbortBulkInPipes(pAd);
        N5UsbResetBulkInPipes(pAd);
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "Read Register Failed!\n");
}

// Brings the radio back before posting reads, with the power-down flag cleared first.
void N5UsbCmdResendRxIrp(PADAPTER pAd) {
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN);
    KxCmdRadioOnOffCtrl(pAd, 1);
    const ULONG reads = pAd->pNicCfg->NumOfBulkInIRP;
    for (ULONG k = 0; k < reads; ++k) {
        // A full count skips this round but does not end the loop, so a read that completes
        // meanwhile can still be replaced in a later round.
        if (pAd->pHifCfg->PendingRx >= static_cast<LONG>(reads)) continue;
        N5UsbBulkReceive(pAd);
        N5UsbBulkReceiveMacStatus(pAd);
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "[%s],%d CMD::ZEV_OID_N5_QUERY_RESEND_RX_IRP ,pendingRx=%d\n", __func__,
             __LINE__, static_cast<int>(pAd->pHifCfg->PendingRx));
}

// TRUE means that the command was recognised, not that it succeeded: the vendor request's status
// is only traced. FALSE leaves the command to the caller.
BOOLEAN N5UsbCmdBusHandler(PADAPTER pAd, PPORT, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen) {
    switch (CmdId) {
        case ZEV_OID_N5_QUERY_RESEND_RX_IRP:
            N5UsbCmdResendRxIrp(pAd);
            return TRUE;
        case KX_CMD_USB_VENDOR_REQUEST: {
            // The utility's USB reset selector: vendor request 1, value 1, index 0, no data.
            const NTSTATUS status =
                N5UsbVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, 0x01, 1, 0, nullptr, 0);
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_BUS, "[%s %d] KX_CMD_USB_VENDOR_REQUEST, status 0x%x\n", __func__,
                     __LINE__, static_cast<unsigned>(status));
            return TRUE;
        }
        case KX_CMD_USB_RESET_BULK_IN:
            N5UsbCmdResetBulkIn(pAd, pBuffer, BufferLen);
            return TRUE;
        case KX_CMD_QUERY_HW_REGISTER:
            KxCmdQueryHwRegister(pAd, pBuffer, BufferLen);
            return TRUE;
        default:
            return FALSE;
    }
}
