// The driver's twelve kernel threads: created once, in a fixed order, by software-control initialisation
// and stopped, one after another in a fixed order, at halt (or when initialisation unwinds). Each sleeps on
// its own WakeEvent; whoever has work for a thread sets that event.
#pragma once

#include "driver/frame/adapter.h"

constexpr ULONG NUM_BULKOUT_DATA_THREADS = 6;

// Initialises and starts every thread in order; STATUS_UNSUCCESSFUL at the first failure (the threads
// already started keep running until NdisCommonTerminateAllThreads).
NDIS_STATUS NdisCommonCreateAllThreads(PADAPTER pAd);
// The six bulk-out threads, then the dequeue thread.
NDIS_STATUS NdisCommonCreateBulkOutThreads(PADAPTER pAd);
// Stops and releases every thread, each one ended before the next is asked to stop. Safe on an adapter
// whose threads were never created, never started, or whose bodies returned early.
void NdisCommonTerminateAllThreads(PADAPTER pAd);
// Drops the queued transmit data (radio off and halt).
void NdisCommonFlushTxData(PADAPTER pAd, UCHAR Flag);

// Thread bodies of this unit.
void USBBulkOutDataThread(PADAPTER pAd, ULONG Pipe);
void DequeueDataThread(PADAPTER pAd);
