// Bus-neutral services of the frame that the 802.11 core calls: the wrappers that forward to the bus layer
// of the build (pennoc: the framework USB layer), the three with logic of their own (radio-off drain,
// transmit stop with its wait, receive restart), and small configuration helpers.
#pragma once

#include "driver/frame/adapter.h"

// Forwarders (ndis_common_bus.cpp) to the bus-neutral USB names (driver/usb/usb_common.h). Each passes its arguments
// unchanged and returns the target's result.
void NdisCommonRecvStop(PADAPTER pAd);
NDIS_STATUS NdisCommonRecvStart(PADAPTER pAd);
void NdisCommonBulkReceive(PADAPTER pAd);
NDIS_STATUS NdisCommonBulkRxCmd(PADAPTER pAd);
NDIS_STATUS NdisCommonInitTransmit(PADAPTER pAd);
NDIS_STATUS NdisCommonInitRecv(PADAPTER pAd);
void NdisCommonWaitPendingRequest(PADAPTER pAd);
void NdisCommonDeQueuePacket(PADAPTER pAd, UCHAR QueIdx);
NDIS_STATUS NdisCommonFreeDescriptorRequest(PADAPTER pAd, UCHAR Kind, UCHAR PipeIndex, ULONG Count);
NDIS_STATUS NdisCommonDequeueMLMEPacket(PADAPTER pAd, ULONG PacketId);
NDIS_STATUS NdisCommonMiniportMMRequest(PADAPTER pAd, PUCHAR pData, ULONG Length, ULONG Flag);
NTSTATUS NdisCommonMlmeHardTransmit(PADAPTER pAd, struct MGMT_RING_SLOT* pSlot, UCHAR PacketId);
// The configured number of USB pipes (the send paths compare it with 5).
UCHAR NdisCommonGetNumberOfPipes(PADAPTER pAd);
NDIS_STATUS NdisCommonReceivePacket(PADAPTER pAd, UCHAR Repost, ULONG Index);
void NdisCommonFreeNICRecv(PADAPTER pAd);
void NdisCommonFreeNICTransmit(PADAPTER pAd);
void NdisCommonCleanUpMLMEWaitQueue(PADAPTER pAd);
void NdisCommonCleanUpMLMEBulkOutQueue(PADAPTER pAd);
// Forwarders to the build's receive indication and internal send (through its services table; without
// one the frame is dropped and NULL returned).
// The frame's report is inline: the receive path makes it for every data frame.
inline void NdisCommonReportEthFrameToLLC(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR UserPriority,
                                          BOOLEAN bFcsFailure, BOOLEAN bImmediate) {
    if (const PLATFORM_OS_OPS* os = PlatformOs(); os != nullptr && os->pfnReportEthFrameToLLC != nullptr)
        os->pfnReportEthFrameToLLC(pAd, pPort, pFrame, Length, UserPriority, bFcsFailure, bImmediate);
}
void NdisCommonReportEthFrameToLLCAgg(PADAPTER pAd, PPORT pPort, PUCHAR pBuffer, ULONG BufferLength, USHORT Length1,
                                      USHORT Length2, UCHAR Priority);
void NdisCommonReportFrameFromPool(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, ULONG Length, UCHAR Priority,
                                   BOOLEAN bImmediate);
// The port's pending receive indications go up now (the build's batch; nothing without one).
void NdisCommonFlushRxIndications(PADAPTER pAd, ULONG PortNumber);
struct XCU* NdisCommonAllocateNetBufferList(PADAPTER pAd, ULONG PortNumber, const UCHAR* pData, ULONG Length);

// Drains transmit and the device and turns the radio off; only traces when it is already off.
void NdisCommonRadioOff(PADAPTER pAd);
// The send-stall test of the hang check: with frames handed down pending, the first check takes a snapshot
// of the completions; a check that finds them moved starts over; the tenth in a row that finds them still
// completes every queued frame as failed and answers TRUE (a reset is due).
BOOLEAN NdisCommonSendStalled(PADAPTER pAd);
// Shutdown's LED and RF steps: the WPS-error LED off, LED status 4, the signal LED at -100 dBm, RF register
// 6 bit 6, and the MCU shutdown command with RF register 23.
void NdisCommonShutdownLedAndRf(PADAPTER pAd);
// Polls the USB DMA until neither direction is busy (at most 1,000 reads, no delay), then sends the
// radio-off command; the adapter's flags are the caller's.
void NdisCommonWaitUdmaIdleAndRadioOff(PADAPTER pAd);
// Completes every frame of the six software transmit queues and the access point's power-save queues.
void NdisCommonCompleteAllTxQueues(PADAPTER pAd);
// Starts transmit, then receive; marks each in the progress record. The failing status otherwise.
NDIS_STATUS NdisCommonStartTxRx(PADAPTER pAd, INIT_DONE_FLAGS* pProgress);
// Starts the bus transmit side and clears fZPMP_ADAPTER_TX_STOPPED whatever the result.
NDIS_STATUS NdisCommonXmitStart(PADAPTER pAd);
// Waits (at most 1 s) for the firmware and command packets, marks transmit stopped and stops the bulk-outs.
void NdisCommonWaitAndStopXmit(PADAPTER pAd);
// Starts the bulk-in side and posts the reads (1 or 2 per pipe); the status of the start.
NDIS_STATUS NdisCommonRestartRecv(PADAPTER pAd);

// Hands every frame still held for transmission in the six software queues back as failed: with
// STATUS_NDIS_LOW_POWER_STATE when the device is in D3, else STATUS_UNSUCCESSFUL (ndis_complete_tx.cpp).
void NdisCommonCompleteAllTxQueues(PADAPTER pAd);
constexpr NDIS_STATUS STATUS_NDIS_LOW_POWER_STATE = static_cast<NDIS_STATUS>(0xC023002F);

// The first port that exists, is active and is an extensible station; nullptr otherwise.
PPORT NdisCommonGetActiveStaPort(PADAPTER pAd);
// For a locally administered address: 1 + the BitCount-bit field from bit 2 of the first address byte;
// 0 for a globally administered one.
UCHAR NdisCommonGetMacAddrIndex(PADAPTER pAd, PPORT pPort, UCHAR BitCount);
// Every device is supported: always NDIS_STATUS_SUCCESS.
NDIS_STATUS NdisCommonNonSupportDeviceCheck(PADAPTER pAd);
// Puts the adapter and port 0 into the fixed configuration used under the logo tests. The byte argument is
// not looked at.
void NdisCommonSetWhqlCfg(PADAPTER pAd, UCHAR bSetDefaultMIB);

// Drain bounds of the radio-off path.
constexpr ULONG RADIO_OFF_DRAIN_PASSES = 50;
constexpr ULONG RADIO_OFF_DRAIN_SLEEP_US = 20000;
constexpr ULONG RADIO_OFF_DMA_POLLS = 1000;
constexpr ULONG USB_EPOUT_FIFO_STATUS_BASE = 0x50022240;  // + 16 x n, n = 0..5 (endpoints 4..9)
constexpr ULONG USB_EPOUT_FIFO_EMPTY = 1u << 17;
constexpr ULONG U3DMAWLCFG = 0x50029018;
constexpr ULONG U3DMAWLCFG_RX_BUSY = 1u << 30;
constexpr ULONG U3DMAWLCFG_TX_BUSY = 1u << 31;

// Queues a WLAN reset (Routine, with the adapter) on the adapter's reset work item and marks it pending;
// STATUS_UNSUCCESSFUL when there is no work item.
using WLAN_RESET_ROUTINE = void (*)(PADAPTER pAd, PVOID pContext);
NDIS_STATUS Ndis6CommonWLANResetDeferRequest(PADAPTER pAd, WLAN_RESET_ROUTINE Routine);
