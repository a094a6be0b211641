// The NDIS 6 adapter handlers. Initialize and halt run the record, port, hardware-control and MLME
// steps that exist; the remaining steps of bring-up join here as their layers land.
#include "driver/chip/fw_download.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/driver_threads.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/n6_attributes.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/registry.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/n6_usb_init.h"
#include "platform/trace/trace.h"

namespace {

NDIS_STATUS CreatePort0(PADAPTER pAd) {
    PPORT pPort = nullptr;
    NDIS_STATUS status = NdisInitAllocPort(pAd->AdapterHandle, PORT_TYPE_EXT_STA, 0, &pPort);
    if (status != NDIS_STATUS_SUCCESS) return status;
    pPort->pAd = pAd;
    pPort->PortNumber = NDIS_DEFAULT_PORT_NUMBER;
    pAd->PortList[0] = pPort;
    status = NdisInitPort(pPort);
    if (status != NDIS_STATUS_SUCCESS) return status;
    NdisInitPortUserCfg(pPort);
    pPort->bActive = TRUE;
    pAd->NumberOfCreatedPorts = 1;
    return NDIS_STATUS_SUCCESS;
}

void UnwindInitialize(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    N6UsbHaltSteps(pAd);
    // The threads end before anything they use is released.
    NdisCommonTerminateAllThreads(pAd);
    KxFreeInternalCmdPool(pAd);
    KxFreeMsgCmdPool(pAd);
    if (pAd->InitProgress.bMlmeInitDone) MlmeHalt(pAd, pPort);
    Ndis6CommonFreeIndicateBuffers(pAd);
    N6UsbReleaseSteps(pAd);
    N6FreePortMemory(pAd);
    ReleaseAdapter(pAd);
}

}  // namespace

NDIS_STATUS N6Initialize(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportDriverContext,
                         NDIS_MINIPORT_INIT_PARAMETERS* MiniportInitParameters) {
    (void)MiniportDriverContext;
    (void)MiniportInitParameters;
    PADAPTER pAd = nullptr;
    NDIS_STATUS status = Ndis6CommonAllocAdapterBlock(MiniportAdapterHandle, &pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        if (pAd != nullptr) ReleaseAdapter(pAd);
        return status;
    }
    pAd->pNicCfg->NdisVersion = N6GetNdisVersion();
    status = N6IniMiniportAttributes(pAd);
    if (status == NDIS_STATUS_SUCCESS) status = CreatePort0(pAd);
    if (status == NDIS_STATUS_SUCCESS) status = N6UsbInitSteps(pAd);
    if (status == NDIS_STATUS_SUCCESS) {
        NdisCommonInitSpinLocksAndEvents(pAd);
        InitializeHWCtrl(pAd, &pAd->InitProgress);
        UserCfgInit(pAd);
        status = NdisInitNICReadRegParameters(pAd);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        // Reads on both bulk-in pipes carry the firmware's answers; then the firmware is downloaded.
        for (UCHAR i = 0; i < pAd->pNicCfg->NumOfBulkInIRP; ++i) {
            NdisCommonBulkReceive(pAd);
            NdisCommonUsbBulkRxCmd(pAd);
        }
        status = NICLoadFirmware(pAd);
        if (status == NDIS_STATUS_SUCCESS) pAd->InitProgress.bFirmwareLoaded = TRUE;
    }
    if (status == NDIS_STATUS_SUCCESS) {
        NICReadEEPROMParameters(pAd);  // the efuse values; its result is not checked
        InitVhtAndP2pCtrl(pAd);
        status = Ndis6CommonInitIndicateBuffers(pAd);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        status = MlmeInit(pAd);
        if (status == NDIS_STATUS_SUCCESS) pAd->InitProgress.bMlmeInitDone = TRUE;
    }
    if (status == NDIS_STATUS_SUCCESS) {
        // The command pools, the two command lists and every driver thread.
        pAd->pfnBusCmdHandler = &KxUsbCmdBusHandler;
        KxInitInternalCmdQueues(pAd);
        status = NdisCommonCreateAllThreads(pAd);
    }
    // The native 802.11 and general attributes, once the radio state and the addresses are known.
    if (status == NDIS_STATUS_SUCCESS) status = N6SetNative80211Attributes(pAd);
    if (status == NDIS_STATUS_SUCCESS) status = N6SetGeneralAttributes(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6Initialize failed 0x%x\n", static_cast<unsigned>(status));
        UnwindInitialize(pAd);
        return status == STATUS_UNSUCCESSFUL ? NDIS_STATUS_FAILURE : status;
    }
    pAd->NumberOfPorts = 1;
    pAd->MiniportState = 0;
    PPORT pPort = pAd->PortList[0];
    PlatformSetTimer(pPort, &pPort->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6Initialize done\n");
    return NDIS_STATUS_SUCCESS;
}

void N6Halt(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction) {
    (void)HaltAction;
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    MlmeHalt(pAd, pAd->PortList[0]);
    N6UsbHaltSteps(pAd);
    NdisCommonTerminateAllThreads(pAd);
    KxFreeInternalCmdPool(pAd);
    KxFreeMsgCmdPool(pAd);
    N6DeactivateAllPorts(pAd);
    Ndis6CommonFreeIndicateBuffers(pAd);
    N6UsbReleaseSteps(pAd);
    N6FreePortMemory(pAd);
    ReleaseAdapter(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "N6Halt: allocations %u, frees %u\n", PlatformGetAllocCount(),
             PlatformGetFreeCount());
}

NDIS_STATUS N6Pause(NDIS_HANDLE MiniportAdapterContext, NDIS_MINIPORT_PAUSE_PARAMETERS*) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    pAd->MiniportState = 1;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N6Restart(NDIS_HANDLE MiniportAdapterContext, NDIS_MINIPORT_RESTART_PARAMETERS*) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    pAd->MiniportState = 2;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N6OIDRequest(NDIS_HANDLE, NDIS_OID_REQUEST*) { return NDIS_STATUS_NOT_RECOGNIZED; }

void N6CancelSendNetBufferLists(NDIS_HANDLE, PVOID) {}

BOOLEAN N6CheckForHang(NDIS_HANDLE) { return FALSE; }

NDIS_STATUS N6ResetHandler(NDIS_HANDLE, BOOLEAN* AddressingReset) {
    if (AddressingReset) *AddressingReset = FALSE;
    return NDIS_STATUS_SUCCESS;
}

void N6DevicePnPEventNotify(NDIS_HANDLE, NET_DEVICE_PNP_EVENT*) {}

void N6ShutdownHandler(NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {}
