// ostrel's adapter handlers: initialize brings an adapter up in this build's order (802.3 medium and
// attributes first, software control before hardware control), recording each step that must be undone in
// the adapter's progress flags; its failure path waits for the USB layer and unwinds through the shared
// unwinding. Halt switches the radio off itself, waits for and cancels the USB requests, stops the MLME,
// transmit and receive, the threads, and frees everything, the adapter record last. Hang check, reset,
// shutdown and PnP events follow.
#include "driver/ndis5/n5_miniport.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_download.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/driver_threads.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/init_unwind.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/frame/registry.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/phy_mode.h"
#include "driver/vendoroid/vendoroid.h"

namespace {

constexpr UINT kHangCheckSeconds = 6;

// Start-up: the efuse values and the MAC address, the MAC and client table, port 0's
// start-up state (initialisation marked complete as in the NDIS 6 build: the bulk-in reset requests and the
// periodic work test it). No PHY power state is indicated in this build.
constexpr ULONG kMiniportRunning = 2;

void FinishAdapterState(PADAPTER pAd) {
    NICReadEEPROMParameters(pAd);
    NdisCommonInitMacAndClientTable(pAd);
    NdisCommonInitPortState(pAd);
}

// The success tail: periodic work, port address and BSS slot, MAC on, PHY mode, receive aggregation, LED.
void StartPeriodicWork(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    PlatformSetTimer(pPort, &pPort->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "N5Initialize : AutoBA = %d, Policy = %d\n",
             (pPort->CommonCfg.BACapability >> 16) & 1, (pPort->CommonCfg.BACapability >> 17) & 3);
    NdisCommonStartMacAndPhy(pAd);
    pPort->CommonCfg.bAutoTxRateSwitch = TRUE;
    NdisCommonSetRxAggregation(pAd);
    pPort->bPortInitialized = TRUE;
    LedCtrlSetLed(pAd, 11);
}

// MAC transmit and receive off, the DMA idle poll, the radio-off command.
void RadioOff(PADAPTER pAd) {
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "KxCmdRadioOnOffCtrl 1\n");
    KxAsicSetMacTxRx(pAd, 2, FALSE);
    NdisCommonWaitUdmaIdleAndRadioOff(pAd);
}

}  // namespace

NDIS_STATUS N5SetAttributes(PADAPTER pAd, NDIS_HANDLE WrapperConfigurationContext) {
    (void)WrapperConfigurationContext;
    ULONG flags = NDIS_ATTRIBUTE_DESERIALIZE;
    if (NdisCommonReadSafelyRemoveOff(pAd)) flags |= NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK;
    NdisMSetAttributesEx(pAd->AdapterHandle, pAd, kHangCheckSeconds, flags, NdisInterfaceInternal);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N5StartUsbInterface(PADAPTER pAd) {
    // From here on the core's bus-neutral names reach this layer (the adapter's release too, which lets
    // the descriptors go whatever step the start reached).
    pAd->pBusOps = &N5UsbBusOps;
    pAd->pfnBusCmdHandler = &N5UsbCmdBusHandler;
    return N5UsbInterfaceStart(pAd);
}

ULONG N5TermPort(PPORT pPort) {
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][INFO]----->%s.\n", __func__, __LINE__,
             __func__);
    N6FreePortWorkItem(pPort);
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][INFO]<-----%s.\n", __func__, __LINE__,
             __func__);
    return 0;
}

void N5FreePort(PPORT pPort) {
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][INFO]----->%s.\n", __func__, __LINE__,
             __func__);
    N6FreePort(pPort);
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][INFO]<-----%s.\n", __func__, __LINE__,
             __func__);
}

void N5FreePortMemory(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][ERROR]pAd is NULL. so exit.\n", __func__,
                 __LINE__);
        return;
    }
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][INFO]----->%s.\n", __func__, __LINE__,
             __func__);
    for (ULONG i = 0; i < 1; ++i) {
        PPORT pPort = pAd->PortList[i];
        if (pPort == nullptr) continue;
        N5TermPort(pPort);
        N5FreePort(pPort);
        pAd->PortList[i] = nullptr;
    }
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_INIT, "[OSTREL][Ndis5Init][%s][%d][INFO]<-----%s.\n", __func__, __LINE__,
             __func__);
}

NDIS_STATUS N5Initialize(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray,
                         UINT MediumArraySize, NDIS_HANDLE MiniportAdapterHandle,
                         NDIS_HANDLE WrapperConfigurationContext) {
    (void)OpenErrorStatus;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "==> %s\n", __func__);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "Ndis6CommonAllocAdapterBlock Sizeof[ = %d]\n",
             static_cast<unsigned>(sizeof(ADAPTER)));
    UINT medium = MediumArraySize;
    for (UINT i = 0; MediumArray != nullptr && i < MediumArraySize; ++i) {
        if (MediumArray[i] == NdisMedium802_3) {
            medium = i;
            break;
        }
    }
    if (medium == MediumArraySize) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "ERROR!!!  Expected media (%x) is not in MediumArray.\n", 0u);
        return NDIS_STATUS_UNSUPPORTED_MEDIA;
    }
    *SelectedMediumIndex = medium;

    PADAPTER pAd = nullptr;
    NDIS_STATUS status = Ndis6CommonAllocAdapterBlock(MiniportAdapterHandle, &pAd);
    if (pAd != nullptr) pAd->InitProgress.bAdapterAllocated = TRUE;
    if (status != NDIS_STATUS_SUCCESS || pAd == nullptr) {
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "Ndis6CommonAllocAdapterBlock failed, ndisStatus[=0x%08x]\n",
                 static_cast<unsigned>(status));
        if (status == NDIS_STATUS_SUCCESS) status = NDIS_STATUS_RESOURCES;
    }
    if (status == NDIS_STATUS_SUCCESS) {
        pAd->AdapterHandle = MiniportAdapterHandle;
        pAd->pNicCfg->NdisVersion = NdisVersion;
        if (pAd->pHifCfg->pBusPrivate != nullptr)
            pAd->pHifCfg->pBusPrivate->WrapperConfigurationContext = WrapperConfigurationContext;
        status = N5SetAttributes(pAd, WrapperConfigurationContext);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        status = N5StartUsbInterface(pAd);
        if (status != NDIS_STATUS_SUCCESS)
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "N6InterfaceStart failed, Status[=0x%08x]\n",
                     static_cast<unsigned>(status));
    }
    if (status == NDIS_STATUS_SUCCESS) {
        pAd->MACVersion = 0;
        NdisCommonHwInitHook(pAd);
        // The command pools and both command lists exist before any driver thread starts.
        KxInitInternalCmdQueues(pAd);
        status = NdisCommonInitializeSWCtrl(pAd, &pAd->InitProgress);
        if (status != NDIS_STATUS_SUCCESS)
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL,
                     "[ORBO:Common][%s][%d]----->ERROR:NdisCommonInitializeSWCtrl failed..\n", __func__, __LINE__);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        InitializeHWCtrl(pAd, &pAd->InitProgress);
        status = NdisInitNICReadRegParameters(pAd);
    }
    if (status == NDIS_STATUS_SUCCESS) status = NdisCommonInitBlockMlmeAndUsbSpeed(pAd);
    if (status == NDIS_STATUS_SUCCESS) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_INIT, "Current UsbSpeed %d\n", pAd->pHifCfg->UsbSpeed);
        N5UsbPrivate(pAd)->UsbVersion = static_cast<USHORT>(pAd->pHifCfg->UsbSpeed);
        if (pAd->pHifCfg->UsbSpeed == 1)
            DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_ALL,
                     "[OSTREL][%s][%d][WARN]!!!WARN!!!Current USB host version is USB1.1.\n", __func__, __LINE__);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "Start to load firmware!!\n");
        status = NdisCommonStartTxRx(pAd, &pAd->InitProgress);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        status = NICLoadFirmware(pAd);
        if (status == NDIS_STATUS_SUCCESS) {
            pAd->InitProgress.bFirmwareLoaded = TRUE;
        } else {
            DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "NICLoadFirmware failed, ndisStatus[=0x%08x]\n",
                     static_cast<unsigned>(status));
        }
    }
    if (status != NDIS_STATUS_SUCCESS) {
        if (pAd != nullptr) {
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[ORBO:N5][%s][Line:%d]start to wait pending request\n", __func__,
                     __LINE__);
            NdisCommonWaitPendingRequest(pAd);
            NdisCommonUnwindInitialize(pAd, "N5Initialize unwind", {&N5FreePortMemory, "N5FreePortMemory"});
        }
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== %s, ndisStatus=0x%08x\n", __func__,
                 static_cast<unsigned>(status));
        return status == STATUS_UNSUCCESSFUL ? NDIS_STATUS_FAILURE : status;
    }
    FinishAdapterState(pAd);
    StartPeriodicWork(pAd);
    // NDIS 5.1 has no pause or restart: a miniport is running from the end of its initialize, and the
    // shared send and receive paths serve only a running adapter.
    NdisAcquireSpinLock(&pAd->AdapterStateLock);
    pAd->MiniportState = kMiniportRunning;
    NdisReleaseSpinLock(&pAd->AdapterStateLock);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== %s, ndisStatus=0x%08x\n", __func__, static_cast<unsigned>(status));
    return NDIS_STATUS_SUCCESS;
}

void N5Halt(NDIS_HANDLE MiniportAdapterContext) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    PPORT pPort = pAd->PortList[0];
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]----->%s\n", __func__, __LINE__, __func__);
    const bool gone = KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    if (gone) {
        ULONG portStatus = 0;
        if (N5UsbIOGetPortStatus(pAd, &portStatus) == STATUS_SUCCESS && (portStatus & 0x2) == 0)
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL,
                     "[OSTREL][%s][%d][WARN]!!!WARN!!!. Device has been removed, portStatus = 0x%08x.\n", __func__,
                     __LINE__, portStatus);
    }
    if (pPort != nullptr && pPort->PortNumber == 0 && (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) && !gone &&
        pPort->DLSCapable != 0) {
        if (pPort->DirectMode != 1) {
            DlsTearDownAllLinks(pAd, pPort);
        } else {
            TdlsTearDownAllLinks(pAd, pPort, TRUE);
        }
    }
    APShutdown(pAd);
    if (!gone && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) RadioOff(pAd);
    if (!gone)
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]KxCmdRadioOnOffCtrl 2.\n", __func__, __LINE__);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]KxCmdRadioOnOffCtrl 3.\n", __func__, __LINE__);

    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]Start to wait pending request.\n", __func__,
             __LINE__);
    NdisCommonWaitPendingRequest(pAd);
    NdisFreeBssTables(pAd);
    MlmeHalt(pAd, pPort);
    P2pReleaseUserEvents(pAd);
    ZevOidReleaseWsc(pAd);
    NdisCommonCleanUpMLMEWaitQueue(pAd);
    NdisCommonCleanUpMLMEBulkOutQueue(pAd);
    NdisCommonWaitAndStopXmit(pAd);
    NdisCommonRecvStop(pAd);
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED)) PlatformSleep(50000);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "[OSTREL][%s][%d][TRACE]Terminate Threads\n", __func__, __LINE__);
    NdisCommonTerminateAllThreads(pAd);
    // A request still pending (its command never ran) is answered before its record goes.
    N5CompletePendingOID(pAd, N5_COMPLETE_OID_ANY, NDIS_STATUS_REQUEST_ABORTED);
    // So is every frame still in the software queues (its pipe never took it: a bulk-out transfer the device
    // never answered): a send the halt leaves uncompleted is never returned.
    NdisCommonCompleteAllTxQueues(pAd);
    NdisCommonFreeAllWorkitems(pAd);
    KxFreeInternalCmdPool(pAd);
    KxFreeMsgCmdPool(pAd);
    N5FreePortMemory(pAd);
    N5UsbIOFreeDeviceDescriptor(pAd);
    ReleaseAdapter(pAd);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== G_MemoryAllocate_cnt   %d\n", PlatformGetAllocCount());
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== G_MemoryFree_cnt   %d\n", PlatformGetFreeCount());
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== N5Halt\n");
}
