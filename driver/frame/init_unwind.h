// The shared steps at the end of both builds' initialize handlers, and the unwinding of a failed initialize, shared by
// both builds' initialize handlers: every step whose progress flag is set is undone, the driver threads ending before
// anything they use is released, the BSS tables freed whatever the point of failure, then the adapter's blocks, port 0
// (through the build's routine) and the adapter record. Each step is traced as "<Handler>: <step>".
#pragma once

#include "driver/frame/adapter.h"

// The build's release of port 0 and its name in the trace.
struct INIT_PORT_RELEASE {
    void (*pfnFreePortMemory)(PADAPTER pAd);
    const char* Name;
};

void NdisCommonUnwindInitialize(PADAPTER pAd, const char* Handler, const INIT_PORT_RELEASE& PortRelease);

// Once the firmware runs: the MAC, the PSE quota, the client table's broadcast entry and port 0's MAC
// table with its receive entry, the VHT and Wi-Fi Direct control, the start-up PHY mode kept twice.
void NdisCommonInitMacAndClientTable(PADAPTER pAd);
// Port 0's start-up state: the radio state from both switches, 20 MHz, the SoftAP configuration from the
// port's PHY mode and HT settings, one port in its initial state, and initialisation marked complete.
void NdisCommonInitPortState(PADAPTER pAd);
// The adapter block (NdisInitAdapterBlock), the MLME (bMlmeInitDone marked even when it fails: its timers
// exist) and the USB speed from the chip's register (HIF_CFG::UsbSpeed); the first failing status.
NDIS_STATUS NdisCommonInitBlockMlmeAndUsbSpeed(PADAPTER pAd);
// Port 0 takes the adapter's address and BSS slot 0; channel mode, MAC transmit and receive on, the default
// receive filter, the port's PHY mode applied.
void NdisCommonStartMacAndPhy(PADAPTER pAd);
// USB receive aggregation: on (bit 21 of U3DMAWLCFG) except on USB 1.1, limits 0x15 and 0x80.
void NdisCommonSetRxAggregation(PADAPTER pAd);
