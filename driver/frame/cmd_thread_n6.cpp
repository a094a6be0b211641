// The command-dispatcher rows of pennoc's own edge: the NDIS 6 shutdown and power work, the pending-OID
// completions and the framework USB operations (bulk-in restart and reset, the vendor reset request), and
// the USB port cycle of a vendor request.
#include "driver/byte_order.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/hw_register.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/device_power.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/usb_common.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/trace/trace.h"

namespace {

// The vendor hardware-register query (the vendor OID layer queues it above PASSIVE_LEVEL).

// Keeps NumOfBulkInIRP data and MAC-status reads posted.
void RepostBulkIn(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    ULONG reads = pAd->pNicCfg->NumOfBulkInIRP;
    for (ULONG i = 0; i < reads; ++i) {
        if (static_cast<ULONG>(pHif->PendingRx) < reads) {
            N6UsbBulkReceive(pAd);
            N6UsbBulkReceiveMacStatus(pAd);
        }
    }
}

// Resets both bulk-in pipes of the USB device synchronously.
void ResetBulkInPipes(PADAPTER pAd) {
    PUSB_DEVICE_CONTEXT pUsb = N6UsbGetDeviceContext(pAd);
    if (pUsb == nullptr) return;
    for (WDFUSBPIPE pipe : pUsb->BulkInPipeHandle) {
        if (pipe != nullptr) WdfUsbTargetPipeResetSynchronously(pipe, nullptr, nullptr);
    }
}

void CmdResendRxIrp(PADAPTER pAd) {
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN);
    KxCmdRadioOnOffCtrl(pAd, 1);
    N6UsbRecvStart(pAd);
    RepostBulkIn(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "[%s],%d CMD::ZEV_OID_N5_QUERY_RESEND_RX_IRP ,pendingRx=%d\n",
             __func__, __LINE__, pAd->pHifCfg->PendingRx);
}

void CmdResetBulkIn(PADAPTER pAd, const UCHAR* pBuffer) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "CmdThread : KX_CMD_USB_RESET_BULK_IN === >\n");
    constexpr ULONG kNoRestart = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                                 fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST;
    if (KX_TEST_FLAGS(pAd, kNoRestart)) {
        if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) ResetBulkInPipes(pAd);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "*********** Reset BulkIn Pipe from Pipe 0x%x***********\n",
                 KxGetLe32(pBuffer));
        N6UsbRecvStop(pAd);
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
        ResetBulkInPipes(pAd);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
        PlatformSleep(10000);
        N6UsbRecvStart(pAd);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
        RepostBulkIn(pAd);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "CmdThread : KX_CMD_USB_RESET_BULK_IN <===\n");
}

}  // namespace

BOOLEAN KxUsbCmdBusHandler(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen) {
    (void)pPort;
    switch (CmdId) {
        case KX_CMD_ZPMP_SHUTDOWN:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "[%s],%d CMD::KX_CMD_ZPMP_SHUTDOWN\n", __func__, __LINE__);
            N6ShutdownWork(pAd);
            return TRUE;
        case KX_CMD_SET_POWER: {
            // Always port 0, whatever port queued it; the request completes with the transition's status. A
            // command without its 4-byte state changes nothing.
            const NDIS_STATUS status = BufferLen < sizeof(ULONG)
                                           ? NDIS_STATUS_INVALID_LENGTH
                                           : N6UsbSetPowerbyPort(pAd->PortList[0], KxGetLe32(pBuffer));
            N6CompletePendingOid(pAd, N6_COMPLETE_OID_SET_POWER, status);
            return TRUE;
        }
        case ZEV_OID_N5_QUERY_RESEND_RX_IRP:
            CmdResendRxIrp(pAd);
            return TRUE;
        case KX_CMD_USB_RESET_BULK_IN:
            CmdResetBulkIn(pAd, pBuffer);
            return TRUE;
        case KX_CMD_USB_VENDOR_REQUEST:
            N6UsbIoVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, 0x01, 1, 0, nullptr, 0);
            return TRUE;
        case KX_CMD_QUERY_HW_REGISTER:
            KxCmdQueryHwRegister(pAd, pBuffer, BufferLen);
            return TRUE;
        default:
            return FALSE;
    }
}

NTSTATUS N6UsbCyclePort(PADAPTER pAd) {
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    NTSTATUS status = WdfUsbTargetDeviceCyclePortSynchronously(pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice);
    N6USBInterfaceStart(pAd);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    return status;
}
