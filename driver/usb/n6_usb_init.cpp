/*
 * Runs the USB part of bringing an adapter up and taking it down. Start-up opens the device first,
 * since the transfer contexts need its pipes, then makes the contexts and starts transmit before
 * receive. Going down is split in two: N6UsbHaltSteps stops traffic, and N6UsbReleaseSteps, to be
 * called after it, frees what the transfers used.
 */
#include "driver/usb/n6_usb_init.h"

#include "driver/chip/reg_access.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {
constexpr ULONG kUsbSpeedRegister = 0x50022800;  // bits 0-2: 1 USB 1.1, 3 USB 2.0, 4 USB 3.0
}

NDIS_STATUS N6UsbInitSteps(PADAPTER pAd) {
    INIT_DONE_FLAGS& progress = pAd->InitProgress;
    NTSTATUS status = N6USBInterfaceStart(pAd);
    if (!NT_SUCCESS(status)) return status;

    status = NdisCommonUsbInitTransmit(pAd);
    if (!NT_SUCCESS(status)) return status;
    progress.bTransmitInitDone = TRUE;
    status = NdisCommonUsbInitRecv(pAd);
    // If this step fails, only bTransmitInitDone is set: N6UsbHaltSteps then stops nothing, while
    // N6UsbReleaseSteps still frees both directions.
    if (!NT_SUCCESS(status)) return status;
    progress.bRecvInitDone = TRUE;

    ULONG speed = 0;
    // A failed read does not fail start-up; UsbSpeed just keeps its earlier value. The mask keeps
    // the low three bits, so 0x14 gives 4, USB 3.0.
    if (HW_IO_READ32(pAd, kUsbSpeedRegister, &speed) == STATUS_SUCCESS) pAd->pHifCfg->UsbSpeed = speed & 0x7;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "USB speed code %u, bulk-out packet %u, bulk-in packet %u\n",
             static_cast<unsigned>(pAd->pHifCfg->UsbSpeed), pAd->pHifCfg->BulkOutMaxPacketSize,
             pAd->pHifCfg->BulkInMaxPacketSize);

    status = NdisCommonUsbXmitStart(pAd);
    if (!NT_SUCCESS(status)) return status;
    progress.bXmitStarted = TRUE;
    status = NdisCommonUsbRecvStart(pAd);
    if (!NT_SUCCESS(status)) return status;
    progress.bRecvStarted = TRUE;
    return NDIS_STATUS_SUCCESS;
}

void N6UsbHaltSteps(PADAPTER pAd) {
    if (pAd == nullptr) return;
    if (pAd->InitProgress.bXmitStarted) {
        NdisCommonUsbXmitStop(pAd);
        // Clearing the flag makes a second halt do nothing.
        pAd->InitProgress.bXmitStarted = FALSE;
    }
    if (pAd->InitProgress.bRecvStarted) {
        NdisCommonUsbRecvStop(pAd);
        pAd->InitProgress.bRecvStarted = FALSE;
    }
}

void N6UsbReleaseSteps(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr) return;
    // The transfer requests are children of the framework device, so the contexts go before
    // N6UsbReleaseDevice deletes it. The progress flags are not consulted, only cleared.
    NdisCommonUsbFreeNICRecv(pAd);
    NdisCommonUsbFreeNICTransmit(pAd);
    pAd->InitProgress.bRecvInitDone = FALSE;
    pAd->InitProgress.bTransmitInitDone = FALSE;
    N6UsbReleaseDevice(pAd);
}

void N6UsbReleaseDevice(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pHifCfg == nullptr || pAd->pHifCfg->pBusPrivate == nullptr) return;
    // The framework device goes with the adapter: its USB target, pipes and wait lock with it.
    WDFDEVICE device = pAd->pHifCfg->pBusPrivate->WdfDevice;
    // Both handles are cleared before the delete, so later lookups find no device and a second
    // call deletes nothing.
    pAd->pHifCfg->pBusPrivate->WdfDevice = nullptr;
    pAd->pHifCfg->pBusPrivate->WdfUsbTargetDevice = nullptr;
    if (device != nullptr) WdfObjectDelete(device);
}
