// The access point's transmit path. ApDataSendPacket decides where a frame of an access-point port waits
// (its access category's software queue, a dozing station's power-save or U-APSD queue, or the port's
// McastPsQueue while any station dozes); ApDataHardTransmit turns a unit the dequeue took into a frame the
// chip can send: FromDS header, QoS form, key, block ack, rate, and the descriptor the station path's ring
// writer puts in front of it.
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kQueueBestEffort = 1;
constexpr UCHAR kQueueVoice = 3;
constexpr UCHAR kAcQueues = 4;
constexpr UCHAR kPriorityVoice = 7;
constexpr UCHAR kMinPipesForWmm = 5;  // more than four bulk-out pipes
constexpr UCHAR QID_BMC = 8;          // the chip's broadcast/multicast queue (descriptor value only)
constexpr UCHAR kBmcSoftwareQueue = 5;
constexpr ULONG kMaxMcastPsFrames = 31;  // McastPsQueue takes a frame while it holds at most this many
constexpr UCHAR kP2pUtilityMode = 32;    // Wi-Fi Direct mode byte from which the group-owner rules apply
constexpr ULONG kFrame161 = 161;
constexpr USHORT kFcMoreData = 0x2000;
constexpr USHORT kRoleP2pNone = 4;  // an entry of this role is not a client for the group-frame rate
constexpr UCHAR kQosEosp = 0x10;
constexpr ULONG kBeaconFirmware = 1;
constexpr ULONG kOpModeP2pGo = 3;            // the adapter runs a Wi-Fi Direct group owner
constexpr ULONG kCipherVendor = 0x80000000;  // the vendor range of DOT11_CIPHER_ALGO
// SoftAPForceMulticastRate: bit 28 allows a change, the whole high half names the policy, the low half is a
// generation-1 PHY configuration word.
constexpr ULONG kMcastRateChangeAllowed = 1u << 28;
constexpr ULONG USER_DEFINE_MCAST_RATE = 0x1001;
constexpr ULONG USE_LEGACY_MCAST_RATE = 0x1010;
constexpr ULONG USE_AUTO_MCAST_RATE = 0x1100;
// Legacy rate indexes used as rates of their own.
constexpr UCHAR kRateCck1 = 0;
constexpr UCHAR kRateOfdm6 = 4;
constexpr UCHAR kRateOfdm24 = 8;
constexpr UCHAR kRateOfdm54 = 11;
constexpr UCHAR kOfdmMcs24 = 4;  // OFDM MCS of 24 Mb/s

bool IsGroup(const UCHAR* pAddr) { return (pAddr[0] & 0x01) != 0; }

bool UapsdOn(PADAPTER pAd, PPORT pPort) {
    return pAd->UAPSD.UapsdEnable[0] != 0 && pAd->UAPSD.UapsdEnable[1] != 0 && pPort->PortSubtype == PORTSUBTYPE_P2PGO;
}

bool IsWepCipher(ULONG Cipher) {
    return Cipher == DOT11_CIPHER_ALGO_WEP40 || Cipher == DOT11_CIPHER_ALGO_WEP104 || Cipher == DOT11_CIPHER_ALGO_WEP;
}

void QueueBeaconUpdate(PADAPTER pAd, PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "update TIM\n");
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_BEACON_PORT_UPDATE, nullptr, 0);
}

// The priority and queue of the frame: the send handler's classification while WMM is in use on enough
// pipes (a Wi-Fi Direct peer with the vendor element goes as voice when the port asks for it), else best
// effort.
void ApplyPriority(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, PXCU pXcu) {
    UCHAR priority = 0;
    UCHAR queue = kQueueBestEffort;
    if ((pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) != 0 && NdisCommonGetNumberOfPipes(pAd) >= kMinPipesForWmm) {
        priority = pXcu->UserPriority & 7;
        queue = pXcu->QueIdx < kAcQueues ? pXcu->QueIdx : kQueueBestEffort;
        if (pPort->PortType >= PORT_TYPE_P2P_DEVICE && (pEntry->ClientStatusFlags & fCLIENT_STATUS_QUORIN_IE) != 0 &&
            pPort->P2PVideoBoost != 0) {
            priority = kPriorityVoice;
            queue = kQueueVoice;
        }
    }
    pXcu->UserPriority = priority;
    pXcu->QueIdx = queue;
}

// Phy-word helpers: a word of mode and MCS (other fields as in pPhy).
void SetModeMcs(PADAPTER pAd, ULONG* pPhy, UCHAR Mode, UCHAR Mcs) {
    WRITE_PHY_CFG_MODE(pAd, pPhy, Mode);
    WRITE_PHY_CFG_MCS(pAd, pPhy, Mcs);
}

void SetLegacyRate(PADAPTER pAd, ULONG* pPhy, UCHAR RateIdx) {
    *pPhy = 0;
    RateIdxToPhyCfg(pAd, RateIdx, pPhy);
}

// The fields of the generation-1 word of SoftAPForceMulticastRate.
struct USER_MCAST_WORD {
    UCHAR Mcs;
    UCHAR Bw;
    UCHAR ShortGI;
    UCHAR Stbc;
    UCHAR Mode;
};

USER_MCAST_WORD DecodeUserWord(ULONG Force) {
    USER_MCAST_WORD w;
    w.Mcs = static_cast<UCHAR>(Force & 0x7F);
    w.Bw = static_cast<UCHAR>((Force >> 7) & 1);
    w.ShortGI = static_cast<UCHAR>((Force >> 8) & 1);
    w.Stbc = static_cast<UCHAR>((Force >> 9) & 3);
    w.Mode = static_cast<UCHAR>((Force >> 14) & 3);
    return w;
}

bool UserWordValid(const USER_MCAST_WORD& w) {
    if (w.Mode == MODE_CCK && w.Mcs > 4) return false;
    if (w.Mode == MODE_OFDM && w.Mcs > 8) return false;
    if (w.Mode >= MODE_HTMIX && w.Mcs > 15) return false;
    return w.Mcs < 8 || w.Stbc == 0;
}

// Any client entry on the port (walked under the MAC-table read lock).
bool AnyClient(PADAPTER pAd, PPORT pPort) {
    PLATFORM_RW_LOCK_STATE ls;
    PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &ls);
    bool found = false;
    for (PMAC_TAB_ENTRY p = pPort->MacTab.MacTabList.Head; p != nullptr && !found; p = p->Next)
        found = p->ValidAsCLI != 0 && p->WlanIdxRole != kRoleP2pNone;
    PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &ls);
    return found;
}

// The PHY word of a group frame whose rate SoftAPForceMulticastRate may change; pEntry is the frame's
// entry (the broadcast entry for a group frame).
ULONG McastPhy(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry) {
    const ULONG force = pPort->SoftAPForceMulticastRate;
    const ULONG policy = force >> 16;
    const bool bClient = AnyClient(pAd, pPort);
    ULONG phy = pEntry->TxPhyCfg;
    const UCHAR mode = static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, &phy));
    const UCHAR mcs = static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, &phy));
    if (policy == USER_DEFINE_MCAST_RATE) {
        const USER_MCAST_WORD w = DecodeUserWord(force);
        if (UserWordValid(w)) {
            phy = 0;
            SetModeMcs(pAd, &phy, w.Mode, w.Mcs);
            WRITE_PHY_CFG_BW(pAd, &phy, w.Bw);
            WRITE_PHY_CFG_SHORT_GI(pAd, &phy, w.ShortGI);
            WRITE_PHY_CFG_STBC(pAd, &phy, w.Stbc);
        } else if (pPort->Channel > 11) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP,
                     "Error: Force multicast rate to 24Mbps, SoftAPForceMulticastRate[0-15]=0x%x, MCS=%d, BW=%d, "
                     "ShortGI=%d, STBC=%d, Rsv=%d, MODE=%d\n",
                     static_cast<unsigned>(force & 0xFFFF), w.Mcs, w.Bw, w.ShortGI, w.Stbc, 0, w.Mode);
            SetLegacyRate(pAd, &phy, kRateOfdm24);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP,
                     "Error: Force multicast rate to 1Mbps, SoftAPForceMulticastRate[0-15]=0x%x, MCS=%d, BW=%d, "
                     "ShortGI=%d, STBC=%d, Rsv=%d, MODE=%d\n",
                     static_cast<unsigned>(force & 0xFFFF), w.Mcs, w.Bw, w.ShortGI, w.Stbc, 0, w.Mode);
            SetLegacyRate(pAd, &phy, kRateCck1);
        }
    } else if (policy == USE_LEGACY_MCAST_RATE && bClient) {
        if (mode == MODE_OFDM && mcs > kOfdmMcs24) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Auto: MODE=OFDM, MCS=%d, Force MCS to 24Mbps\n", mcs);
            WRITE_PHY_CFG_MCS(pAd, &phy, kOfdmMcs24);
        } else if (mode >= MODE_HTMIX) {
            const UCHAR bw = static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, &phy));
            SetLegacyRate(pAd, &phy, MapHtMcsToOfdmRateIdx(mcs, bw));
        }
    } else if (policy == USE_AUTO_MCAST_RATE && bClient) {
        WRITE_PHY_CFG_MCS(pAd, &phy, LegacyRateOfdmMcs[MapRateIdxToOfdmRateIdx(mcs)]);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Multicast rate is the same with Unicast rate: MCS=%d, BW=%d\n",
                 mcs, static_cast<int>(READ_PHY_CFG_BW(pAd, &phy)));
    }
    return phy;
}

// The key of the frame: the cipher the chip applies and the Protected bit of the header.
// FALSE: the frame needs a key that is not in place (a unicast frame other than EAPOL to a station of a
// TKIP/CCMP access point before its pairwise key is installed, a group frame before the group key): it
// must not go out in the clear.
bool ChooseKey(PPORT pPort, PMAC_TAB_ENTRY pEntry, PXCU pXcu, XMIT_HARD_WORK* pWork, TX_INFO* pTxInfo) {
    const ULONG cipher = pPort->PortCfg.WepStatus;
    const UCHAR defaultKey = pPort->PortCfg.DefaultKeyId < SHARE_KEY_NUM ? pPort->PortCfg.DefaultKeyId : 0;
    const CIPHER_KEY* pKey = nullptr;
    const bool bRsn = cipher == DOT11_CIPHER_ALGO_TKIP || cipher == DOT11_CIPHER_ALGO_CCMP || cipher == kCipherVendor;
    if (!pTxInfo->bEAPOLFrame && !bRsn) {
        if (IsWepCipher(cipher)) {
            pKey = &pPort->SharedKey[defaultKey];
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]WEP,TxInfo.TMacInfo.CipherAlg=%d\n", __func__, __LINE__,
                     pKey->CipherAlg);
        } else {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]TxInfo.TMacInfo.CipherAlg = CIPHER_NONE;\n", __func__,
                     __LINE__);
        }
    } else if (!pWork->bGroupA1) {
        pKey = &pEntry->PairwiseKey;
        pTxInfo->CipherWcid = pEntry->wcid;
    } else {
        pKey = &pPort->SharedKey[defaultKey];
    }
    const auto* pContext = static_cast<const DOT11_EXTSTA_SEND_CONTEXT*>(pXcu->pSendContext);
    pTxInfo->ExemptionActionType = pContext != nullptr ? pContext->usExemptionActionType : 0;
    if (bRsn && !pTxInfo->bEAPOLFrame && (pKey == nullptr || pKey->CipherAlg == CIPHER_NONE)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s %d] no key in place for wcid %d: frame not sent\n", __func__,
                 __LINE__, pEntry->wcid);
        return false;
    }
    const bool bProtect = pKey != nullptr && pKey->CipherAlg != CIPHER_NONE && pTxInfo->ExemptionActionType != 1;
    USHORT fc = XmitFrameControl(pWork->Header);
    fc = static_cast<USHORT>(bProtect ? (fc | XMIT_FC_PROTECTED) : (fc & ~XMIT_FC_PROTECTED));
    XmitSetFrameControl(pWork->Header, fc);
    pTxInfo->TMacInfo.CipherAlg = bProtect ? pKey->CipherAlg : CIPHER_NONE;
    return true;
}

// QoS form of a unicast frame to a WMM or HT station while WMM is in use, with the exceptions that send
// DHCP and EAPOL as plain data.
// A reverse-direction responder would also get the Order bit with an HT Control field; the ring writer
// writes no HT Control field, so the Order bit stays clear and the frame is plain QoS data.
bool UseQos(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const XMIT_HARD_WORK& work, const TX_INFO& txInfo,
            bool bDhcp) {
    if ((pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) == 0 || work.bGroupA1) return false;
    const ULONG flags = pEntry->ClientStatusFlags;
    if (!txInfo.bHtVhtFrame && (flags & fCLIENT_STATUS_WMM_CAPABLE) == 0) return false;
    const bool bSpecial = bDhcp || txInfo.bEAPOLFrame;
    if ((flags & fCLIENT_STATUS_RDG_CAPABLE) != 0 && (flags & fCLIENT_STATUS_QUORIN_IE) != 0 && bSpecial) return false;
    if ((flags & fCLIENT_STATUS_QUORIN_IE) != 0 && bSpecial && (READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg) & 2) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Low rate packet will use nonQoS.\n");
        return false;
    }
    return true;
}

}  // namespace

NDIS_STATUS ApDataSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu) {
    PPORT pPort = pAd != nullptr && PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    if (pPort == nullptr || pXcu == nullptr || pAd->pTxCfg == nullptr) return STATUS_UNSUCCESSFUL;
    TX_CFG* pTx = pAd->pTxCfg;
    if (pPort->CarrierDetect != 0 && pPort->CarrierState != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "Warn:ApDataSendPacket --> carrier assertion !!!\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (pPort->SoftAP.bSoftApReady == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "%s: Drop those packets due to the SoftAP is not ready.\n",
                 __func__);
        return STATUS_UNSUCCESSFUL;
    }
    // The destination and its station.
    const UCHAR* pHeader = pXcu->HeaderBuf;
    const USHORT fc = XmitFrameControl(pHeader);
    const UCHAR* pDa = (fc & XMIT_FC_TO_DS) != 0 ? pHeader + 16 : pHeader + 4;
    ULONG sst = SST_NOT_AUTH;
    UCHAR wcid = 0;
    UCHAR psm = PWR_ACTIVE;
    UCHAR rate = 0;
    PMAC_TAB_ENTRY pFound = APSsPsInquiry(pAd, pPort, pDa, &sst, &wcid, &psm, &rate);
    if (!IsGroup(pDa) && (pFound == nullptr || sst != SST_ASSOC)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "Error ApDataSendPacket, APSsPsInquiry failed\n");
        return STATUS_UNSUCCESSFUL;
    }
    pXcu->Wcid = wcid;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s(), Line:%d, Mac Entry is NULL Wcid = %d\n", __func__, __LINE__,
                 wcid);
        return STATUS_UNSUCCESSFUL;
    }
    psm = pEntry->Psm;
    sst = pEntry->Sst;
    pXcu->RateIdx = pEntry->CurrTxRate;
    const bool bGroupA1 = IsGroup(pHeader + 4);
    const ULONG threshold =
        pPort->CommonCfg.FragmentThreshold != 0 ? pPort->CommonCfg.FragmentThreshold : XCU_MAX_FRAME;
    pXcu->FragCount = bGroupA1 ? 1 : static_cast<UCHAR>(pXcu->FrameLength / threshold + 1);

    ApplyPriority(pAd, pPort, pEntry, pXcu);
    pXcu->bApFrame = 1;
    pXcu->PortNumber = PortNumber;
    pXcu->bUapsdTag = 0;
    pXcu->bEosp = 0;
    pXcu->bMoreData = 0;
    const UCHAR queue = pXcu->QueIdx;

    // Placement.
    if (bGroupA1 && pPort->MacTab.fAnyStationInPsm != 0) {
        PLATFORM_RW_LOCK_STATE ls;
        PlatformAcquireWriteLock(&pTx->PsQueueLock, &ls);
        const ULONG held = pPort->MacTab.McastPsQueue.Number;
        if (held > kMaxMcastPsFrames) {
            PlatformReleaseRWLock(&pTx->PsQueueLock, &ls);
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[Error]too many frames (=%d) in M/BCAST PSQ, drop this one\n",
                     static_cast<int>(held));
            return STATUS_UNSUCCESSFUL;
        }
        ApPsQueueAppend(&pPort->MacTab.McastPsQueue, pXcu);
        PlatformReleaseRWLock(&pTx->PsQueueLock, &ls);
        InterlockedIncrement(&pTx->TxQueuedCnt);
        pPort->SoftAP.TimBitmap[0] |= 1;
    } else if (sst == SST_ASSOC && psm == PWR_SAVE) {
        bool bUapsdPartial = false;
        if ((pEntry->ClientStatusFlags & fCLIENT_STATUS_APSD_CAPABLE) != 0 && queue < kAcQueues &&
            pEntry->Uapsd.bAPSDDeliverEnabledPerAC[queue] != 0) {
            if (ApUapsdPacketEnqueue(pAd, pEntry, pXcu, queue) != NDIS_STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;
            bUapsdPartial = pEntry->Uapsd.bAPSDAllAC == 0;
        } else {
            PLATFORM_RW_LOCK_STATE ls;
            PlatformAcquireWriteLock(&pTx->PsQueueLock, &ls);
            ApPsQueueAppend(&pEntry->PsQueue, pXcu);
            PlatformReleaseRWLock(&pTx->PsQueueLock, &ls);
        }
        InterlockedIncrement(&pTx->TxQueuedCnt);
        if (!bUapsdPartial && ApSetTimBit(pPort, wcid)) QueueBeaconUpdate(pAd, pPort);
    } else {
        NdisAcquireSpinLock(&pTx->TxSwQueueLock[queue]);
        XmitQueueInsertTail(&pTx->TxSwQueue[queue], pXcu);
        NdisReleaseSpinLock(&pTx->TxSwQueueLock[queue]);
        InterlockedIncrement(&pTx->TxQueuedCnt);
    }
    if (pPort->P2PCfg.P2pConfigMode >= kP2pUtilityMode && pXcu->FrameLength == kFrame161)
        pPort->SoftAP.bFrame161Queued = 1;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ApDataHardTransmit(PADAPTER pAd, PXCU pXcu) {
    if (pAd == nullptr || pXcu == nullptr || pXcu->PortNumber >= MAX_NUM_OF_PORTS) return STATUS_UNSUCCESSFUL;
    PPORT pPort = pAd->PortList[pXcu->PortNumber];
    if (pPort == nullptr) return STATUS_UNSUCCESSFUL;
    if (pPort->RadarState != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "ApDataHardTransmit --> radar detect not in normal mode !!!\n");
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR pipe = pXcu->BulkOutPipeId;
    const UCHAR wcid = pXcu->Wcid;
    const UCHAR priority = pXcu->UserPriority & 7;
    UCHAR rateIdx = pXcu->RateIdx;
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s(), Line:%d, [Error] Mac Entry is NULL Wcid = %d\n", __func__,
                 __LINE__, wcid);
        return STATUS_UNSUCCESSFUL;
    }
    // A frame the ring cannot carry (also one longer than the largest MSDU, which the fragment plan refuses).
    if (pXcu->FrameLength <= XCU_HEADER_SIZE || pXcu->FrameLength > XCU_MAX_FRAME || pXcu->BufCount == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "ApDataHardTransmit, size less than 802.11 header\n");
        return STATUS_UNSUCCESSFUL;
    }
    TX_INFO txInfo{};
    XMIT_HARD_WORK work{};
    work.pPort = pPort;
    work.pEntry = pEntry;
    work.KeyIdx = XMIT_KEY_NONE;
    work.bAdhoc = (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) != 0;
    PlatformMoveMemory(work.Header, pXcu->HeaderBuf, XCU_HEADER_SIZE);
    txInfo.QueIdx = pXcu->QueIdx;
    txInfo.Wcid = wcid;
    txInfo.PortNumber = static_cast<UCHAR>(pXcu->PortNumber);
    txInfo.TMacInfo.UserPriority = priority;
    txInfo.TMacInfo.OwnMacIdx = pPort->OwnMACAddressIdx;
    txInfo.MacHeaderLen = XCU_HEADER_SIZE;
    txInfo.bP2pPortFrame = pPort->PortType >= PORT_TYPE_P2P_DEVICE ? 1 : 0;

    // Classification: HT/VHT to an HT peer; DHCP and EAPOL go without aggregation.
    bool bHt = READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg) >= MODE_HTMIX && pPort->P2PCfg.P2pConfigMode < kP2pUtilityMode;
    USHORT etherType = 0;
    BOOLEAN bGroupKey = FALSE;
    BOOLEAN bIcmpv6 = FALSE;
    const bool bDhcp = XmitCheckDHCPFrame(pAd, pXcu, &etherType, &bGroupKey, &bIcmpv6) != FALSE;
    work.EtherType = etherType;
    if (etherType == XMIT_ETHERTYPE_EAPOL) txInfo.bEAPOLFrame = 1;
    if (bDhcp) txInfo.bArpFrame = 1;
    if (bDhcp || txInfo.bEAPOLFrame) bHt = false;

    // Block ack: an established session aggregates; a parked one is negotiated again.
    const USHORT tidBit = static_cast<USHORT>(1u << priority);
    if (bHt && (pEntry->TXBAbitmap & tidBit) != 0) {
        work.bTXBA = TRUE;
        work.bAMPDU = TRUE;
    } else if ((pEntry->BADeclineBitmap & tidBit) != 0) {
        pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap & ~tidBit);
        const UCHAR idx = pEntry->BAOriWcidArray[priority];
        if (idx != 0 && idx < MAX_LEN_OF_BA_ORI_TABLE) {
            pPort->BATable.BAOriEntry[idx].ORI_BA_Status = Originator_WaitAdd;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ApDataHardTransmit --> [%d] Originator_WaitAdd!!!\n",
                     priority);
        }
    }

    // The header of an operating-system frame: FromDS, the BSSID in Address 3.
    USHORT fc = XmitFrameControl(work.Header);
    if (pXcu->Source == XCU_SOURCE_NDIS) {
        UCHAR oldA3[MAC_ADDR_LEN];
        PlatformMoveMemory(oldA3, work.Header + 16, MAC_ADDR_LEN);
        fc = static_cast<USHORT>((fc | XMIT_FC_FROM_DS) & ~XMIT_FC_TO_DS);
        PlatformMoveMemory(work.Header + 16, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
        if (pPort->PortNumber != 0 && pPort->bActive && pPort->PortType <= PORT_TYPE_EXT_AP &&
            pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->OpMode == kOpModeP2pGo)
            PlatformMoveMemory(work.Header + 4, oldA3, MAC_ADDR_LEN);
    }
    work.bGroupA1 = IsGroup(work.Header + 4);
    // A unicast frame goes out under its receiver's own entry (its key, sequence counters and rate): one
    // whose Address 1 names another station than the entry it was queued under is refused.
    if (!work.bGroupA1 && PlatformEqualMemory(work.Header + 4, pEntry->Addr, MAC_ADDR_LEN) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP,
                 "%s(), Line:%d, [Error] Address 1 %02x:%02x:%02x:%02x:%02x:%02x is not the station of Wcid = %d\n",
                 __func__, __LINE__, work.Header[4], work.Header[5], work.Header[6], work.Header[7], work.Header[8],
                 work.Header[9], wcid);
        return STATUS_UNSUCCESSFUL;
    }

    // Acknowledgement; group frames released for the DTIM beacon go to the chip's BMC queue.
    const UCHAR ackPolicy = pipe < NUM_OF_TX_SW_QUEUE ? pPort->SoftAP.AckPolicy[pipe] : 0;
    if (work.bGroupA1) {
        txInfo.bAckRequired = 0;
        txInfo.bMcast = 1;
        txInfo.bGroupDataFrame = 1;
        ++pAd->pTxCfg->McastTxCount;
        if (pPort->MacTab.fAnyStationInPsm != 0 && pAd->BcnSendType == kBeaconFirmware && pipe == kBmcSoftwareQueue) {
            txInfo.QueIdx = QID_BMC;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[%s %d]Change QueIdx = QID_BMC\n", __func__, __LINE__);
        }
    } else {
        txInfo.bAckRequired = ackPolicy == 0 ? 1 : 0;
    }
    if (txInfo.bEAPOLFrame && !work.bGroupA1) txInfo.bAckRequired = 1;

    // U-APSD: the end of the service period and the More Data bit.
    const bool bUapsd = UapsdOn(pAd, pPort);
    if (bUapsd) {
        // The frame left the station's transmit set before it got here: what the set still holds follows it.
        if (pPort->P2PCfg.GONoAScheduleValid != 0 && pEntry->Uapsd.UAPSDQAid < NUM_OF_UAPSD_CLI) {
            ULONG left = 0;
            NdisAcquireSpinLock(&pAd->UAPSD.UapsdLock);
            for (const KX_QUEUE_HEADER& q : pAd->UAPSD.TxSwUapsdQueue[pEntry->Uapsd.UAPSDQAid]) left += q.Number;
            NdisReleaseSpinLock(&pAd->UAPSD.UapsdLock);
            ApUapsdMarkLastFrameEosp(pAd, left, pXcu);
        }
    }
    // More Data: frames still wait for the station (PS-Poll release, U-APSD service period).
    if (pXcu->bMoreData != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[#1] HardTX: Insert more data bit\n");
        fc |= kFcMoreData;
    }
    XmitSetFrameControl(work.Header, fc);

    // Group-frame rate permission.
    const ULONG force = pPort->SoftAPForceMulticastRate;
    const bool bAllowChangeMcastRate = txInfo.bMcast != 0 && (force & kMcastRateChangeAllowed) != 0;
    if (bAllowChangeMcastRate) {
        if ((force >> 16) == USE_LEGACY_MCAST_RATE) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "USE_LEGACY_MCAST_RATE: Set TxInfo.bHtVhtFrame to FALSE\n");
            bHt = false;
        } else if ((force >> 16) == USER_DEFINE_MCAST_RATE && DecodeUserWord(force).Mode <= MODE_OFDM) {
            bHt = false;
        }
    }
    if (pAd->bFixedTxRate != 0 && READ_PHY_CFG_MODE(pAd, &pAd->FixedTxPhyCfg) < MODE_HTMIX) bHt = false;
    txInfo.bHtVhtFrame = bHt ? 1 : 0;

    // QoS form and the bits of its control field.
    if (UseQos(pAd, pPort, pEntry, work, txInfo, bDhcp)) {
        work.Header[0] = static_cast<UCHAR>((work.Header[0] & 0x0F) | 0x80);
        txInfo.bWMM = 1;
        if (!work.bTXBA) work.QosCtrlBits = ackPolicy;
        if (pXcu->bEosp != 0 && bUapsd) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "[#1] HardTX: Insert EOSP bit \n");
            work.QosCtrlBits |= kQosEosp;
        }
    }

    // Key and protection.
    if (!ChooseKey(pPort, pEntry, pXcu, &work, &txInfo)) return STATUS_UNSUCCESSFUL;

    // Rate of the durations and the fragment payload limit.
    if (txInfo.bEAPOLFrame && rateIdx > kRateOfdm6) rateIdx = kRateOfdm6;
    if (bDhcp) rateIdx = pPort->Channel > 14 ? kRateOfdm6 : kRateCck1;
    if (rateIdx > kRateOfdm54) rateIdx = kRateOfdm54;
    work.RateIdx = rateIdx;
    work.AckTime = XmitCalcDuration(pAd, pPort->CommonCfg.ExpectedAckRate[rateIdx], 14);
    const ULONG threshold = pPort->CommonCfg.FragmentThreshold;
    const bool bOneFragment = threshold == 0 || pXcu->FrameLength < threshold;
    const bool bHtPort = READ_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg) >= MODE_HTMIX;
    work.FragLimit = (work.bGroupA1 || bHtPort || bOneFragment) ? XMIT_FRAG_LIMIT_NONE : threshold;

    // The PHY word of the frame.
    ULONG phy = pEntry->TxPhyCfg;
    if (bDhcp || txInfo.bEAPOLFrame) {
        PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        if (pBcast == nullptr) return STATUS_UNSUCCESSFUL;
        phy = pBcast->TxPhyCfg;
        if ((pPort->PortSubtype == 1 || pPort->PortSubtype == PORTSUBTYPE_P2PGO) &&
            READ_PHY_CFG_MODE(pAd, &phy) == MODE_CCK)
            SetLegacyRate(pAd, &phy, kRateOfdm6);
    } else if (bAllowChangeMcastRate) {
        phy = McastPhy(pAd, pPort, pEntry);
        if (pPort->PortSubtype == PORTSUBTYPE_P2PGO && READ_PHY_CFG_MODE(pAd, &phy) == MODE_CCK)
            SetLegacyRate(pAd, &phy, kRateOfdm6);
        txInfo.Wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
    } else if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        if (READ_PHY_CFG_MODE(pAd, &phy) == MODE_CCK) {
            SetLegacyRate(pAd, &phy, kRateOfdm6);
        } else if (pPort->P2PCfg.P2pConfigMode >= kP2pUtilityMode) {
            SetLegacyRate(pAd, &phy, kRateOfdm54);
        }
    }

    // Payload, then descriptor, header and payload into the ring (the unit is completed there: nothing of
    // it is read afterwards).
    const bool bTag = bUapsd && pXcu->bUapsdTag != 0 && wcid != MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID);
    if (XmitLocatePayload(pXcu, &work) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_NOT_ACCEPTED;
    const NDIS_STATUS status = XmitWriteTxRing(pAd, pXcu, &txInfo, &work);
    if (status != NDIS_STATUS_SUCCESS) return status;
    pPort->LastTxRate = phy;
    if (bTag && pAd->pHifCfg != nullptr && pipe < NUM_OF_TX_CONTEXT)
        ApUapsdTagFrame(pAd, pXcu, wcid, pAd->pHifCfg->TxContext[pipe].CurWritePosition);
    return NDIS_STATUS_SUCCESS;
}
