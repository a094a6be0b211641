// ostrel's synchronous USB submission: a request block in an internal device-control packet to the lower
// device object, waited for in steps of 200 ms and cancelled when it takes longer. The race between the
// time-out and the completion routine is settled by one interlocked word (the lock word): whichever side
// exchanges second sees what the other left, and exactly one of them ends the packet. A run of
// USB_CONTROL_TIMEOUTS_GONE time-outs marks the device gone. Also the hub port's status, asked after
// repeated failures and by the halt handler.
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"

namespace {

// The completion context on the submitter's stack: the lock word, then State.
struct SYNC_CONTEXT {
    LONG lock;   // 1 sent, 0 completion ran, 2 submitter timed out, 3 submitter finished cancelling
    LONG State;  // 1 once the completion routine ran
};

constexpr LONGLONG kWaitStep100ns = -static_cast<LONGLONG>(N5_USB_CALL_TIMEOUT_MS) * 10000;

NTSTATUS WaitStep(KEVENT* pEvent) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kWaitStep100ns;
    return KeWaitForSingleObject(pEvent, Executive, KernelMode, FALSE, &timeout);
}

// After a time-out: cancel the packet unless its completion already ran, and wait until it has.
// An internal device-control packet for the lower device object with Argument1, signalling *pEvent and
// filling *pIoStatus at its end; NULL when none could be built.
PIRP BuildInternalRequest(PADAPTER pAd, ULONG IoControlCode, PVOID Argument1, KEVENT* pEvent,
                          IO_STATUS_BLOCK* pIoStatus) {
    KeInitializeEvent(pEvent, NotificationEvent, FALSE);
    PIRP pIrp = IoBuildDeviceIoControlRequest(IoControlCode, pAd->pHifCfg->NextDeviceObject, nullptr, 0, nullptr, 0,
                                              TRUE, pEvent, pIoStatus);
    if (pIrp != nullptr) IoGetNextIrpStackLocation(pIrp)->Parameters.Others.Argument1 = Argument1;
    return pIrp;
}

void CancelAfterTimeout(PIRP pIrp, SYNC_CONTEXT* pCtx, KEVENT* pEvent) {
    if (InterlockedExchange(&pCtx->lock, 2) == 1) {
        DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_USB_IO, "[OSTREL][%s][%d][INFO]Cancel IRP. pIrp = 0x%p.\n", __func__,
                 __LINE__, static_cast<void*>(pIrp));
        IoCancelIrp(pIrp);
        if (InterlockedExchange(&pCtx->lock, 3) == 0) {
            // The completion ran between the two exchanges, saw 2 and kept the packet: finish it here.
            IofCompleteRequest(pIrp, IO_NO_INCREMENT);
        }
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "==> OSWaitEvent STATUS_TIMEOUT, lock=%d, State=%d\n", pCtx->lock,
             pCtx->State);
    // The event and the status block live on this stack: leave only once the I/O manager is done with them.
    ULONG tries = 0;
    while (!(__atomic_load_n(&pCtx->State, __ATOMIC_SEQ_CST) == 1 && KeReadStateEvent(pEvent) != 0)) {
        if (WaitStep(pEvent) == STATUS_TIMEOUT && __atomic_load_n(&pCtx->State, __ATOMIC_SEQ_CST) == 0) {
            DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_USB_IO, "[OSTREL][%s][%d][INFO]Cancel IRP. pIrp = 0x%p.\n", __func__,
                     __LINE__, static_cast<void*>(pIrp));
            IoCancelIrp(pIrp);
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "Try[%d] IoCancelIrp: State = %d\n", ++tries, pCtx->State);
        }
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "<== OSWaitEvent STATUS_TIMEOUT, lock=%d\n", pCtx->lock);
}

}  // namespace

bool N5UsbDeviceGoneStatus(NTSTATUS Status) {
    return Status == STATUS_NO_SUCH_DEVICE || Status == STATUS_DEVICE_NOT_CONNECTED || Status == STATUS_DEVICE_REMOVED;
}

NTSTATUS MakeSynchronousIoctlWithTimeOutCompletion(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* pCtx = static_cast<SYNC_CONTEXT*>(Context);
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX, "[OSTREL][%s][%d][INFO]IRP has been completed, pIrp = 0x%p.\n", __func__,
             __LINE__, static_cast<void*>(Irp));
    const LONG old = InterlockedExchange(&pCtx->lock, 0);
    InterlockedExchange(&pCtx->State, 1);
    return old == 2 ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

NTSTATUS N5UsbIOCallUSBD(PADAPTER pAd, PURB pUrb) {
    HIF_CFG* pHif = pAd->pHifCfg;
    USB_BUS_PRIVATE* pPriv = N5UsbPrivate(pAd);
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) return STATUS_DEVICE_NOT_CONNECTED;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO,
                 "IoBuildDeviceIoControlRequest Irq != PASSIVE_LEVEL. KeGetCurrentIrql()=%d\n", KeGetCurrentIrql());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    PIRP pIrp = BuildInternalRequest(pAd, IOCTL_INTERNAL_USB_SUBMIT_URB, pUrb, &event, &ioStatus);
    if (pIrp == nullptr) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "IoBuildDeviceIoControlRequest failed irp=NULL\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    SYNC_CONTEXT ctx{1, 0};
    IoSetCompletionRoutine(pIrp, &MakeSynchronousIoctlWithTimeOutCompletion, &ctx, TRUE, TRUE, TRUE);
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_USB_IO, "[OSTREL][%s][%d][INFO]IoCallDriver to send IRP. pIrp = 0x%p.\n",
             __func__, __LINE__, static_cast<void*>(pIrp));
    NTSTATUS status = IofCallDriver(pHif->NextDeviceObject, pIrp);
    if (status == STATUS_PENDING) {
        DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_USB_IO, "[OSTREL][%s][%d][INFO]IoCallDriver PENDING Irp = 0x%p\n", __func__,
                 __LINE__, static_cast<void*>(pIrp));
        if (WaitStep(&event) == STATUS_TIMEOUT) {
            CancelAfterTimeout(pIrp, &ctx, &event);
            if (NdisCommonUsbControlTimedOut(pAd)) {
                // The device has stopped answering: every later request would wait out its time-out too.
                DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO,
                         "ZPUSB_CallUSBD:: Device answers no request, taken as gone\n");
                KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
                return STATUS_DEVICE_NOT_CONNECTED;
            }
            return STATUS_TIMEOUT;
        }
        status = ioStatus.Status;
    } else {
        ioStatus.Status = status;
    }
    NdisCommonUsbControlAnswered(pAd);

    if (status >= 0) {
        pPriv->USBErrorCount = 0;
        if (USBD_ERROR(pUrb->UrbHeader.Status)) {
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "URB Status=0x%X\n",
                     static_cast<unsigned>(pUrb->UrbHeader.Status));
            return STATUS_UNSUCCESSFUL;
        }
        return status;
    }
    if (N5UsbDeviceGoneStatus(status)) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "IoCallDriver Status=NIC_NOT_EXIST\n");
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
        return status;
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "IoCallDriver FAILED Status=0x%X, USBErrorCount = %d\n",
             static_cast<unsigned>(status), pPriv->USBErrorCount);
    pPriv->USBErrorCount++;
    if (pPriv->USBErrorCount <= N5_USB_ERROR_COUNT_LIMIT) return status;
    ULONG portStatus = 0;
    const NTSTATUS portResult = N5UsbIOGetPortStatus(pAd, &portStatus);
    if (portResult < 0) {
        if (N5UsbDeviceGoneStatus(portResult)) {
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "ZPUSB_GetPortStatus, failed, Status=0x%08x\n",
                     static_cast<unsigned>(portResult));
            KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
        }
        return status;
    }
    if ((portStatus & USBD_PORT_CONNECTED) != 0) return status;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO,
             "ZPUSB_CallUSBD:: Device has been removed, USBErrorCount=%d, portStatus=0x%08x\n", pPriv->USBErrorCount,
             portStatus);
    return STATUS_DEVICE_REMOVED;
}

NTSTATUS N5UsbIOGetPortStatus(PADAPTER pAd, ULONG* pPortStatus) {
    HIF_CFG* pHif = pAd->pHifCfg;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "--->ZPUSB_GetPortStatus\n");
    *pPortStatus = 0;
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    PIRP pIrp = BuildInternalRequest(pAd, IOCTL_INTERNAL_USB_GET_PORT_STATUS, pPortStatus, &event, &ioStatus);
    if (pIrp == nullptr) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "ZPUSB_GetPortStatus::memory alloc for irp failed\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_USB_IO, "[OSTREL][%s][%d][INFO]IoCallDriver to send IRP. pIrp = 0x%p.\n",
             __func__, __LINE__, static_cast<void*>(pIrp));
    NTSTATUS status = IofCallDriver(pHif->NextDeviceObject, pIrp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    } else if (status < 0) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO,
                 "[OSTREL][%s][%d][ERROR]!!!ERROR!!!IoCallDriver to send IRP failed. pIrp = 0x%p.\n", __func__,
                 __LINE__, static_cast<void*>(pIrp));
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "<---ZPUSB_GetPortStatus, PortStatus=0x%08x\n", *pPortStatus);
    return status;
}
