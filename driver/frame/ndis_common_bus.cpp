// The wrappers that forward to the bus layer of the build, and the three with logic of their own: the
// radio-off drain, the transmit stop with its wait and the receive restart, and the receive wrappers. All
// run at PASSIVE_LEVEL in the caller's thread; the drains take no lock: they read counters that completion
// routines change and sleep between passes.
#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/datapath/recv.h"
#include "driver/frame/driver_threads.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/usb/tx_ring.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

// The one-line wrappers from here on test nothing: a null adapter reaches the USB layer as it is.
void NdisCommonRecvStop(PADAPTER pAd) { NdisCommonUsbRecvStop(pAd); }
NDIS_STATUS NdisCommonRecvStart(PADAPTER pAd) { return NdisCommonUsbRecvStart(pAd); }
NDIS_STATUS NdisCommonBulkRxCmd(PADAPTER pAd) { return NdisCommonUsbBulkRxCmd(pAd); }
NDIS_STATUS NdisCommonInitTransmit(PADAPTER pAd) { return NdisCommonUsbInitTransmit(pAd); }
NDIS_STATUS NdisCommonInitRecv(PADAPTER pAd) { return NdisCommonUsbInitRecv(pAd); }
NDIS_STATUS NdisCommonFreeDescriptorRequest(PADAPTER pAd, UCHAR Kind, UCHAR PipeIndex, ULONG Count) {
    return NdisCommonUsbFreeDescriptorRequest(pAd, Kind, PipeIndex, Count);
}
void NdisCommonDeQueuePacket(PADAPTER pAd, UCHAR QueIdx) { NdisCommonUsbDeQueuePacket(pAd, QueIdx); }
NDIS_STATUS NdisCommonDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId) {
    return NdisCommonUsbDequeueMLMEPacket(pAd, PacketId);
}
NTSTATUS NdisCommonMlmeHardTransmit(PADAPTER pAd, MGMT_RING_SLOT* pSlot, UCHAR PacketId) {
    return NdisCommonUsbMlmeHardTransmit(pAd, pSlot, PacketId);
}

namespace {

// One pass of the transmit drain: TRUE when no bulk-out is in flight.
BOOLEAN AllBulkOutComplete(PADAPTER pAd) {
    // The pass does not stop at the first busy pipe, so that the trace lists each one still
    // pending. The six counters are read one after the other without a lock: the answer is a
    // sample, not a snapshot.
    BOOLEAN all = TRUE;
    for (ULONG i = 0; i < 6; ++i) {
        const LONG pending = pAd->pHifCfg->PendingTx[i];
        if (pending == 0) continue;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "PendingTx[%d]=%d\n", static_cast<int>(i),
                 static_cast<int>(pending));
        all = FALSE;
    }
    return all;
}

// One pass of the endpoint drain: TRUE when every bulk-out endpoint FIFO reads empty.
BOOLEAN AllEndpointEmpty(PADAPTER pAd) {
    BOOLEAN all = TRUE;
    for (ULONG n = 0; n < 6; ++n) {
        // The status registers lie 16 bytes apart: n = 2 reads 0x50022260, which the trace names
        // endpoint 6 (n + 4).
        const ULONG address = USB_EPOUT_FIFO_STATUS_BASE + 16 * n;
        // Starts at 0 so that a read which stores nothing counts as "not empty" and the drain
        // keeps waiting.
        ULONG value = 0;
        HW_IO_READ32(pAd, address, &value);  // a failed read leaves what it returned
        if ((value & USB_EPOUT_FIFO_EMPTY) != 0) continue;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "Endpoint[%d](0x%X)bit17=%d\n", static_cast<int>(n + 4),
                 address, 0);
        all = FALSE;
    }
    return all;
}

}  // namespace

void NdisCommonRadioOff(PADAPTER pAd) {
    // The flag is set at the very end of this function, so a second call neither drains again nor
    // repeats the radio-off command.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "[%s:%d] Already in radio off, return\n", __func__, __LINE__);
        return;
    }
    // Only the receive path is switched off at this point. Transmit has to keep running, or the
    // frames already handed to the device could not leave it and the drains below would wait for
    // nothing.
    KxAsicSetMacTxRx(pAd, KX_MAC_PATH_RX, FALSE);
    NdisCommonFlushTxData(pAd, 0);
    // Only the value 1 puts a limit on the two drains. With another value each waits as long as
    // its condition takes, and pass is never incremented, so the trace shows "wait 0" every time.
    const bool bounded = pAd->RegistryCfg.TimeoutEnable == 1;

    // First stage: the host side. When bounded, the loop ends at pass 50 at the latest, after 49
    // sleeps of 20 ms, so about 980 ms plus the time of the checks.
    for (ULONG pass = 0;;) {
        const BOOLEAN done = AllBulkOutComplete(pAd);
        if (bounded && ++pass >= RADIO_OFF_DRAIN_PASSES) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                     "[%s %d]Check Tx Bulkout complete Fail, Break this infinite loop\n", __func__, __LINE__);
            break;
        }
        if (done) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "AllBulkoutCompletet\n");
            break;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "not AllBulkoutCompletet,wait %d\n", static_cast<int>(pass));
        PlatformSleep(RADIO_OFF_DRAIN_SLEEP_US);
    }

    // Second stage: the device side. A completed bulk-out only says that the data crossed the bus;
    // it can still sit in an endpoint FIFO. The pass count starts anew, so a bounded radio-off may
    // sleep for about 1.96 s over both stages. This stage also runs when the first one gave up.
    for (ULONG pass = 0;;) {
        const BOOLEAN done = AllEndpointEmpty(pAd);
        if (bounded && ++pass >= RADIO_OFF_DRAIN_PASSES) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_USB,
                     "[%s %d]Host driver polling USB EPOUT FIFO to empty Fail, Break this infinite loop\n", __func__,
                     __LINE__);
            break;
        }
        if (done) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "AllEndpointEmpty\n");
            break;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "not AllEndpointEmpty,wait %d\n", static_cast<int>(pass));
        PlatformSleep(RADIO_OFF_DRAIN_SLEEP_US);
    }

    NdisCommonWaitUdmaIdleAndRadioOff(pAd);
    // Set last, so that the flag does not announce a radio that is off while the drains are still
    // running. It is set too when a drain ended at its limit.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
}

void NdisCommonWaitUdmaIdleAndRadioOff(PADAPTER pAd) {
    for (ULONG i = 1; i <= RADIO_OFF_DMA_POLLS; ++i) {
        ULONG value = 0;
        HW_IO_READ32(pAd, U3DMAWLCFG, &value);
        const int rx = (value & U3DMAWLCFG_RX_BUSY) ? 1 : 0;
        const int tx = (value & U3DMAWLCFG_TX_BUSY) ? 1 : 0;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_USB, "%d/1000 Wait UDMA Tx/Rx to be idle, Rx = %d, Tx = %d\n",
                 static_cast<int>(i), rx, tx);
        // Both directions must be idle in the same read: a value with only bit 30 set still means
        // receive is busy, and the poll goes on.
        if (rx == 0 && tx == 0) break;
    }
    // Sent also when the polls run out with the DMA still busy; the poll delays the command but
    // cannot prevent it.
    KxCmdRadioOnOffCtrl(pAd, 2);
}

NDIS_STATUS NdisCommonXmitStart(PADAPTER pAd) {
    const NDIS_STATUS status = NdisCommonUsbXmitStart(pAd);
    // Takes back the mark that NdisCommonWaitAndStopXmit sets. As it is cleared after a failed
    // start too, only the returned status tells whether transmit runs.
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED);
    return status;
}

NDIS_STATUS NdisCommonStartTxRx(PADAPTER pAd, INIT_DONE_FLAGS* pProgress) {
    NDIS_STATUS status = NdisCommonXmitStart(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s   NdisCommonStartTx   Failed", __func__);
        return status;
    }
    // Recorded before receive is tried. If receive then fails, nothing is undone here:
    // bXmitStarted stays TRUE and bRecvStarted is left as it was, which tells the caller how far
    // the start got. A null record is allowed.
    if (pProgress != nullptr) pProgress->bXmitStarted = TRUE;
    status = NdisCommonRestartRecv(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s   NdisCommonStartRx   Failed", __func__);
        return status;
    }
    if (pProgress != nullptr) pProgress->bRecvStarted = TRUE;
    return NDIS_STATUS_SUCCESS;
}

void NdisCommonWaitAndStopXmit(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    // Ten passes of 100 ms make the 1 s limit. The loop ends early once neither packet is pending;
    // a context that does not exist counts as not pending, and without pHifCfg there is no wait at
    // all.
    for (ULONG pass = 0; pHif != nullptr && pass < 10; ++pass) {
        const bool fwPending = pHif->pFwPktContext != nullptr && pHif->pFwPktContext->IRPPending != 0;
        const bool cmdPending = pHif->pPktCmdContext != nullptr && pHif->pPktCmdContext->IRPPending != 0;
        if (!fwPending && !cmdPending) break;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "StopTx[%d] wait for pending command packet in FW\n",
                 static_cast<int>(pass));
        PlatformSleep(100000);
    }
    // This pause of 20 ms is taken on each call, even when nothing was pending, so the longest
    // wait is about 1.02 s.
    PlatformSleep(20000);
    // The mark goes up before the bulk-outs are stopped, so that code testing the flag does not
    // take transmit for running while the stop is under way.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED);
    NdisCommonUsbXmitStop(pAd);
}

NDIS_STATUS NdisCommonRestartRecv(PADAPTER pAd) {
    const NDIS_STATUS status = NdisCommonRecvStart(pAd);
    // Anything but 2, a zero or a missing pNicCfg included, gives one round. With 2 the loop makes
    // four calls, two to each function, in turn.
    const UCHAR reads = pAd->pNicCfg != nullptr && pAd->pNicCfg->NumOfBulkInIRP == 2 ? 2 : 1;
    for (UCHAR i = 0; i < reads; ++i) {
        NdisCommonBulkReceive(pAd);
        NdisCommonBulkRxCmd(pAd);
    }
    // This is the status of the start alone; the results of posting the reads are not part of it.
    return status;
}

UCHAR NdisCommonGetNumberOfPipes(PADAPTER pAd) { return NdisCommonUsbGetNumberOfPipes(pAd); }

NDIS_STATUS NdisCommonReceivePacket(PADAPTER pAd, UCHAR Repost, ULONG Index) {
    return NdisCommonUsbReceivePacket(pAd, Repost, Index);
}
void NdisCommonBulkReceive(PADAPTER pAd) { NdisCommonUsbBulkReceive(pAd); }
void NdisCommonWaitPendingRequest(PADAPTER pAd) { NdisCommonUsbWaitPendingRequest(pAd); }
void NdisCommonFreeNICRecv(PADAPTER pAd) { NdisCommonUsbFreeNICRecv(pAd); }
void NdisCommonFreeNICTransmit(PADAPTER pAd) { NdisCommonUsbFreeNICTransmit(pAd); }
void NdisCommonCleanUpMLMEWaitQueue(PADAPTER pAd) { CleanUpMLMEWaitQueue(pAd); }
void NdisCommonCleanUpMLMEBulkOutQueue(PADAPTER pAd) { CleanUpMLMEBulkOutQueue(pAd); }

void NdisCommonReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                                      USHORT Length2, UCHAR Priority) {
    // Both the table and its entry are tested, since a build may supply a table without this
    // service. The function returns nothing, so the caller cannot tell a dropped buffer from a
    // delivered one.
    if (const PLATFORM_OS_OPS* os = PlatformOs(); os != nullptr && os->pfnReportEthFrameToLLCAgg != nullptr)
        os->pfnReportEthFrameToLLCAgg(pAd, pPort, pBuffer, BufferLength, Length1, Length2, Priority);
}
void NdisCommonReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority,
                                   BOOLEAN bImmediate) {
    // Every A-MSDU of either build reaches its splitter through here (station, access point, reordering).
    if (RecvAmsduIsPlainMsdu(pFrame, Length)) {
        // The drop comes before the services table is looked up, so the build's splitter does not
        // see such a buffer.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX,
                 "receive: A-MSDU whose first destination is an LLC header, dropped\n");
        return;
    }
    if (const PLATFORM_OS_OPS* os = PlatformOs(); os != nullptr && os->pfnReportFrameFromPool != nullptr)
        os->pfnReportFrameFromPool(pAd, pPort, pFrame, Length, Priority, bImmediate);
}
void NdisCommonFlushRxIndications(PADAPTER pAd, ULONG PortNumber) {
    if (const PLATFORM_OS_OPS* os = PlatformOs(); os != nullptr && os->pfnFlushRxIndications != nullptr)
        os->pfnFlushRxIndications(pAd, PortNumber);
}
XCU* NdisCommonAllocateNetBufferList(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length) {
    const PLATFORM_OS_OPS* os = PlatformOs();
    // The caller must test for NULL, and cannot tell from it whether the service is absent or
    // itself returned NULL.
    return os != nullptr && os->pfnAllocateNetBufferList != nullptr
               ? os->pfnAllocateNetBufferList(pAd, PortNumber, pData, Length)
               : nullptr;
}
