/*
 * Builds the adapter's software state at start-up, releases its locks and BSS tables, and returns
 * a port to its unconnected state on a reset. One start-up path creates port 0, the BSS tables,
 * the MAC table pool and the driver threads; the other sets up the locks, transmit, receive and
 * the ad hoc peer records. Both return at the first fatal error without undoing earlier stages,
 * and mark finished stages in INIT_DONE_FLAGS for the caller. The shared state lives in the
 * adapter and the records it points to, some of which may be absent and are then skipped.
 */
#include "driver/frame/sw_ctrl.h"

#include "driver/chip/wtbl.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/driver_threads.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring.h"
#include "platform/trace/trace.h"

namespace {

// Also used for the short-lived MLME element in NdisCommonInfoResetHandler, not just for the BSS
// tables.
constexpr ULONG kBssTag = KxTag("19KX");
// Allocation, clearing and freeing all use this one size, so a change to the table length stays
// consistent between them.
constexpr ULONG kBssTableBytes = sizeof(BSS_ENTRY) * MAX_LEN_OF_BSS_TABLE;

// Returns null on failure and does not clear the memory itself.
BSS_ENTRY* AllocateBssTable(PADAPTER pAd) {
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, kBssTableBytes, kBssTag) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<BSS_ENTRY*>(p);
}

}  // namespace

// Puts the two 802.11w switches into the RSN capability word: MFPC becomes bit 7 (capable) and
// MFPR bit 6 (required). It uses what RegistryCfg holds at the moment of the call, so a later
// change of either switch shows only after another call.
void NdisCommonDeriveRsnCapability(PADAPTER pAd) {
    USHORT rsn = pAd->PmfCfg.RSNCapability;
    // Both bits are cleared before they are set, so repeated calls replace the old choice and the
    // other bits survive. Starting from 0x000C, MFPC 1 with MFPR 0 gives 0x008C, and both set give
    // 0x00CC.
    rsn = static_cast<USHORT>((rsn & ~0x00C0u) | ((pAd->RegistryCfg.MFPC & 1u) << 7) |
                              ((pAd->RegistryCfg.MFPR & 1u) << 6));
    pAd->PmfCfg.RSNCapability = rsn;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s: RSNCapability 0x%04x\n", __func__, rsn);
}

// Creates port 0 and makes it the active station port. Allocation is tried up to PORT_ALLOC_TRIES
// times; an error from NdisInitPort is returned at once, with no retry.
NDIS_STATUS NdisCommonPortInitandCfg(PADAPTER pAd) {
    PPORT pPort = nullptr;
    NDIS_STATUS status = NdisInitAllocPort(pAd->AdapterHandle, PORT_TYPE_EXT_STA, 0, &pPort);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT,
                 "[ORBO:COMMON][%s][Line:%d]----->!!!WARNING!!! Allocate port failed 1st.\n", __func__, __LINE__);
        // The attempt above counts as the first, so a limit of 5 would mean 5 allocations in all
        // with 4 stalls between them.
        ULONG tries = 1;
        while (status != NDIS_STATUS_SUCCESS && tries < PORT_ALLOC_TRIES) {
            PlatformStallExecution(PORT_ALLOC_RETRY_STALL_US);
            ++tries;
            status = NdisInitAllocPort(pAd->AdapterHandle, PORT_TYPE_EXT_STA, 0, &pPort);
            if (status == NDIS_STATUS_SUCCESS) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT,
                         "[ORBO:COMMON][%s][Line:%d]----->!!!WARNING!!! Allocate port success after tried %d times.\n",
                         __func__, __LINE__, static_cast<int>(tries));
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT,
                         "[ORBO:COMMON][%s][Line:%d]----->!!!WARNING!!! Retry %d times allocate port failed .\n",
                         __func__, __LINE__, static_cast<int>(tries));
            }
        }
        if (status != NDIS_STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT,
                     "[ORBO:COMMON][%s][Line:%d]----->!!!ERROR!!! Allocate port failed after tried %d times.\n",
                     __func__, __LINE__, static_cast<int>(PORT_ALLOC_TRIES));
            // Leaves before anything in the adapter has changed: no list entry and no port count.
            return status;
        }
    }
    // Number and back pointer are filled in before NdisInitPort, which is handed only the port.
    // From here on the port is listed and counted in the adapter, and it stays so if NdisInitPort
    // fails.
    pPort->PortNumber = NDIS_DEFAULT_PORT_NUMBER;
    pPort->pAd = pAd;
    pAd->PortList[0] = pPort;
    ++pAd->NumberOfPorts;
    pAd->ucActivePortNum = 0;

    NdisCommonDeriveRsnCapability(pAd);

    status = NdisInitPort(pPort);
    if (status != NDIS_STATUS_SUCCESS) return status;
    NdisInitPortUserCfg(pPort);
    // Set only after both set-up calls, so a port whose initialisation failed is not marked active
    // by this function.
    pPort->bActive = TRUE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "[%s][LINE_%d] pAd->OpMode == OPMODE_STA\n", __func__, __LINE__);
    pPort->PortSubtype = PORTSUBTYPE_STA;
    return NDIS_STATUS_SUCCESS;
}

// Runs the steps in dependency order: port 0, user configuration, access-point state, BSS tables,
// MAC table pool and finally the threads. pProgress may be null.
NDIS_STATUS NdisCommonInitializeSWCtrl(PADAPTER pAd, INIT_DONE_FLAGS* pProgress) {
    NDIS_STATUS status = NdisCommonPortInitandCfg(pAd);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT,
                 "[ORBO:Common][%s][%d]----->ERROR:NdisCommonPortInitandCfg failed..\n", __func__, __LINE__);
        return status;
    }
    UserCfgInit(pAd);
    APInitialize(pAd);
    // Marks the port and configuration stage as done. It is set before the threads are created, so
    // the function can return an error with this flag TRUE.
    if (pProgress != nullptr) pProgress->bSwCtrlInitDone = TRUE;

    NIC_CFG* pNic = pAd->pNicCfg;
    if (pNic != nullptr) {
        BSS_REPOSIT_TABLE& reposit = pNic->RepositBssTable;
        // Pointer and count are reset before the allocation, so a failure leaves an empty table
        // that NdisFreeBssTables skips.
        reposit.pBssEntry = nullptr;
        reposit.BssNr = 0;
        reposit.pBssEntry = AllocateBssTable(pAd);
        // Running out of memory here is logged but does not fail initialisation; status is
        // untouched and pBssEntry stays null.
        if (reposit.pBssEntry != nullptr) {
            PlatformZeroMemory(reposit.pBssEntry, kBssTableBytes);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
                     "pAd->pNicCfg->RepositBssTable.pBssEntry initialize successfully\n");
            PlatformZeroMemory(reposit.SidePair, sizeof(reposit.SidePair));
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "**** Can not allocate memory for Reposit BssEntry \n");
        }
        pNic->TempRepositBssTable.pBssEntry = nullptr;
        // The second table has the same size, and its allocation failure is tolerated in the same
        // way.
        pNic->TempRepositBssTable.pBssEntry = AllocateBssTable(pAd);
        if (pNic->TempRepositBssTable.pBssEntry == nullptr)
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "**** Can not allocate memory for Reposit BssEntry \n");
    }
    MacTabPoolInit(pAd);
    // The threads come last, after the port, the tables and the MAC table pool have been set up.
    // Their status is the function's result.
    status = NdisCommonCreateAllThreads(pAd);
    if (status != NDIS_STATUS_SUCCESS)
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "NdisCommonCreateAllThreads failed\n");
    return status;
}

// May be called more than once and with tables that were never allocated: each freed pointer is
// set to null, so a second call finds nothing to do.
void NdisFreeBssTables(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr) return;
    BSS_REPOSIT_TABLE* tables[] = {&pAd->pNicCfg->RepositBssTable, &pAd->pNicCfg->TempRepositBssTable};
    for (BSS_REPOSIT_TABLE* t : tables) {
        if (t->pBssEntry == nullptr) continue;
        // The size passed must be the one used by AllocateBssTable, hence the shared constant.
        PlatformFreeMemory(t->pBssEntry, kBssTableBytes);
        t->pBssEntry = nullptr;
        t->BssNr = 0;
    }
}

// The adapter's fixed set of events and locks. Each lock lives in the record of the list or flag it guards;
// where that record's owner has its own set-up for its locks, it is called from here. The vendor-request
// and command-packet locks (USB interface start), the command queues and pools (created before the
// driver threads) and the receive indication locks (created with their pool) are made by their owners
// earlier or with their pools; all of them are released here.
void NdisCommonInitSpinLocksAndEvents(PADAPTER pAd) {
    // Nothing in this function reports failure, so its caller can mark the stage as done right
    // after the call.
    NdisInitializeEvent(&pAd->WaitFWEvent);
    NdisAllocateSpinLock(&pAd->AdapterStateLock);
    NdisAllocateSpinLock(&pAd->SendListLock);
    NdisAllocateSpinLock(&pAd->EapolParkLock);
    NdisAllocateSpinLock(&pAd->BbpAccessLock);
    NdisAllocateSpinLock(&pAd->HardTransmitLock);
    for (auto& lock : pAd->UapsdQueueLock) NdisAllocateSpinLock(&lock);
    NdisAllocateSpinLock(&pAd->AdhocKeyLock);
    NdisAllocateSpinLock(&pAd->RadioSwitchLock);
    NdisAllocateSpinLock(&pAd->UAPSD.UapsdLock);
    // Transmit and bulk-out locks are set up by the code that owns their records.
    XmitAllocateTxLocks(pAd);
    NdisCommonUsbAllocateBulkOutLocks(pAd);
    // The USB and NIC records are optional here; when one is absent, its locks are simply not
    // made, and the release function makes the same test.
    if (HIF_CFG* pHif = pAd->pHifCfg; pHif != nullptr) {
        NdisAllocateSpinLock(&pHif->BulkInReadLock);
        NdisAllocateSpinLock(&pHif->MacStatusLock);
        NdisAllocateSpinLock(&pHif->BulkInReadSpinLock);
    }
    // The pending-OID record starts empty, with the operating system's view of the device at D0.
    if (NIC_CFG* pNic = pAd->pNicCfg; pNic != nullptr) {
        NdisAllocateSpinLock(&pNic->PendingOidLock);
        NdisAllocateSpinLock(&pNic->MichaelLock);
        pNic->PendingOidRequest = nullptr;
        pNic->PendingOidDisplaced = nullptr;
        pNic->PendingOidInDispatch = FALSE;
        pNic->PendingOidDoneEarly = FALSE;
        pNic->DevicePowerState = NdisDeviceStateD0;
    }
}

// Call this once, after everything that could take one of these locks has stopped and before the
// records holding them are freed. It keeps no note of what it released, so a second call would
// release the same locks again.
void NdisCommonDeallocateAllSpinLock(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: pAd is NULL\n", __func__);
        return;
    }
    XmitFreeTxLocks(pAd);
    if (HIF_CFG* pHif = pAd->pHifCfg; pHif != nullptr) {
        // This block releases more than NdisCommonInitSpinLocksAndEvents made itself: the
        // vendor-request, command and management queue locks were created by their owners.
        NdisFreeSpinLock(&pHif->BulkOut.MlmePendingLock);
        NdisFreeSpinLock(&pHif->BulkOut.PrioRingLock);
        NdisFreeSpinLock(&pHif->BulkInReadLock);
        NdisFreeSpinLock(&pHif->MacStatusLock);
        NdisFreeSpinLock(&pHif->BulkInReadSpinLock);
        NdisFreeSpinLock(&pHif->VendorRequestLock);
        NdisFreeSpinLock(&pHif->PktCmdLock);
        NdisFreeSpinLock(&pHif->CmdQLock);
        NdisFreeSpinLock(&pHif->MgmtRingLock);
        NdisFreeSpinLock(&pHif->DeMGMTQueueLock);
    }
    if (pAd->pP2pCtrll != nullptr) {
        NdisFreeSpinLock(&pAd->pP2pCtrll->CmdQLock);
        NdisFreeSpinLock(&pAd->pP2pCtrll->TxSwNoAMgmtQueue.Lock);
    }
    if (pAd->pNicCfg != nullptr) {
        NdisFreeSpinLock(&pAd->pNicCfg->PendingOidLock);
        NdisFreeSpinLock(&pAd->pNicCfg->MichaelLock);
    }
    // The pool lock and the array of pending-chain locks live in RX_CFG, so that record must still
    // exist here.
    if (RX_CFG* pRx = pAd->pRxCfg; pRx != nullptr) {
        NdisFreeSpinLock(&pRx->RecvPoolLock);
        for (auto& lock : pRx->PendingChainLock) NdisFreeSpinLock(&lock);
    }
    NdisFreeSpinLock(&pAd->InternalCmdPool.Lock);
    NdisFreeSpinLock(&pAd->MsgCmdPool.Lock);
    NdisFreeSpinLock(&pAd->AdhocKeyLock);
    NdisFreeSpinLock(&pAd->RadioSwitchLock);
    NdisFreeSpinLock(&pAd->UAPSD.UapsdLock);
    for (auto& lock : pAd->UapsdQueueLock) NdisFreeSpinLock(&lock);
    NdisFreeSpinLock(&pAd->HardTransmitLock);
    NdisFreeSpinLock(&pAd->BbpAccessLock);
    NdisFreeSpinLock(&pAd->EapolParkLock);
    NdisFreeSpinLock(&pAd->SendListLock);
    // WaitFWEvent has no counterpart in this function because NDIS events need no release call.
    NdisFreeSpinLock(&pAd->AdapterStateLock);
}

// Ends the port's connection, tells the operating system, and clears what the old connection left
// behind. The order matters: the peer is told first, then the link goes down, then the indication
// is made, and only then is the port's state wiped. A null port is the only case that returns a
// failure.
NDIS_STATUS NdisCommonInfoResetHandler(PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return NDIS_STATUS_FAILURE;
    }
    PADAPTER pAd = pPort->pAd;
    // Looked up before the link is taken down; 0xFF means the peer has no entry.
    UCHAR wcid = MacTabGetWcidByRole(pPort, 1);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s:===>\n", __func__);
    // Without a NIC record the version is 0, which matches neither of the version tests below.
    const ULONG ndisVersion = pAd->pNicCfg ? pAd->pNicCfg->NdisVersion : 0;

    if (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) {
        PVOID p = nullptr;
        // The element is needed only for the disassociation request. If it cannot be allocated,
        // the request is skipped and the rest of the reset still takes place.
        if (PlatformAllocateMemory(pAd, &p, sizeof(MLME_QUEUE_ELEM), kBssTag) == NDIS_STATUS_SUCCESS) {
            auto* pElem = static_cast<MLME_QUEUE_ELEM*>(p);
            PlatformZeroMemory(pElem, sizeof(*pElem));
            pElem->Machine = ASSOC_STATE_MACHINE;
            pElem->MsgType = KX2_MLME_DISASSOC_REQ;
            // Six bytes of BSSID followed by a two-byte reason code.
            pElem->MsgLen = 8;
            pElem->PortNumber = pPort->PortNumber;
            PlatformMoveMemory(pElem->Msg, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
            // The reason is stored low byte first: a reason of 8 would become 08 00.
            pElem->Msg[6] = static_cast<UCHAR>(DISASSOC_REASON_LEAVING & 0xFF);
            pElem->Msg[7] = static_cast<UCHAR>(DISASSOC_REASON_LEAVING >> 8);
            // Called directly and not through the MLME queue. The element is freed on return, so
            // the action must not keep a pointer to it.
            MlmeDisassocReqAction(pAd, pElem);
            PlatformFreeMemory(pElem, sizeof(*pElem));
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s:Allocate memory failed for KX2_MLME_DISASSOC_REQ\n",
                     __func__);
        }
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        pAd->bKeepDepartingNetwork = 1;
        UCHAR bssid[MAC_ADDR_LEN];
        PlatformMoveMemory(bssid, pPort->PortCfg.Bssid, MAC_ADDR_LEN);  // link down clears the port's BSSID
        MlmeCntLinkDown(pPort, FALSE);
        // An active port counts as a client either by its type, or as an additional port with a
        // type below PORT_TYPE_P2P_DEVICE, subtype 1 and operating mode 3. In that case the entry
        // number found earlier is replaced by the one P2pGetClientWcid returns.
        const bool p2pClient = pPort->bActive && (pPort->PortType == PORT_TYPE_P2P_CLIENT ||
                                                  (pPort->PortNumber != 0 && pPort->PortType < PORT_TYPE_P2P_DEVICE &&
                                                   pPort->PortSubtype == 1 && pAd->OpMode == 3));
        if (p2pClient) wcid = P2pGetClientWcid(pAd, pPort);
        // No peer entry: there is nothing to clear (255 names no entry of the table).
        if (wcid != 0xFF) {
            static const UCHAR kZeroAddr[MAC_ADDR_LEN] = {};
            AsicUpdateRxWCIDTable(pAd, wcid, kZeroAddr);
        }
        // Uses the saved BSSID, and a reason that is separate from the one sent to the peer above.
        PlatformIndicateDisassociation(pAd, pPort, bssid, DISASSOC_REASON_RESET, kTagResetDisassoc);
    } else if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "inforeset :: disconnect adhoc");
        MlmeCntLinkDown(pPort, FALSE);
        // The ad hoc case names no single peer, so it reports the broadcast address. The
        // indication is left out only when NDIS is 6.30 or later and the logo-test switch is 1.
        if (!(ndisVersion >= NDIS_VERSION_6_30 && pAd->OnTestingWHQL == 1)) {
            static const UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            PlatformIndicateDisassociation(pAd, pPort, kBroadcast, DISASSOC_REASON_ADHOC_RESET, kTagResetAdhocDisassoc);
        }
    }
    PlatformZeroMemory(&pPort->Statistics, sizeof(pPort->Statistics));
    MlmeRestartStateMachine(pAd, pPort);

    PPORT pPort0 = pAd->PortList[NDIS_DEFAULT_PORT_NUMBER];
    if (pPort0 != nullptr) {
        // Cleared first and set again only if a scan is starting at this moment, so an earlier
        // stop request does not carry over. The flag is kept on port 0 whichever port is being
        // reset.
        pPort0->bStopScanForNextConnect = FALSE;
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SCAN_REQ_STARTING)) {
            pPort0->bStopScanForNextConnect = TRUE;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "inforeset :: bStopScanForNextConnect is true\n");
        }
    }
    pPort->State = INIT_STATE;
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    // Count and list are cleared together, unless the port's policy asks for the multicast list to
    // outlive a reset.
    if (pPort->MPolicy != MPOLICY_KEEP_MULTICAST_LIST) {
        pPort->MulticastAddressCount = 0;
        PlatformZeroMemory(pPort->MulticastAddressList, sizeof(pPort->MulticastAddressList));
    }
    if (pPort->PortSubtype == 0 || pPort->PortSubtype == 1) {
        pPort->PortCfg.DefaultKeyId = 0;
        MlmeInfoRemoveAllKeys(pAd, pPort);
    }
    // On NDIS 6.20 exactly, an active additional port stops here. What follows includes
    // adapter-wide state, such as the PMKID list and association state, which a reset of that port
    // therefore leaves alone.
    if (ndisVersion == NDIS_VERSION_6_20 && pPort->bActive && pPort->PortNumber != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "<== ZPMPInfoResetRequest on not ndis default port\n");
        return NDIS_STATUS_SUCCESS;
    }

    // No auto-reconnect target: a 32-byte all-zero SSID.
    pPort->MlmeAux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
    PlatformZeroMemory(pPort->MlmeAux.AutoReconnectSsid, sizeof(pPort->MlmeAux.AutoReconnectSsid));
    pPort->MlmeAux.AutoReconnectSsidTail = 0;
    // A roam start that was already indicated has to be closed by a completion, so the reset
    // reports the roam as failed for want of candidates.
    if (pPort0 != nullptr && pPort0->MlmeAux.bRoamStartIndicated) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "NdisCommonInfoResetHandler: Indicate roam complete\n");
        PlatformIndicateRoamingCompletion(pAd, pPort0, DOT11_ASSOC_STATUS_CANDIDATE_LIST_EXHAUSTED,
                                          kTagResetRoamCompletion);
    }
    if (pPort->bSafeModeEnabled) {
        // Reads QosParams before it is overwritten two lines below; swapping them would make the
        // decision depend on the new value.
        if (pPort->QosParams == 0) MlmeInfoSetPhyMode(pAd, pPort, pPort->SafeModeSavedPhyMode, TRUE);
        pPort->bSafeModeEnabled = 0;
        pPort->QosParams = QOS_PARAMS_AFTER_RESET;
    }

    pAd->StaCfg.Psm = 0;
    pAd->bConnectionInProgress = 0;
    pAd->AssociationState = DOT11_ASSOC_STATE_UNAUTH_UNASSOC;
    if (pAd->pHifCfg != nullptr) pAd->pHifCfg->ScanCount = 0;
    pPort->bScanStart = 1;
    PlatformZeroMemory(pPort->PMKIDCandidate, sizeof(pPort->PMKIDCandidate));
    // The count and the cached PMKIDs are dropped together, so no entry from the old connection is
    // offered in the next one.
    pAd->PmkidCount = 0;
    PlatformZeroMemory(pAd->PmkidList, sizeof(pAd->PmkidList));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    pPort->bDHCPSeen = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "%s:<===\n", __func__);
    return NDIS_STATUS_SUCCESS;
}

// Sets up locks first, because the transmit and receive stages follow them, and returns the first
// error met. Only the first three stages have a flag in pProgress, each set right after its stage
// succeeded.
NDIS_STATUS NdisInitAdapterBlock(PADAPTER pAd, INIT_DONE_FLAGS* pProgress) {
    // The internal-command and Wi-Fi Direct command lists were made with the command pools, before the
    // driver threads that take from them started (NdisCommonInitializeSWCtrl).
    NdisCommonInitSpinLocksAndEvents(pAd);
    if (pProgress != nullptr) pProgress->bSpinLocksAllocated = TRUE;
    NDIS_STATUS status = NdisCommonInitTransmit(pAd);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (pProgress != nullptr) pProgress->bTransmitInitDone = TRUE;
    status = NdisCommonInitRecv(pAd);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (pProgress != nullptr) pProgress->bRecvInitDone = TRUE;
    // An optional hook: with no table of system operations or no such routine, the step is skipped
    // and counts as success.
    if (const PLATFORM_OS_OPS* os = PlatformOs(); os != nullptr && os->pfnInitFrameHolders != nullptr) {
        status = os->pfnInitFrameHolders(pAd);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    status = XmitInitTransmitUnits(pAd);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // Cannot fail, so it needs no status check.
    NdisInitPeerPools(pAd);
    return NDIS_STATUS_SUCCESS;
}

// Puts all ad hoc peer records on the free list and empties the in-use list without looking at it.
// Call it only while no peer record is in use, since any pointer to one would then refer to a free
// record.
void NdisInitPeerPools(PADAPTER pAd) {
    PlatformZeroMemory(pAd->UAPSD.TxSwUapsdQueue, sizeof(pAd->UAPSD.TxSwUapsdQueue));
    pAd->pAdhocPeerFree = nullptr;
    pAd->pAdhocPeerInUse = nullptr;
    pAd->AdhocPeerFreeCount = 0;
    // The decrement inside the test lets an unsigned index run from the last record down to 0 and
    // stop there without wrapping. As each record is pushed at the head, the list ends up
    // ascending: three records are pushed as 2, 1, 0 and are taken as 0, 1, 2.
    for (ULONG i = NUM_OF_ADHOC_PEERS; i-- > 0;) {
        ADHOC_PEER_RECORD* rec = &pAd->AdhocPeerRecords[i];
        PlatformZeroMemory(rec, sizeof(*rec));
        rec->pNext = pAd->pAdhocPeerFree;
        pAd->pAdhocPeerFree = rec;
        pAd->AdhocPeerFreeCount++;
    }
}
