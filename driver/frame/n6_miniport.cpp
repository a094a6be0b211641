// The NDIS 6 adapter handlers. Initialize brings the adapter up step by step, recording each step that
// must be undone in the adapter's progress flags; halt tears everything down in a fixed order.
#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_download.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/driver_threads.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/init_unwind.h"
#include "driver/frame/n6_attributes.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/registry.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/n6_usb_init.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

// Each step of unwinding and halt is traced as it runs ("N6Initialize: unwind <step>", "N6Halt: <step>").
void Step(const char* Handler, const char* Name) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s step: %s\n", Handler, Name);
}

// The MAC, the client table and its broadcast entry, port 0's start-up state.
void FinishAdapterState(PADAPTER pAd) {
    NdisCommonInitMacAndClientTable(pAd);
    PlatformIndicateCurrentPhyPowerState(pAd, 0, 0xFFFFFFFF);
    NdisCommonInitPortState(pAd);
}

// The rest of the start-up, once every step succeeded.
void StartPeriodicWork(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    PlatformSetTimer(pPort, &pPort->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV);
    NdisCommonStartMacAndPhy(pAd);
    NdisCommonSetRxAggregation(pAd);
    MlmeInfoSetPhyMode(pAd, pPort, pPort->CommonCfg.PhyMode, TRUE);
    pPort->bPhyModeApplied = TRUE;
    if (pAd->RegistryCfg.ThermalEnable == 1) {
        KxCmdThermalProtect(pAd, static_cast<UCHAR>(pAd->RegistryCfg.ThermalProtectHighEn),
                            static_cast<UCHAR>(pAd->RegistryCfg.ThermalProtectHigh),
                            static_cast<UCHAR>(pAd->RegistryCfg.ThermalProtectLowEn),
                            static_cast<UCHAR>(pAd->RegistryCfg.ThermalProtectLow));
    }
    KxCmdFwLog2Host(pAd, 2);
    pAd->LastIndicatedPhyState = 0xFFFFFFFF;
    pPort->bPortInitialized = TRUE;
    LedCtrlSetLed(pAd, 11);
}

}  // namespace

NDIS_STATUS N6Initialize(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportDriverContext,
                         NDIS_MINIPORT_INIT_PARAMETERS* MiniportInitParameters) {
    (void)MiniportDriverContext;
    (void)MiniportInitParameters;
    PADAPTER pAd = nullptr;
    NDIS_STATUS status = Ndis6CommonAllocAdapterBlock(MiniportAdapterHandle, &pAd);
    if (pAd != nullptr) pAd->InitProgress.bAdapterAllocated = TRUE;
    if (status == NDIS_STATUS_SUCCESS && pAd == nullptr) status = NDIS_STATUS_RESOURCES;
    if (status == NDIS_STATUS_SUCCESS) {
        pAd->AdapterHandle = MiniportAdapterHandle;
        pAd->pNicCfg->NdisVersion = N6GetNdisVersion();
        status = N6IniMiniportAttributes(pAd);
    }
    if (status == NDIS_STATUS_SUCCESS) status = N6USBInterfaceStart(pAd);
    if (status == NDIS_STATUS_SUCCESS) {
        pAd->MACVersion = 0;
        NdisCommonHwInitHook(pAd);
        status = NdisCommonNonSupportDeviceCheck(pAd);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        InitializeHWCtrl(pAd, &pAd->InitProgress);
        // The command pools and both command lists exist before any driver thread starts.
        pAd->pfnBusCmdHandler = &KxUsbCmdBusHandler;
        KxInitInternalCmdQueues(pAd);
        // Port 0, user configuration, BSS repository, MAC-table pool and the driver threads; a failure
        // unwinds (every later step needs port 0 and the threads).
        status = NdisCommonInitializeSWCtrl(pAd, &pAd->InitProgress);
    }
    if (status == NDIS_STATUS_SUCCESS) status = NdisInitNICReadRegParameters(pAd);
    if (status == NDIS_STATUS_SUCCESS) status = NdisCommonInitBlockMlmeAndUsbSpeed(pAd);
    if (status == NDIS_STATUS_SUCCESS) status = NdisCommonStartTxRx(pAd, &pAd->InitProgress);
    if (status == NDIS_STATUS_SUCCESS) {
        status = NICLoadFirmware(pAd);
        if (status == NDIS_STATUS_SUCCESS) pAd->InitProgress.bFirmwareLoaded = TRUE;
    }
    if (status == NDIS_STATUS_SUCCESS) {
        NICReadEEPROMParameters(pAd);  // the efuse values and the MAC address; its result is not checked
        status = N6SetNative80211Attributes(pAd);
    }
    if (status == NDIS_STATUS_SUCCESS) status = N6SetGeneralAttributes(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6Initialize failed 0x%x\n", static_cast<unsigned>(status));
        if (pAd != nullptr)
            NdisCommonUnwindInitialize(pAd, "N6Initialize unwind", {&N6FreePortMemory, "N6FreePortMemory"});
        return status == STATUS_UNSUCCESSFUL ? NDIS_STATUS_FAILURE : status;
    }
    FinishAdapterState(pAd);
    StartPeriodicWork(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6Initialize done\n");
    return NDIS_STATUS_SUCCESS;
}

void N6Halt(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction) {
    (void)HaltAction;
    constexpr const char* kHalt = "N6Halt";
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    PPORT pPort = pAd->PortList[0];
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    // The LED goes to its customer mode's "off" behaviour, unless it shows mode 9 on a present device.
    bool ledMode9 = (pAd->LedMode & 0x7F) == 9 && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
    if (!ledMode9 && pAd->RegistryCfg.LedCustMode != 0) {
        Step(kHalt, "KxCmdLEDCtrl");
        KxCmdLEDCtrl(pAd, pAd->RegistryCfg.LedCustMode - 1u, 1);
    }
    // Direct links of a connected station port.
    if (pPort != nullptr && pPort->PortSubtype == 0 && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) &&
        !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST) && pPort->DLSCapable != 0) {
        if (pPort->DirectMode != 1) {
            DlsTearDownAllLinks(pAd, pPort);
        } else {
            TdlsTearDownAllLinks(pAd, pPort, TRUE);
        }
    }
    Step(kHalt, "EmptyPortHandler");
    EmptyPortHandler(pPort);
    Step(kHalt, "APShutdown");
    APShutdown(pAd);
    Step(kHalt, "NdisFreeBssTables");
    NdisFreeBssTables(pAd);
    Step(kHalt, "MlmeHalt");
    MlmeHalt(pAd, pPort);
    // The utility's event objects and WPS element: no reference or buffer outlives the adapter.
    P2pReleaseUserEvents(pAd);
    ZevOidReleaseWsc(pAd);
    Step(kHalt, "NdisCommonCleanUpMLMEWaitQueue");
    NdisCommonCleanUpMLMEWaitQueue(pAd);
    Step(kHalt, "NdisCommonCleanUpMLMEBulkOutQueue");
    NdisCommonCleanUpMLMEBulkOutQueue(pAd);
    Step(kHalt, "Ndis6CommonFreePortResources");
    Ndis6CommonFreePortResources(pAd);
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        Step(kHalt, "NdisCommonRadioOff");
        NdisCommonRadioOff(pAd);
    }
    Step(kHalt, "NdisCommonWaitAndStopXmit");
    NdisCommonWaitAndStopXmit(pAd);
    Step(kHalt, "NdisCommonRecvStop");
    NdisCommonRecvStop(pAd);
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED)) PlatformSleep(50000);
    Step(kHalt, "NdisCommonTerminateAllThreads");
    NdisCommonTerminateAllThreads(pAd);
    Step(kHalt, "NdisCommonFreeAllWorkitems");
    NdisCommonFreeAllWorkitems(pAd);
    Step(kHalt, "KxFreeInternalCmdPool");
    KxFreeInternalCmdPool(pAd);
    Step(kHalt, "KxFreeMsgCmdPool");
    KxFreeMsgCmdPool(pAd);
    Step(kHalt, "NdisCommonWaitPendingRequest");
    NdisCommonWaitPendingRequest(pAd);
    Step(kHalt, "NdisCommonFlushTxData");
    NdisCommonFlushTxData(pAd, 0);
    // Frames still in the software queues (their pipe never took them: a bulk-out transfer the device never
    // answered) go back to the system as failed: a send the halt leaves uncompleted is never returned.
    NdisCommonCompleteAllTxQueues(pAd);
    Step(kHalt, "N6DeactivateAllPorts");
    N6DeactivateAllPorts(pAd);
    Step(kHalt, "N6FreePortMemory");
    N6FreePortMemory(pAd);
    Step(kHalt, "ReleaseAdapter");
    ReleaseAdapter(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6Halt: allocations %u, frees %u\n", PlatformGetAllocCount(),
             PlatformGetFreeCount());
}
