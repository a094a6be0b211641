// The radio switch without a power change (see device_power.h).
#include "driver/frame/device_power.h"

#include "driver/chip/fw_cmd.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kElemTag = KxTag("05KX");
constexpr USHORT kReasonLeaving = 8;
constexpr UCHAR kRadioOn = 1;
constexpr UCHAR kRadioOff = 2;

// Either kind of link counts, infrastructure or ad hoc. pPort is dereferenced unchecked, so
// callers rule out null first.
bool LinkUp(const PORT* pPort) { return (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0; }

}  // namespace

// Order matters here: the disassociation goes out while the radio still works, then the firmware
// switches it off, the flag is set, link and scan state are dropped, and transmit and receive stop
// last. A null port ends the call before anything has changed.
void MlmeRadioOff(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "MlmeRadioOff()\n");
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "MlmeRadioOff(),   pPort == NULL !!!\n");
        return;
    }
    // A request for the Wi-Fi Direct device port is carried out on port 0 when that port exists,
    // so the disassociation and the link-down below act on port 0's link.
    P2P_CTRL* pP2p = pAd->pP2pCtrll;
    if (pP2p != nullptr && pP2p->pP2pDevicePort != nullptr && pP2p->pP2pDevicePort == pPort &&
        pAd->PortList[0] != nullptr) {
        pPort = pAd->PortList[0];
    }
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST) && LinkUp(pPort)) {
        PVOID p = nullptr;
        if (PlatformAllocateMemory(pAd, &p, sizeof(MLME_QUEUE_ELEM), kElemTag) == NDIS_STATUS_SUCCESS) {
            auto* pElem = static_cast<MLME_QUEUE_ELEM*>(p);
            PlatformZeroMemory(pElem, sizeof(*pElem));
            pElem->Machine = ASSOC_STATE_MACHINE;
            pElem->MsgType = KX2_MLME_DISASSOC_REQ;
            // Eight payload bytes: the BSSID in bytes 0 to 5, then the 16-bit reason, low byte
            // first, so reason 8 is stored as 08 00.
            pElem->MsgLen = 8;
            pElem->PortNumber = pPort->PortNumber;
            PlatformMoveMemory(pElem->Msg, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
            pElem->Msg[6] = static_cast<UCHAR>(kReasonLeaving);
            pElem->Msg[7] = 0;
            // The action is called directly instead of being queued to the MLME thread, so the
            // element still belongs to this function, which frees it after the pause.
            MlmeDisassocReqAction(pAd, pElem);
            PlatformSleep(1000);
            PlatformFreeMemory(pElem, sizeof(*pElem));
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s:Allocate memory failed for KX2_MLME_DISASSOC_REQ\n",
                     __func__);
        }
    }
    // The radio-off command goes to the firmware before the flag is set: once it is, the radio-off wrapper
    // below returns at once.
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_NIC_NOT_EXIST)) KxCmdRadioOnOffCtrl(pAd, kRadioOff);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    // This looks at the Wi-Fi Direct port itself, not at pPort, which may have been replaced by
    // port 0 above.
    if (pP2p != nullptr && pP2p->pP2pDevicePort != nullptr) {
        PPORT pP2pDevicePort = pP2p->pP2pDevicePort;
        if (pP2pDevicePort->bActive && pP2pDevicePort->PortType == PORT_TYPE_EXT_STA &&
            (pP2pDevicePort->PortSubtype == 1 || pP2pDevicePort->PortSubtype == PORTSUBTYPE_P2PGO)) {
            P2pDown(pAd, pP2pDevicePort);
        }
    }
    // The link is tested again because its state may have changed since the disassociation; a link
    // that is already down is not taken down twice.
    if (LinkUp(pPort)) MlmeCntLinkDown(pPort, FALSE);
    PlatformSleep(10000);
    if (pAd->OnTestingWHQL) PlatformSleep(20000);
    BssTableInit(&pAd->ScanTab);
    BssTableClearSecondary(pAd);
    if (pAd->OpMode == 2) pAd->OpMode = OPMODE_STA;
    NdisCommonRadioOff(pAd);
    NdisCommonWaitAndStopXmit(pAd);
    NdisCommonRecvStop(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "<== %s\n", __func__);
}

// Acts only when fZPMP_ADAPTER_RADIO_OFF is set, so a repeated call does nothing. Receive and
// transmit are restarted before the firmware command, and the flag is cleared only after it; until
// then the bulk-out threads, which test that flag, send nothing. A null port is accepted and
// merely skips the BSS index mapping.
void MlmeRadioOn(PADAPTER pAd, PPORT pPort) {
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Radio already On\n");
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "MlmeRadioOn()\n");
    NdisCommonRestartRecv(pAd);
    NdisCommonXmitStart(pAd);
    PlatformSleep(100000);
    KxCmdRadioOnOffCtrl(pAd, kRadioOn);
    PlatformSleep(10000);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    AsicInitSequence(pAd);
    if (pPort != nullptr) NdisCommonMappingPortToBssIdx(pPort, 0, 0xFF);
    if (pAd->pHifCfg != nullptr) pAd->pHifCfg->ScanCount = 0;
}
