// ostrel's hang check, reset, shutdown and PnP handlers. The hang check asks for a reset when sends stay
// pending without a completion (the shared stall test); the reset empties the command thread's list;
// shutdown quiets the LEDs and the radio without freeing anything; surprise removal marks the device gone,
// hands queued frames back and stops receive; a power-profile change applies the new source's power mode.
#include "driver/chip/mac_ctrl.h"
#include "driver/datapath/indicate.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"

namespace {

constexpr ULONG kPowerProfileBattery = 0;
constexpr ULONG kPowerModeContinuous = 0;
constexpr ULONG kPowerModeFast = 2;

}  // namespace

BOOLEAN N5CheckForHang(NDIS_HANDLE MiniportAdapterContext) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL,
             "==> %s, PendingPacket=%d,StalledSendTicks=%d,TotalSend=%d,SnapShot=%d, txpktPendCnt = %d\n", __func__,
             static_cast<int>(pAd->PendingSendNblCount), static_cast<int>(pAd->HangCheckNoProgressCount),
             static_cast<int>(pAd->SendCompleteCount), static_cast<int>(pAd->HangCheckSendSnapshot), 0);
    if (NdisCommonSendStalled(pAd)) return TRUE;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== N5CheckForHang\n");
    return FALSE;
}

NDIS_STATUS N5Reset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext) {
    (void)AddressingReset;
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "===>%s():\n", __func__);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    // The commands still queued are not run: their records go back to the pool, and a request waiting for
    // one of them is answered with a failure.
    if (HIF_CFG* pHif = pAd->pHifCfg; pHif != nullptr) KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<===%s():\n", __func__);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    // The send stall that asked for the reset: the data transfers the device never answered are cancelled
    // (after the reset mark is gone, so that their completions send the frames behind them).
    NdisCommonUsbCancelStalledDataTransfers(pAd);
    return NDIS_STATUS_SUCCESS;
}

void N5Shutdown(PVOID ShutdownContext) {
    auto* pAd = static_cast<PADAPTER>(ShutdownContext);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "==> N5Shutdown\n");
    NdisCommonShutdownLedAndRf(pAd);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "N5Shutdown turn off led\n");
    if (!KX_TEST_FLAGS(pAd, fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        KxAsicSetMacTxRx(pAd, 2, FALSE);
        NdisCommonWaitUdmaIdleAndRadioOff(pAd);
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== N5Shutdown\n");
}

void N5DevicePnPEvent(NDIS_HANDLE MiniportAdapterContext, NDIS_DEVICE_PNP_EVENT PnPEvent, PVOID InformationBuffer,
                      ULONG InformationBufferLength) {
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "==> N5DevicePnPEvent\n");
    if (PnPEvent == NdisDevicePnPEventSurpriseRemoved) {
        // Both flags first, under the lock where the bulk-in completions decide on a pipe reset.
        NdisAcquireSpinLock(&pAd->AdapterStateLock);
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST);
        NdisReleaseSpinLock(&pAd->AdapterStateLock);
        NdisCommonCompleteAllTxQueues(pAd);
        if (PPORT pPort = pAd->PortList[0]; pPort != nullptr)
            PlatformIndicateScanStatus(pAd, pPort, NDIS_STATUS_SUCCESS, TRUE, TRUE);
        NdisCommonRecvStop(pAd);
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "N5DevicePnPEvent: NdisDevicePnPEventSurpriseRemoved\n");
    } else if (PnPEvent == NdisDevicePnPEventPowerProfileChanged) {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "N5DevicePnPEvent: NdisDevicePnPEventPowerProfileChanged\n");
        // The profile is a 32-bit value; a shorter or missing buffer changes nothing.
        if (InformationBuffer != nullptr && InformationBufferLength >= sizeof(ULONG)) {
            ULONG profile = 0;
            PlatformMoveMemory(&profile, InformationBuffer, sizeof(profile));
            DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL,
                     profile == kPowerProfileBattery ? "N5DevicePnPEvent: NdisPowerProfileBattery\n"
                                                     : "N5DevicePnPEvent: NdisPowerProfileAcOnLine\n");
            if (profile != pAd->PowerProfile) {
                pAd->PowerProfile = profile;
                const ULONG mode = profile == kPowerProfileBattery ? pAd->BatteryPowerMode : pAd->MainsPowerMode;
                pAd->OpStatusFlags |= fOP_STATUS_RECEIVE_DTIM;
                if (mode == kPowerModeContinuous) {
                    MlmeSetPsm(pAd, PWR_ACTIVE);
                } else {
                    pAd->ListenCount = mode == kPowerModeFast ? 3 : 5;
                }
            }
        }
    } else {
        DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "N5DevicePnPEvent: unsupported PnP event %x \n",
                 static_cast<unsigned>(PnPEvent));
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== N5DevicePnPEvent\n");
}
