// The station hard transmit, first half: one transmit unit of a software queue becomes a frame the chip can
// send. The receiver's MAC-table entry, the frame's kind (EAPOL, DHCP/ARP, Null), block-ack use, the
// acknowledgement, QoS control, the key and the protection bit, the durations' rates and the fragment size
// are decided here; xmit_ring_writer.cpp writes the frame into its pipe's ring.
//
// Also here: the transmit locks, the software-queue helpers and the completion that returns a unit to the
// idle queue.
#include "driver/byte_order.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/tx_ring_layout.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

void XmitAllocateTxLocks(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) return;
    for (ULONG i = 0; i < NUM_OF_TX_SW_QUEUE; ++i) {
        NdisAllocateSpinLock(&pTx->TxSwQueueLock[i]);
        NdisAllocateSpinLock(&pTx->DeQueueRunningLock[i]);
        NdisAllocateSpinLock(&pTx->TxRingLock[i]);
        pTx->DeQueueRunning[i] = 0;
    }
    NdisAllocateSpinLock(&pTx->XcuIdelQueueLock);
    NdisAllocateSpinLock(&pTx->SequenceLock);
    NdisInitializeReadWriteLock(&pTx->PsQueueLock);
}

void XmitFreeTxLocks(PADAPTER pAd) {
    TX_CFG* pTx = pAd->pTxCfg;
    if (pTx == nullptr) return;
    for (ULONG i = 0; i < NUM_OF_TX_SW_QUEUE; ++i) {
        NdisFreeSpinLock(&pTx->TxSwQueueLock[i]);
        NdisFreeSpinLock(&pTx->DeQueueRunningLock[i]);
        NdisFreeSpinLock(&pTx->TxRingLock[i]);
    }
    NdisFreeSpinLock(&pTx->XcuIdelQueueLock);
    NdisFreeSpinLock(&pTx->SequenceLock);
}

namespace {

constexpr USHORT kRoleAdhocGroupKey = 7;  // the group-key entry of an ad hoc RSNA-PSK port
constexpr ULONG kEthernetHeader = 14;

bool IsGroup(const UCHAR* pAddr) { return (pAddr[0] & 0x01) != 0; }

bool IsWepCipher(ULONG Cipher) {
    return Cipher == DOT11_CIPHER_ALGO_WEP40 || Cipher == DOT11_CIPHER_ALGO_WEP104 || Cipher == DOT11_CIPHER_ALGO_WEP;
}

bool IsTkipOrCcmp(ULONG Cipher) { return Cipher == DOT11_CIPHER_ALGO_TKIP || Cipher == DOT11_CIPHER_ALGO_CCMP; }

bool KeyHolds(const PORT* pPort, UCHAR KeyIdx) {
    return KeyIdx < SHARE_KEY_NUM && pPort->SharedKey[KeyIdx].KeyLen != 0;
}

ULONG SecurityOverhead(UCHAR CipherAlg) {
    switch (CipherAlg) {
        case CIPHER_WEP64:
        case CIPHER_WEP128:
            return 8;
        case CIPHER_TKIP:
            return 20;
        case CIPHER_AES:
            return 16;
        case CIPHER_TKIP_NO_MIC:
            return 12;
        default:
            return 0;
    }
}

}  // namespace

UCHAR XmitLowestRateWcid(PADAPTER pAd, PPORT pPort, UCHAR Wcid) {
    ULONG lowest = XMIT_LOWEST_RATE_SEARCH_START;
    PLATFORM_RW_LOCK_STATE lockState;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
    ULONG seen = 0;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr && seen < MAX_LEN_OF_MAC_TABLE;
         e = e->Next, ++seen) {
        if (e->ValidAsCLI != 1 || e->WlanIdxRole == ROLE_WLANIDX_BSSID) continue;
        const ULONG rate = GetTxRateFromPhyCfg(static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, &e->TxPhyCfg)),
                                               static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, &e->TxPhyCfg)),
                                               static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, &e->TxPhyCfg)), 0);
        if (rate < lowest) {
            lowest = rate;
            Wcid = e->wcid;
        }
    }
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
    return Wcid;
}

namespace {

// Block-ack use for the frame's TID with the receiver entry.
void XmitDecideBlockAck(PADAPTER pAd, PPORT pPort, XMIT_HARD_WORK* pWork, UCHAR Wcid, UCHAR Tid) {
    PMAC_TAB_ENTRY pEntry = pWork->pEntry;
    // Whether the entry's rate aggregates: read only for a TID with block ack (most frames have none).
    const auto rateAggregates = [pAd, pPort, pEntry] {
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &pEntry->TxPhyCfg);
        const UCHAR bw = pPort->BBPCurrentBW;
        return (bw == BW_40 && mcs != 0) || (bw == BW_20 && mcs > 1) || bw == BW_80;
    };
    const bool bInfra = (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    const USHORT bit = static_cast<USHORT>(1u << (Tid & 0xF));
    if ((pEntry->TXAutoBAbitmap & bit) != 0 && pWork->bAMPDU && !(pWork->bGroupA1 && !bInfra)) {
        if (rateAggregates()) {
            pEntry->TXAutoBAbitmap = static_cast<USHORT>(pEntry->TXAutoBAbitmap & ~bit);
            const UCHAR idx = pEntry->BAOriWcidArray[Tid & (NUM_OF_TID - 1)];
            if (idx != 0 && idx < MAX_LEN_OF_BA_ORI_TABLE)
                pPort->BATable.BAOriEntry[idx].ORI_BA_Status = Originator_WaitAdd;
        }
        return;
    }
    pWork->bTXBA = (pEntry->TXBAbitmap & bit) != 0 && pWork->bAMPDU && (bInfra || !pWork->bGroupA1);
    if (pWork->bTXBA && !rateAggregates()) {
        pWork->bTXBA = FALSE;
        BATableTearORIEntry(pAd, pPort, 0, Wcid, FALSE, TRUE);
    }
}

// QoS control, with the exceptions that send a frame as plain data.
void XmitDecideQos(PADAPTER pAd, PPORT pPort, XMIT_HARD_WORK* pWork, TX_INFO* pTxInfo) {
    if (pTxInfo->bMgmtFrame) return;  // a Null frame keeps its subtype
    // WMM on the link, or a WMM-capable direct-link peer (QoS data to it even on a link without WMM).
    const bool bTdlsWmm =
        pWork->bTDLS && pWork->pPeer != nullptr && (pWork->pPeer->ClientStatusFlags & fCLIENT_STATUS_WMM_CAPABLE) != 0;
    const bool bWmm = ((pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) != 0 && pPort->CommonCfg.bWmmCapable &&
                       pPort->EdcaParm.bValid) ||
                      bTdlsWmm;
    if (!bWmm) return;
    PMAC_TAB_ENTRY pEntry = pWork->pEntry;
    const bool bSpecial = pTxInfo->bArpFrame || pTxInfo->bEAPOLFrame;
    const bool bPeerWmm = (pEntry->ClientStatusFlags & fCLIENT_STATUS_WMM_CAPABLE) != 0;
    if ((pEntry->ClientStatusFlags & fCLIENT_STATUS_RDG_CAPABLE) != 0 && pWork->bAMPDU && !pTxInfo->bArpFrame) {
        // A reverse-direction peer would get an HT Control field; none is written, so the Order bit stays
        // clear and the frame is plain QoS data.
        pWork->bHTC = TRUE;
    } else if (pEntry->bHTCapable && bPeerWmm && bSpecial) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "TxInfo.bWMM = FALSE\n");
        return;
    } else if (bPeerWmm && bSpecial && READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg) >= MODE_HTMIX) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "Low rate packet will use nonQoS.\n");
        return;
    }
    pWork->Header[0] = static_cast<UCHAR>((pWork->Header[0] & 0x0F) | 0x80);
    pTxInfo->bWMM = 1;
}

// Key index, protection bit and the cipher the chip applies. FALSE when the frame must be
// protected and has no key.
bool XmitDecideProtection(PADAPTER pAd, PPORT pPort, PXCU pXcu, XMIT_HARD_WORK* pWork, TX_INFO* pTxInfo, ULONG Cipher) {
    const PORT_CFG& cfg = pPort->PortCfg;
    const bool bSecured = pAd->StaCfg.PortSecured == 1;
    pWork->KeyIdx = XMIT_KEY_NONE;
    if (!pTxInfo->bEAPOLFrame) {
        if (IsWepCipher(Cipher)) {
            pWork->KeyIdx = cfg.DefaultKeyId;
        } else if (IsTkipOrCcmp(Cipher)) {
            pWork->KeyIdx = (!pWork->bGroupA1 && KeyHolds(pPort, 0)) ? 0 : cfg.DefaultKeyId;
        }
    } else if (pPort->SharedKey[0].CipherAlg != CIPHER_NONE && pPort->SharedKey[0].KeyLen != 0 && bSecured) {
        pWork->KeyIdx = 0;
        pTxInfo->TMacInfo.CipherAlg = pPort->SharedKey[0].CipherAlg;
    }
    const auto* pContext = static_cast<const DOT11_EXTSTA_SEND_CONTEXT*>(pXcu->pSendContext);
    pTxInfo->ExemptionActionType = pContext != nullptr ? pContext->usExemptionActionType : 0;

    USHORT fc = XmitFrameControl(pWork->Header);
    const bool bData = ((fc >> 2) & 3) == 2;
    if (cfg.WepStatus != DOT11_CIPHER_ALGO_NONE && bData && !pPort->bSafeModeEnabled) {
        bool bProtect = true;
        switch (pTxInfo->ExemptionActionType) {
            case 1:
                bProtect = false;
                break;
            case 2:
                if (MlmeInfoFindKeyMappingKey(pAd, pPort, pWork->Header + 4)) {
                    bProtect = KeyHolds(pPort, pWork->KeyIdx);
                    if (pWork->bAdhoc && cfg.AuthMode == DOT11_AUTH_ALGO_RSNA_PSK) pWork->KeyIdx = 0;
                } else {
                    bProtect = false;
                }
                break;
            default:
                break;
        }
        // A TKIP or CCMP link whose keys are not in place: after a roam the last access point's keys are still
        // in their slots while the chip's table holds none for the new one. Data waits for the supplicant: it
        // is refused, never sent under the last link's key, with the Protected bit and no key, or in the clear.
        if (bProtect && IsTkipOrCcmp(cfg.WepStatus) && !bSecured && !pTxInfo->bEAPOLFrame && !pWork->bAdhoc) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "XmitHardTransmit: port not secured, data frame refused\n");
            return false;
        }
        const bool bRsnKeyed = pWork->KeyIdx < SHARE_KEY_NUM && bSecured && IsTkipOrCcmp(cfg.WepStatus);
        if (bRsnKeyed) {
            bProtect = pTxInfo->ExemptionActionType != 1;
            if (bProtect && !KeyHolds(pPort, pWork->KeyIdx)) {
                // The frame must go protected and its key slot is empty: it is not sent at all rather than
                // in the clear with the Protected bit set.
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "XmitHardTransmit: key %d empty, frame refused\n",
                         pWork->KeyIdx);
                return false;
            }
        } else if (bProtect && !KeyHolds(pPort, pWork->KeyIdx)) {
            if (pXcu->FrameFormat == XCU_FORMAT_802_11 && !pWork->bGroupA1) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_TX, "XmitHardTransmit: no key for a protected frame\n");
                return false;
            }
            bProtect = false;
        }
        fc = static_cast<USHORT>(bProtect ? (fc | XMIT_FC_PROTECTED) : (fc & ~XMIT_FC_PROTECTED));
        XmitSetFrameControl(pWork->Header, fc);
    }
    if (!pTxInfo->bEAPOLFrame || pTxInfo->TMacInfo.CipherAlg == CIPHER_NONE)
        pTxInfo->TMacInfo.CipherAlg =
            KeyHolds(pPort, pWork->KeyIdx) ? pPort->SharedKey[pWork->KeyIdx].CipherAlg : CIPHER_NONE;
    if ((fc & XMIT_FC_PROTECTED) == 0) pTxInfo->TMacInfo.CipherAlg = CIPHER_NONE;
    if (pTxInfo->TMacInfo.CipherAlg == CIPHER_NONE && (fc & XMIT_FC_PROTECTED) != 0) {
        // Nothing will protect the frame (an open link, the operating system's own bit): it goes without the
        // Protected bit rather than in the clear with it.
        fc = static_cast<USHORT>(fc & ~XMIT_FC_PROTECTED);
        XmitSetFrameControl(pWork->Header, fc);
    }
    pWork->SecOverhead = SecurityOverhead(pTxInfo->TMacInfo.CipherAlg);
    return true;
}

}  // namespace

namespace {

// XmitLocatePayload, built into the station hard transmit.
inline __attribute__((always_inline)) NDIS_STATUS LocatePayload(PXCU pXcu, XMIT_HARD_WORK* pWork) {
    if (pXcu->FrameFormat == XCU_FORMAT_802_3) {
        if (pXcu->FrameLength < kEthernetHeader || pXcu->BufCount < 3) return NDIS_STATUS_NOT_ACCEPTED;
        pWork->SrcIndex = 2;
        pWork->SrcOffset = kEthernetHeader;
        pWork->PayloadLength = pXcu->FrameLength - kEthernetHeader;
        if (pXcu->bLlcPresent && pXcu->BufList[2].pVa != nullptr && pXcu->BufList[2].Length >= kEthernetHeader) {
            pWork->bLlc = TRUE;
            PlatformMoveMemory(pWork->Llc, pXcu->LlcBuf, 6);
            pWork->Llc[6] = pXcu->BufList[2].pVa[12];
            pWork->Llc[7] = pXcu->BufList[2].pVa[13];
        }
    } else {
        pWork->SrcIndex = 1;
        pWork->SrcOffset = 0;
        pWork->PayloadLength = pXcu->FrameLength - XCU_HEADER_SIZE;
    }
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS XmitLocatePayload(PXCU pXcu, XMIT_HARD_WORK* pWork) { return LocatePayload(pXcu, pWork); }

// The ring writer (xmit_ring_writer.cpp, compiled in the same unit: xmit_frame_path.cpp) is built into it.
[[gnu::flatten]] NDIS_STATUS XmitHardTransmit(PADAPTER pAd, PXCU pXcu) {
    // The unit's port.
    if (pXcu->PortNumber >= MAX_NUM_OF_PORTS) return STATUS_UNSUCCESSFUL;
    PPORT pPort = pAd->PortList[pXcu->PortNumber];
    if (pPort == nullptr) return STATUS_UNSUCCESSFUL;
    TX_INFO txInfo{};
    XMIT_HARD_WORK work;
    PlatformZeroMemory(&work, sizeof(work));
    work.pPort = pPort;
    work.bAMPDU = TRUE;
    work.KeyIdx = XMIT_KEY_NONE;
    work.RateIdx = pPort->CommonCfg.TxRate;
    // The three link facts are kept in locals too: testing them from the record would read several bytes
    // just written one at a time as one word.
    const bool bAdhoc = (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0;
    work.bAdhoc = bAdhoc;

    // The receiver's WLAN index, and the port's entry of that index while it is known (a WLAN index is its
    // entry's place in the pool, so a port's list holds at most one entry of each): the receiver entry below
    // is then not looked up again.
    UCHAR wcid;
    PMAC_TAB_ENTRY pWcidEntry;
    if (pPort->bActive && pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        wcid = P2pGetClientWcid(pAd, pPort);
        pWcidEntry = MacTabFindEntryByWcid(pPort, wcid);
        if (pWcidEntry == nullptr) return STATUS_UNSUCCESSFUL;
    } else {
        pWcidEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        wcid = pWcidEntry != nullptr ? pWcidEntry->wcid : 0xFF;
    }
    // The facts every frame starts from.
    txInfo.QueIdx = pXcu->QueIdx;
    txInfo.PortNumber = static_cast<UCHAR>(pXcu->PortNumber);
    txInfo.TMacInfo.UserPriority = pXcu->UserPriority;
    txInfo.MacHeaderLen = XCU_HEADER_SIZE;
    txInfo.bAckRequired = 1;
    txInfo.TMacInfo.OwnMacIdx = pPort->OwnMACAddressIdx;
    txInfo.bP2pPortFrame = (pPort->PortType == PORT_TYPE_P2P_DEVICE || pPort->PortType == PORT_TYPE_P2P_GO ||
                            pPort->PortType == PORT_TYPE_P2P_CLIENT)
                               ? 1
                               : 0;

    // Refusals: radar or carrier hold, a length the ring cannot carry.
    if (pPort->bIEEE80211H && pPort->RadarState != 0) return STATUS_UNSUCCESSFUL;
    if (pPort->CarrierDetect && pPort->CarrierState != 0) return STATUS_UNSUCCESSFUL;
    if (pXcu->FrameLength < XCU_MIN_FRAME || pXcu->FrameLength > XCU_MAX_FRAME || pXcu->BufCount == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_TX,
                 "XmitHardTransmit, size(=%d) less than 802.11 header or large than 2346\n",
                 static_cast<int>(pXcu->FrameLength));
        return STATUS_UNSUCCESSFUL;
    }
    PlatformMoveMemory(work.Header, pXcu->HeaderBuf, XCU_HEADER_SIZE);
    USHORT fc = XmitFrameControl(work.Header);
    // A data Null frame.
    if (((fc >> 2) & 3) == 2 && ((fc >> 4) & 0xF) == 4) txInfo.bMgmtFrame = 1;

    // Direct links.
    const UCHAR* pDest = (fc & XMIT_FC_TO_DS) ? work.Header + 16 : work.Header + 4;
    work.bGroupA1 = IsGroup(work.Header + 4);
    const bool bGroupDest = IsGroup(pDest);
    // A port without DLS has no direct link to search for (the search finds none there).
    const bool bDls = pPort->DLSCapable != 0 && DlsEntrySearch(pAd, pPort, pDest) >= 0;
    work.bDLS = bDls ? TRUE : FALSE;
    bool bTdls = false;
    const ULONG auth = pPort->PortCfg.AuthMode;
    const ULONG cipher = pPort->PortCfg.WepStatus;
    const bool bTdlsSecurity =
        (auth == DOT11_AUTH_ALGO_80211_OPEN && cipher == DOT11_CIPHER_ALGO_NONE) ||
        ((auth == DOT11_AUTH_ALGO_RSNA || auth == DOT11_AUTH_ALGO_RSNA_PSK) && IsTkipOrCcmp(cipher));
    if (pPort->DLSCapable && pPort->DirectMode == 1 && bTdlsSecurity &&
        (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && !bGroupDest && pXcu->Source != XCU_SOURCE_DRIVER &&
        pXcu->Source != 0xFD) {
        bTdls = TdlsLinkSearch(pAd, pDest) >= 0;
        work.bTDLS = bTdls ? TRUE : FALSE;
        if (!bTdls && PlatformEqualMemory(pDest, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 0)
            TdlsDiscoveryPacketLearnAndCheck(pAd, pDest);
    }
    // The peer entry of an ad hoc or direct link; a group frame on an ad hoc port without one goes to the
    // peer of the lowest rate, so that every peer can hear it.
    if (bAdhoc || bDls || bTdls) {
        work.pPeer = MacTableLookup(pAd, pPort, pDest);
        const UCHAR linkWcid = wcid;
        if (work.pPeer != nullptr) {
            wcid = work.pPeer->wcid;
        } else if (bAdhoc && bGroupDest) {
            wcid = XmitLowestRateWcid(pAd, pPort, wcid);
        }
        if (bAdhoc && bGroupDest && auth == DOT11_AUTH_ALGO_RSNA_PSK && cipher == DOT11_CIPHER_ALGO_CCMP)
            wcid = MacTabGetWcidByRole(pPort, kRoleAdhocGroupKey);
        // Another index: its entry is looked up below.
        if (wcid != linkWcid) pWcidEntry = nullptr;
    }
    txInfo.Wcid = wcid;
    txInfo.bBcastWcid = wcid == MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID) ? 1 : 0;

    // Classification.
    BOOLEAN bGroupKey = FALSE;
    BOOLEAN bIcmpv6 = FALSE;
    USHORT etherType = 0;
    const BOOLEAN bDhcpOrArp = XmitCheckDHCPFrame(pAd, pXcu, &etherType, &bGroupKey, &bIcmpv6);
    work.EtherType = etherType;
    if (bDhcpOrArp && bGroupDest) txInfo.bArpFrame = 1;
    if (etherType == XMIT_ETHERTYPE_EAPOL) {
        txInfo.bEAPOLFrame = 1;
        txInfo.bAckRequired = 1;
    }
    // Broadcast DHCP and ARP go at the lowest rate of the band.
    if (txInfo.bArpFrame) work.RateIdx = pPort->Channel < 15 ? 0 : 4;
    // The receiver entry.
    work.pEntry = pWcidEntry != nullptr ? pWcidEntry : MacTabFindEntryByWcid(pPort, wcid);
    if (work.pEntry == nullptr) return STATUS_UNSUCCESSFUL;
    if (etherType == XMIT_ETHERTYPE_ARP) txInfo.bArpFrame = 1;
    // A key installation holds everything but EAPOL.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS) && !txInfo.bEAPOLFrame) {
        if (pAd->pHifCfg != nullptr) ++pAd->pHifCfg->TxKeyInstallRefusals;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "NDIS_STATUS_ADAPTER_NOT_READY\n");
        return NDIS_STATUS_ADAPTER_NOT_READY;
    }
    // EAPOL at the lowest rate; no block ack for EAPOL, DHCP or ARP.
    if (txInfo.bEAPOLFrame) work.RateIdx = 0;
    if (txInfo.bArpFrame || txInfo.bEAPOLFrame) work.bAMPDU = FALSE;
    // Block ack.
    const UCHAR tid = static_cast<UCHAR>(txInfo.TMacInfo.UserPriority & 7);
    XmitDecideBlockAck(pAd, pPort, &work, wcid, tid);
    // Acknowledgement and the cipher class.
    ULONG frameCipher = pPort->PortCfg.PairCipher;
    const bool bFourAddress = (fc & (XMIT_FC_TO_DS | XMIT_FC_FROM_DS)) == (XMIT_FC_TO_DS | XMIT_FC_FROM_DS);
    if (work.bTXBA) {
        txInfo.bAckRequired = 1;
    } else if (bGroupDest || bFourAddress) {
        if (!bGroupDest) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_TX, "Sending WDS packet for Aironet PLM use! \n");
        txInfo.bAckRequired = 0;
        txInfo.bMcast = 1;
        txInfo.bGroupDataFrame = 1;
        if (pAd->pTxCfg != nullptr) ++pAd->pTxCfg->McastTxCount;
        frameCipher = pPort->PortCfg.GroupCipher;
    } else {
        txInfo.bAckRequired = 1;
    }
    // Power save.
    if (pAd->StaCfg.Psm == 1 && (!pPort->CommonCfg.bAPSDForcePowerSave || txInfo.bEAPOLFrame)) MlmeSetPsm(pAd, 0);
    // The working header.
    if (pPort->CommonCfg.bAPSDForcePowerSave) fc |= XMIT_FC_PWR_MGMT;
    if (work.bDLS || work.bTDLS) {
        fc = static_cast<USHORT>(fc & ~(XMIT_FC_TO_DS | XMIT_FC_FROM_DS));
        UCHAR a1[MAC_ADDR_LEN];
        PlatformMoveMemory(a1, work.Header + 4, MAC_ADDR_LEN);
        PlatformMoveMemory(work.Header + 4, work.Header + 16, MAC_ADDR_LEN);
        PlatformMoveMemory(work.Header + 16, a1, MAC_ADDR_LEN);
        // The counter of the TID is kept: restarting it at 0 for every frame would give each frame to the
        // peer the same number.
    }
    XmitSetFrameControl(work.Header, fc);
    // QoS control.
    XmitDecideQos(pAd, pPort, &work, &txInfo);
    // Key, protection bit and cipher.
    if (!XmitDecideProtection(pAd, pPort, pXcu, &work, &txInfo, frameCipher)) return NDIS_STATUS_NOT_ACCEPTED;
    // Acknowledgement time and the fragment payload limit.
    const UCHAR ackRate = work.RateIdx < 12 ? pPort->CommonCfg.ExpectedAckRate[work.RateIdx] : 0;
    work.AckTime = XmitCalcDuration(pAd, ackRate, 14);
    const bool bLegacyRate = READ_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg) < MODE_HTMIX;
    const ULONG threshold = pPort->CommonCfg.FragmentThreshold;
    work.FragLimit = (!bGroupDest && bLegacyRate && threshold > 28) ? threshold - 28 : XMIT_FRAG_LIMIT_NONE;
    // Where the payload lies.
    if (LocatePayload(pXcu, &work) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_NOT_ACCEPTED;
    return XmitWriteTxRing(pAd, pXcu, &txInfo, &work);
}
