// Link down: a station port's link (infrastructure or ad hoc) ends, and the port, the station settings and
// the chip go back to their unconnected state. The peer entries are reset and their chip entries cleared;
// the keys go when the peer ended a WPA-family link (or management-frame protection was in force). The
// callers make the disassociation indication: link down indicates nothing itself.
#include "driver/chip/bss_sync.h"
#include "driver/chip/calibration.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/edca.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/protection.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/tx_ring.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kOpStatusPortLink1000 = 0x00001000;
constexpr ULONG kOpStatusCoexist2040 = 0x00010000;
constexpr ULONG kAdapterLinkBits = 0x00000004 | 0x00002000;
constexpr ULONG kAdapterLink8000 = 0x00008000;
constexpr ULONG kDot11AuthRsna = 6;
constexpr ULONG kDot11AuthShared = 2;
constexpr ULONG kCipherCcmp = 4;
constexpr USHORT kRsnCapMfpc = 0x0080;
constexpr ULONG kLedLinkDown = 9;
constexpr ULONG kLedIdle = 0;
constexpr LONG kRssiNone = -100;
constexpr UCHAR kLedLevelForceNext = 240;
constexpr USHORT kAssocInfoLen = 40;
constexpr ULONG kIdleRadioOffSeconds = 5;
constexpr LONG kWscStateRegistrarDone = 18;
constexpr ULONG kWscStatusConfigured = 15;
constexpr ULONG kWscRegistrar = 2;
constexpr ULONG kMacVersionBaLimit7 = 0x5510;  // the older chip family keeps a block-ack window of 7

// The data queues (descriptor queue indexes) of a port's frames in the chip: a station or ad hoc port sends
// on the four access-category queues; a Wi-Fi Direct port's frames share queue 9 with its management
// frames, which the chip's filter would take as well, so its frames are left to go out.
constexpr UCHAR kStaDataQueues = 4;
constexpr UCHAR kPseSelector1 = 8;
constexpr UCHAR kPseSelector2 = 3;

bool IsP2pPort(const PORT* pPort) {
    return pPort->PortType == PORT_TYPE_P2P_DEVICE || pPort->PortType == PORT_TYPE_P2P_GO ||
           pPort->PortType == PORT_TYPE_P2P_CLIENT;
}

// Before the link's chip entries are cleared, none of its frames may still be on the way to the chip: a
// frame sent afterwards would name an entry that no longer holds its receiver. The data path is held
// (nothing enters a ring or leaves for the chip), the port's frames on the software queues go back to the
// operating system as failed, the chip drops the port's frames it still holds, and the port's frames
// waiting in the rings are given up. LinkTxResume lets the data path go on once the entries are cleared.
void LinkTxFlush(PADAPTER pAd, PPORT pPort) {
    NdisCommonUsbHoldDataTx(pAd);
    XmitCompletePortTxUnits(pAd, pPort->PortNumber, NDIS_STATUS_FAILURE);
    if (!IsP2pPort(pPort)) {
        for (UCHAR q = 0; q < kStaDataQueues; ++q)
            KxAsicPseQueueCmd(pAd, 1, kPseSelector1, kPseSelector2, q, pPort->OwnMACAddressIdx);
    }
    NdisCommonUsbDropLinkTxFrames(pAd, pPort->OwnMACAddressIdx);
}

void LinkTxResume(PADAPTER pAd) { NdisCommonUsbReleaseDataTx(pAd); }

// The WCID of the port's link.
UCHAR LinkWcid(PPORT pPort) {
    if (pPort->PortType == PORT_TYPE_EXT_STA)
        return MacTabGetWcidByRole(
            pPort, (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) ? ROLE_WLANIDX_CLIENT : ROLE_WLANIDX_AP);
    if (pPort->PortType == PORT_TYPE_P2P_CLIENT) return MacTabGetWcidByRole(pPort, ROLE_WLANIDX_P2P_GO);
    return 1;
}

// An IBSS ends; every peer entry is reset and its chip entry cleared.
void AdhocLinkDown(PADAPTER pAd, PPORT pPort) {
    pPort->OpStatusFlags &= ~fOP_STATUS_ADHOC_ON;
    BssTableRemoveEntry(&pAd->ScanTab, pPort->PortCfg.Bssid, pPort->Channel);
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    pAd->AdhocJoiner = 0;
    pAd->AdhocCreator = 0;
    pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
    DumpWTBLInfo(pAd, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_CLIENT), nullptr);

    struct Noted {
        UCHAR Wcid;
        UCHAR Addr[MAC_ADDR_LEN];
        BOOLEAN Flag;
    };
    Noted noted[MAX_LEN_OF_MAC_TABLE];
    ULONG count = 0;
    LinkTxFlush(pAd, pPort);
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr && count < MAX_LEN_OF_MAC_TABLE; p = p->Next) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s  %d pNextMacEntry->Wcid =  %d    WlanIdxRole = %d\n",
                 __func__, __LINE__, p->wcid, p->WlanIdxRole);
        if (p->WlanIdxRole == ROLE_WLANIDX_BSSID || !p->ValidAsCLI) continue;
        KxAsicDelWcidTab(pAd, p->wcid);
        noted[count].Wcid = p->wcid;
        PlatformMoveMemory(noted[count].Addr, p->Addr, MAC_ADDR_LEN);
        noted[count].Flag = (p->WlanIdxRole == ROLE_WLANIDX_AP && pPort->PortNumber == 0) ? FALSE : TRUE;
        p->ValidAsCLI = 0;
        ++count;
    }
    for (ULONG i = 0; i < count; ++i)
        MacTableDeleteAndResetEntry(pAd, pPort, noted[i].Wcid, noted[i].Addr, noted[i].Flag);
    LinkTxResume(pAd);

    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    while (pAd->pAdhocPeerInUse != nullptr) {
        ADHOC_PEER_RECORD* r = pAd->pAdhocPeerInUse;
        pAd->pAdhocPeerInUse = r->pNext;
        r->pNext = pAd->pAdhocPeerFree;
        pAd->pAdhocPeerFree = r;
        pAd->AdhocPeerFreeCount++;
    }
    pAd->AdhocPeerInUseCount = 0;
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);
}

// An infrastructure link ends. FALSE when the port was not associated (a second link down).
bool InfraLinkDown(PADAPTER pAd, PPORT pPort, UCHAR wcid, PMAC_TAB_ENTRY pEntry) {
    if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "Double link down ??\n");
        return false;
    }
    const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, pPort->PortCfg.Bssid, pPort->Channel);
    if (idx != BSS_NOT_FOUND && pAd->ScanTab.BssEntry[idx].AuthMode == kDot11AuthRsna) {
        // The PMKID candidate list keeps offering it while it is out of sight.
        PlatformMoveMemory(&pPort->LastRsnaBssEntry, &pAd->ScanTab.BssEntry[idx], sizeof(BSS_ENTRY));
        const UCHAR* b = pPort->PortCfg.Bssid;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: Latest BSSID, BSSID = %02X:%02X:%02X:%02X:%02X:%02X\n",
                 __func__, b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!! LINK DOWN (Infrastructure mode Port#%d - Wcid#%d)!!!\n",
             pPort->PortNumber, wcid);
    if (pEntry != nullptr)
        PlatformCancelTimer(&pEntry->RetryTimer, nullptr);
    else
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_STA, "[%s %d]Error pWcidMacTabEntry = NULL, RetryTimer Un-cancel\n",
                 __func__, __LINE__);
    PlatformCancelTimer(&pPort->Mlme.ConnectionCompleteTimeoutTimer, nullptr);
    LedCtrlSetLed(pAd, kLedLinkDown);
    if (pPort->DLSCapable != 0) {
        if (pPort->DirectMode != 1)
            DlsTearDownAllLinks(pAd, pPort);
        else
            TdlsTearDownAllLinks(pAd, pPort, TRUE);
    }
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
    PlatformMoveMemory(pPort->LastSsid, pPort->PortCfg.Ssid, MAX_LEN_OF_SSID);
    pPort->LastSsidLen = pPort->PortCfg.SsidLen;
    PlatformMoveMemory(pPort->LastBssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    if (pAd->bKeepDepartingNetwork) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "NDIS_STATUS_MEDIA_DISCONNECT Event A!\n");
        pAd->bKeepDepartingNetwork = 0;
    } else {
        BssTableRemoveEntry(&pAd->ScanTab, pPort->PortCfg.Bssid, pPort->Channel);
    }
    pAd->OpStatusFlags &= ~kAdapterLinkBits;
    static const UCHAR kZero[MAC_ADDR_LEN] = {};
    if (!PlatformEqualMemory(pPort->PortCfg.Bssid, kZero, MAC_ADDR_LEN)) {
        PMAC_TAB_ENTRY pAp = MacTableLookup(pAd, pPort, pPort->PortCfg.Bssid);
        if (pAp != nullptr) {
            LinkTxFlush(pAd, pPort);
            KxAsicDelWcidTab(pAd, pAp->wcid);
            MacTableDeleteAndResetEntry(pAd, pPort, pAp->wcid, pPort->PortCfg.Bssid, FALSE);
            LinkTxResume(pAd);
        }
    }
    DumpMacTable(pPort);
    NdisCommonMappingPortToBssIdx(pPort, 255, 1);
    return true;
}

}  // namespace

void MlmeCntLinkDown(PPORT pPort, BOOLEAN bReqIsFromNdis) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    const BOOLEAN bPeerEnded = bReqIsFromNdis;
    pPort->PeerDelBACount = 0;  // the aggregation restore of the one-second work counts per link

    if (pAd->OnTestingWHQL) DropBroadMultiCast(pAd);
    const UCHAR wcid = LinkWcid(pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!! LINK DOWN !!!\n");

    // The parked EAPOL frame goes back failed rather than wait for a link that is gone.
    pPort->QueuedEapIdentityLen = 0;
    pPort->bQueueEapIdentity = 0;
    XmitCompleteHeldEapolStart(pAd, NDIS_STATUS_FAILURE);
    // No fragment or replay counter of the old link may meet a frame of the next one.
    RecvResetLinkState(pAd);
    pPort->LinkIdleCount[0] = 0;
    pPort->LinkCounter[0] = 0;
    pAd->Feature11n &= ~0x2u;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
             "LinkDOWN(): Wcid=%d.  concurrent clients - 1'st Wcid=%d,  2'nd Wcid=%d\n", wcid,
             MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP), MacTabGetWcidByRole(pPort, ROLE_WLANIDX_P2P_GO));

    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) {
        AdhocLinkDown(pAd, pPort);
    } else if (!InfraLinkDown(pAd, pPort, wcid, pEntry)) {
        return;
    }

    AsicSetSlotTime(pAd, pPort, TRUE, pPort->Channel);
    AsicSetEdcaParm(pAd, pPort, nullptr, TRUE);
    AsicSetDefaultRxFilter(pAd);

    if (!pPort->SoftAP.bAPStart) {
        if (!((pAd->LedMode & 0x7F) == 6 && pPort->WscControl.WscState != 0)) LedCtrlSetLed(pAd, kLedIdle);
        if (pPort->WscControl.WscState == 0 && pPort->bWscLedHold) {
            LedCtrlSetLed(pAd, LED_WPS_TURN_LED_OFF);
            pPort->bWscLedHold = 0;
        }
    }
    pAd->LastLedSignalLevel = kLedLevelForceNext;
    LedCtrlSetSignalStrength(pAd, kRssiNone);

    pPort->LinkIdleCount[0] = pPort->LinkIdleCount[1] = 0;
    if (!pAd->bHoldBssSync) KxAsicDisableSync(pAd);

    if (pPort->BBPCurrentBW == BW_40 && !pPort->SoftAP.bAPStart) {
        pPort->BBPCurrentBW = BW_20;
        KxAsicSetChannelMode(pAd, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!!LINK DOWN set back to 20MHz !!! \n");
    }

    // The AID goes with the link: a PS-Poll built after this would name a stale association.
    const bool pmfInForce = (pAd->PmfCfg.MFPC != 0) && (pPort->PortCfg.ApRsnCapability & kRsnCapMfpc) &&
                            pPort->PortCfg.WepStatus == kCipherCcmp;
    PlatformZeroMemory(pPort->PortCfg.Bssid, MAC_ADDR_LEN);
    PlatformZeroMemory(pPort->PortCfg.Ssid, MAX_LEN_OF_SSID);
    pPort->PortCfg.SsidLen = 0;
    MLME_AUX& aux = pPort->MlmeAux;
    PlatformZeroMemory(&aux.HtCapability, sizeof(aux.HtCapability));
    aux.HtCapabilityLen = 0;
    PlatformZeroMemory(&aux.AddHtInfo, sizeof(aux.AddHtInfo));
    aux.bVhtValid = 0;
    PlatformZeroMemory(&aux.VhtCapability, sizeof(aux.VhtCapability));
    PlatformZeroMemory(&aux.VhtOperation, sizeof(aux.VhtOperation));
    pAd->StaActive.SupportedVhtPhy.bVhtEnable = 0;
    PlatformZeroMemory(&pAd->StaActive.VhtCapability, sizeof(pAd->StaActive.VhtCapability));
    PlatformZeroMemory(&pAd->StaActive.VhtOperation, sizeof(pAd->StaActive.VhtOperation));
    pAd->StaActive.VhtMcsMap = 0;
    PlatformZeroMemory(aux.ExtCapInfo, sizeof(aux.ExtCapInfo));
    aux.NewExtChannelOffset = 0xFF;

    // The keys go with the link.
    if ((bPeerEnded && pPort->PortCfg.AuthMode > kDot11AuthShared) || pmfInForce) MlmeInfoRemoveAllKeys(pAd, pPort);

    if (pPort->PortType == PORT_TYPE_P2P_CLIENT && pEntry != nullptr)
        pEntry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    else
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    // The supplicant starts over with the next link: no replay counter or key of this one carries over.
    WpaSupplicantReset(pAd);
    pAd->StaCfg.MicFailureCount = 0;
    pAd->IndicateMediaState = 1;
    PlatformZeroMemory(&pAd->StaCfg.AssocInfo, sizeof(pAd->StaCfg.AssocInfo));
    pAd->StaCfg.AssocInfo.Length = kAssocInfoLen;
    pAd->StaCfg.ReqVarIELen = 0;
    pAd->StaCfg.ResVarIELen = 0;

    KxAsicSetTxStream(pAd, static_cast<UCHAR>(pAd->HwCfg.AntCfgNic.field.TxPath));
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN)) AsicUpdateProtect(pAd, 0, 63, TRUE, FALSE);

    pAd->CurrentWcid = wcid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "!!! LINK DOWN <==!!!\n");
    pPort->OpStatusFlags &= ~kOpStatusPortLink1000;
    pAd->OpStatusFlags &= ~kAdapterLink8000;
    pPort->State = INIT_STATE;

    if (pPort->OpStatusFlags & kOpStatusCoexist2040) {
        pPort->OpStatusFlags &= ~kOpStatusCoexist2040;
        pAd->OpStatusFlags &= ~kOpStatusCoexist2040;
        MlmeClearScanChannelRecords(pAd, pPort);
        MlmeSyncClearChannelMarks(pAd);
    }

    P2pMlmeCntLinkDown(pAd, pPort, bPeerEnded);
    pPort->Statistics.ullTransmittedFrameCount = 0;
    pPort->Statistics.ullTransmittedFragmentCount = 0;
    pPort->CommonCfg.BaLimit = (pAd->MACVersion >> 16) == kMacVersionBaLimit7 ? 7 : 14;
    StopFrequencyCalibration(pAd);

    pAd->CountDowntoRadioOff = kIdleRadioOffSeconds;
    if (pPort->WscControl.WscConfigMode == kWscRegistrar && pPort->WscControl.WscState == kWscStateRegistrarDone) {
        pPort->WscControl.WscStatus = kWscStatusConfigured;
        pPort->WscControl.WscState = 0;
    }
    if (pAd->OnTestingWHQL) DoNotDropBroadMultiCast(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s: pPort->State = INIT_STATE\n", __func__);
}
