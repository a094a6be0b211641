// The bus-neutral USB layer of pennoc: the NdisCommonUsb* names the core calls, forwarded to the
// framework-based layer, and the two bulk-out kicks that wake the bulk-out threads of pipes with work.
#include "driver/frame/port.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

namespace {

// Flags under which neither kick wakes anybody: NIC gone, halt, reset, bulk-out reset, radio off, power down.
constexpr ULONG kKickGateFlags = fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                                 fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKOUT_RESET |
                                 fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_POWER_DOWN;
constexpr ULONG kWakeBitPipe0 = 0x40;          // pipes 0-3
constexpr ULONG kNewFramesBitPipe0 = 0x10000;  // pipes 0-5
constexpr ULONG kAfterCompleteBitPipe0 = 0x1000000;

// False while a scan runs on a connected port (that port's data waits for the scan to end).
bool ScanAllowsWake(PADAPTER pAd) {
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) return true;
    PPORT pPort = pAd->ucActivePortNum < MAX_NUM_OF_PORTS ? pAd->PortList[pAd->ucActivePortNum] : nullptr;
    return pPort == nullptr || (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0;
}

bool KickAllowed(PADAPTER pAd) {
    return pAd != nullptr && pAd->pHifCfg != nullptr && (pAd->Flags & kKickGateFlags) == 0 && ScanAllowsWake(pAd);
}

void WakeBulkOutThread(PADAPTER pAd, ULONG pipe) { NdisSetEvent(&pAd->pHifCfg->hBulkOutDataThread[pipe].WakeEvent); }

}  // namespace

void NdisCommonUsbFlushTxData(PADAPTER pAd, ULONG Mode) { N6UsbFlushTxData(pAd, Mode); }
NTSTATUS NdisCommonUsbXmitStart(PADAPTER pAd) { return N6UsbXmitStart(pAd); }
void NdisCommonUsbXmitStop(PADAPTER pAd) { N6UsbXmitStop(pAd); }
NTSTATUS NdisCommonUsbRecvStart(PADAPTER pAd) { return N6UsbRecvStart(pAd); }
void NdisCommonUsbRecvStop(PADAPTER pAd) { N6UsbRecvStop(pAd); }
NTSTATUS NdisCommonUsbInitTransmit(PADAPTER pAd) { return N6UsbInitTransmit(pAd); }
NTSTATUS NdisCommonUsbInitRecv(PADAPTER pAd) { return N6UsbInitRecv(pAd); }
void NdisCommonUsbFreeNICRecv(PADAPTER pAd) { N6UsbFreeNICRecv(pAd); }
void NdisCommonUsbFreeNICTransmit(PADAPTER pAd) { N6UsbFreeNICTransmit(pAd); }
UCHAR NdisCommonUsbGetNumberOfPipes(PADAPTER pAd) { return N6UsbGetNumberOfPipes(pAd); }

NTSTATUS NdisCommonUsbVendorRequest(PADAPTER pAd, ULONG TransferFlags, UCHAR RequestTypeBits, UCHAR Request,
                                    USHORT Value, USHORT Index, PVOID TransferBuffer, ULONG TransferBufferLength) {
    // A surprise-removed device has nothing to answer: the request fails without a transfer.
    if (pAd == nullptr || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED)) return STATUS_DEVICE_NOT_CONNECTED;
    return N6UsbVendorRequest(pAd, TransferFlags, RequestTypeBits, Request, Value, Index, TransferBuffer,
                              TransferBufferLength);
}

void NdisCommonUsbKickBulkOut(PADAPTER pAd) {
    if (!KickAllowed(pAd)) return;
    ULONG flags = pAd->pHifCfg->BulkFlags;
    for (ULONG p = 0; p < 4; ++p)
        if (flags & (kWakeBitPipe0 << p)) WakeBulkOutThread(pAd, p);
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p)
        if (flags & (kNewFramesBitPipe0 << p)) WakeBulkOutThread(pAd, p);
}

void NdisCommonUsbKickBulkOutAfterComplete(PADAPTER pAd) {
    if (!KickAllowed(pAd)) return;
    for (ULONG p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        ULONG bit = kAfterCompleteBitPipe0 << p;
        if (pAd->pHifCfg->BulkFlags & bit) {
            WakeBulkOutThread(pAd, p);
            pAd->pHifCfg->BulkFlags &= ~bit;
        }
    }
}
