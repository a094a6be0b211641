/*
 * Brings the adapter block, MLME, MAC, PHY and port 0 to their start-up state, and takes a partly
 * initialised adapter apart again. The flags in InitProgress join the two halves: a start-up step
 * marks what now exists, and the unwind undoes the flagged steps, while its unflagged steps run
 * whatever the point of failure. The USB speed read right after the MLME step later decides the
 * receive aggregation.
 */
#include "driver/frame/init_unwind.h"

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/ndis_common.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/phy_mode.h"
#include "driver/usb/hif_cfg.h"

#include "driver/frame/driver_threads.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/ap.h"
#include "platform/trace/trace.h"

namespace {

void Step(const char* Handler, const char* Name) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s step: %s\n", Handler, Name);
}

}  // namespace

void NdisCommonUnwindInitialize(PADAPTER pAd, const char* kUnwind, const INIT_PORT_RELEASE& PortRelease) {
    INIT_DONE_FLAGS& progress = pAd->InitProgress;
    PPORT pPort = pAd->PortList[0];
    // Traffic in both directions is stopped while the driver threads have not yet been ended.
    if (progress.bXmitStarted) {
        Step(kUnwind, "NdisCommonWaitAndStopXmit");
        NdisCommonWaitAndStopXmit(pAd);
    }
    if (progress.bRecvStarted) {
        Step(kUnwind, "NdisCommonRecvStop");
        NdisCommonRecvStop(pAd);
    }
    // The threads end before anything they use is released: the command pools, the MLME, the transfer
    // contexts and the locks. The command pools exist from before the threads, whatever MLME did.
    Step(kUnwind, "NdisCommonTerminateAllThreads");
    NdisCommonTerminateAllThreads(pAd);
    Step(kUnwind, "KxFreeInternalCmdPool");
    KxFreeInternalCmdPool(pAd);
    KxFreeMsgCmdPool(pAd);
    if (progress.bMlmeInitDone) {
        Step(kUnwind, "MlmeHalt");
        // The flag is set after a failed MlmeInit too, so this also has to clear up a partly
        // started MLME.
        MlmeHalt(pAd, pPort);
    }
    if (progress.bRecvInitDone) {
        Step(kUnwind, "NdisCommonFreeNICRecv");
        NdisCommonFreeNICRecv(pAd);
    }
    if (progress.bTransmitInitDone) {
        Step(kUnwind, "NdisCommonFreeNICTransmit");
        NdisCommonFreeNICTransmit(pAd);
    }
    if (progress.bSpinLocksAllocated) {
        Step(kUnwind, "NdisCommonDeallocateAllSpinLock");
        NdisCommonDeallocateAllSpinLock(pAd);
    }
    if (progress.bSwCtrlInitDone) {
        Step(kUnwind, "APShutdown");
        APShutdown(pAd);
    }
    Step(kUnwind, "NdisCommonFreeAllWorkitems");
    NdisCommonFreeAllWorkitems(pAd);
    Step(kUnwind, "NdisFreeBssTables");
    NdisFreeBssTables(pAd);
    Step(kUnwind, "ReleaseAdapterInternalBlock");
    ReleaseAdapterInternalBlock(pAd);
    // progress refers into the adapter record, so the record has to outlive the flag tests and is
    // freed last. pAd is dangling once this branch has run.
    if (progress.bAdapterAllocated) {
        Step(kUnwind, PortRelease.Name);
        PortRelease.pfnFreePortMemory(pAd);
        PlatformFreeMemory(pAd, sizeof(ADAPTER));
    }
}

void NdisCommonInitMacAndClientTable(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    kx_mac_init(pAd);
    AsicInitPseQuota(pAd, 0);
    kx_wtbl_init_bcast_entry(pAd, 0);
    MlmeSyncInitMacTab(pPort);
    // The lookup comes after MlmeSyncInitMacTab has set up the table. If there is no entry for
    // role 0, no receive entry is written for the broadcast address.
    if (MAC_TAB_ENTRY* pEntry = MacTabFindEntryByRole(pPort, 0); pEntry != nullptr) {
        static const UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        AsicUpdateRxWCIDTable(pAd, pEntry->wcid, kBroadcast);
    }
    InitVhtAndP2pCtrl(pAd);
    // The start-up PHY mode, kept twice.
    pPort->CommonCfg.InitPhyMode = pPort->CommonCfg.PhyMode;
    pPort->CommonCfg.SavedPhyMode = pPort->CommonCfg.PhyMode;
}

void NdisCommonInitPortState(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    // Either switch alone keeps the radio off: HwRadio 1 with SwRadio 0 gives FALSE.
    pAd->bRadioOn = (pAd->HwRadio && pAd->SwRadio) ? TRUE : FALSE;
    pPort->BBPCurrentBW = BW_20;  // the bandwidth starts at 20 MHz
    // The SoftAP configuration starts from the port's own PHY mode and HT settings.
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    ap.PhyMode = pPort->CommonCfg.PhyMode;
    ap.HtCapability = pPort->CommonCfg.HtCapability;
    // Cleared in the SoftAP copy only; the port's own HtCapability keeps its TxBFCap.
    ap.HtCapability.TxBFCap = 0;
    ap.AddHtInfo = pPort->CommonCfg.AddHtInfo;
    ap.HtControl = pPort->CommonCfg.HtControl;
    pAd->MiniportState = 0;
    // The device is working (D0) once initialised: the firmware's beacon-update notices are taken from now
    // on, not only after the operating system's first power request.
    pAd->DevicePowerState = NdisDeviceStateD0;
    pAd->NumberOfPorts = 1;
    pAd->NumOfUsedPort = 1;
    pPort->State = INIT_STATE;
    // Set last, when the state above is complete.
    pAd->InitProgress.bInitComplete = TRUE;
}

NDIS_STATUS NdisCommonInitBlockMlmeAndUsbSpeed(PADAPTER pAd) {
    // A failure here returns before bMlmeInitDone is set, so the unwind does not halt an MLME that
    // was never started.
    NDIS_STATUS status = NdisInitAdapterBlock(pAd, &pAd->InitProgress);
    if (status != NDIS_STATUS_SUCCESS) return status;
    status = MlmeInit(pAd);
    pAd->InitProgress.bMlmeInitDone = TRUE;  // a failed MlmeInit still made port 0's timers
    if (status != NDIS_STATUS_SUCCESS) return status;
    constexpr ULONG kUsbSpeedRegister = 0x50022800;  // bits 0-2: 1 USB 1.1, 3 USB 2.0, 4 USB 3.0
    ULONG speed = 0;
    // A failed read does not fail the step: UsbSpeed keeps its earlier value. A register value of
    // 0x0C masks to 4, USB 3.0.
    if (HW_IO_READ32(pAd, kUsbSpeedRegister, &speed) == STATUS_SUCCESS) pAd->pHifCfg->UsbSpeed = speed & 0x7;
    return NDIS_STATUS_SUCCESS;
}

void NdisCommonStartMacAndPhy(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    // The adapter's address must be settled by now (NdisInitSetCurrentAddress).
    PlatformMoveMemory(pPort->CurrentAddress, pAd->CurrentAddress, MAC_ADDR_LEN);
    NdisCommonMappingPortToBssIdx(pPort, 0, 0xFF);
    KxAsicSetChannelMode(pAd, 0);
    KxAsicSetMacTxRx(pAd, 3, TRUE);
    AsicSetDefaultRxFilter(pAd);
    MlmeInfoSetPhyMode(pAd, pPort, pPort->CommonCfg.PhyMode, TRUE);
    pPort->bPhyModeApplied = TRUE;
}

void NdisCommonSetRxAggregation(PADAPTER pAd) {
    ULONG value = 0;
    if (HW_IO_READ32(pAd, U3DMAWLCFG, &value) != STATUS_SUCCESS) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "UDMA RX Aggreation setting, 1 U3DMAWLCFG = %x\n", value);
    // UsbSpeed has to be read first, by NdisCommonInitBlockMlmeAndUsbSpeed.
    if (pAd->pHifCfg->UsbSpeed == 1) {
        value &= ~(1u << 21);
    } else {
        value |= 1u << 21;
    }
    // The upper half, bit 21 included, is kept and the lower half replaced: 0x00001234 on USB 3.0
    // has become 0x00201234 above and is now 0x00201580.
    value = (value & 0xFFFF0000u) | 0x1580u;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "UDMA RX Aggreation setting, 2 U3DMAWLCFG = %x\n", value);
    HW_IO_WRITE32(pAd, U3DMAWLCFG, value);
}
