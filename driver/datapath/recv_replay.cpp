// Replay detection of received protected frames (CCMP PN, TKIP TSC), the Michael failure report and the
// receive state a link leaves behind.
#include "driver/datapath/indicate.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/adapter_flags.h"
#include "driver/softap/mac_tab_entry.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

static_assert(RX_REPLAY_PAIRWISE_ENTRIES == MAX_LEN_OF_MAC_TABLE, "one set of pairwise counters per MAC entry");
static_assert(RX_REPLAY_GROUP_KEYS == SHARE_KEY_NUM, "one set of group counters per key id");

namespace {

bool CountedCipher(UCHAR alg) { return alg == CIPHER_TKIP || alg == CIPHER_AES || alg == CIPHER_TKIP_NO_MIC; }

bool SameKey(const RX_REPLAY_COUNTERS& c, const CIPHER_KEY& key) {
    if (!c.bInUse || c.CipherAlg != key.CipherAlg) return false;
    return RxSameKeyFingerprint(c.Key, key.Key);
}

// The counters start over under a new key; a group key starts from the receive counter it came with.
void StartCounters(RX_CFG* rx, RX_REPLAY_COUNTERS* c, const CIPHER_KEY& key, bool group) {
    PlatformZeroMemory(c, sizeof(*c));
    c->bInUse = TRUE;
    c->Generation = ++rx->ReplayGeneration;
    c->CipherAlg = key.CipherAlg;
    PlatformMoveMemory(c->Key, key.Key, RX_KEY_FINGERPRINT_LEN);
    if (!group) return;
    const ULONGLONG rsc = RxGetLe48(key.RxTsc);
    if (rsc == 0) return;
    for (ULONG r = 0; r < RX_REPLAY_ROWS; ++r) {
        c->LastPn[r] = rsc;
        c->bSeen[r] = TRUE;
    }
}

// CCMP's nonce and AAD cover the QoS Control field, so a frame without it keeps a row of its own. TKIP's
// Michael covers only the priority: a frame without the field is priority 0 and counts in TID 0's row, or
// the same frame would be new once more with the field put in or taken out.
ULONG ReplayRow(const UCHAR* pHeader, const RMAC_RXD* pRxD, bool group, UCHAR CipherAlg) {
    if (RxFcType(pHeader) == RX_FC_TYPE_MGMT) return RX_REPLAY_ROW_MGMT;
    if (group) return RX_REPLAY_ROW_NON_QOS;
    if ((RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) != 0) return pRxD->Tid & 0x7u;
    return CipherAlg == CIPHER_TKIP || CipherAlg == CIPHER_TKIP_NO_MIC ? 0 : RX_REPLAY_ROW_NON_QOS;
}

void CountReplay(PPORT pPort, BOOLEAN bUcastToMe, UCHAR alg) {
    DOT11_MAC_FRAME_STATISTICS& mac = bUcastToMe ? pPort->MacUcastCounters : pPort->MacMcastCounters;
    if (alg == CIPHER_AES) {
        mac.ullCCMPReplays++;
    } else {
        mac.ullTKIPReplays++;
    }
}

// The key an individually addressed frame's counters belong to: the sender's own pairwise key when its
// client-table entry holds one (a client of the own access point, a TDLS peer, the access point of the
// link), otherwise the port's key of the frame's key id. A client of the own access point or group owner
// whose key was taken out of its entry (its own key request) gets no key at all: the port's key of id 0
// is a group key there, and counters started under it would take any PN. Read under the table's lock,
// before the replay lock is taken (the two are never held together on this path).
void KeyOfFrame(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader, CIPHER_KEY* pOut) {
    if (!RxIsGroup(RxAddr1(pHeader)) && (pRxD->KeyId & 0x3) == 0 && pRxD->RxDWlanIdx < RX_REPLAY_PAIRWISE_ENTRIES) {
        PLATFORM_RW_LOCK_STATE lockState;
        PlatformAcquireReadLock(&pAd->MacTabPool.MacTabLock, &lockState);
        const PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, pRxD->RxDWlanIdx);
        const bool bPairwise =
            pEntry != nullptr && pEntry->PairwiseKey.KeyLen != 0 && CountedCipher(pEntry->PairwiseKey.CipherAlg);
        const bool bClient = pEntry != nullptr && pEntry->WlanIdxRole == ROLE_WLANIDX_CLIENT &&
                             (pPort->SoftAP.bAPStart || pPort->bP2pGoStarted);
        if (bPairwise) {
            *pOut = pEntry->PairwiseKey;  // copied once, the port's key not at all
        } else if (bClient) {
            PlatformZeroMemory(pOut, sizeof(*pOut));
        }
        PlatformReleaseRWLock(&pAd->MacTabPool.MacTabLock, &lockState);
        if (bPairwise || bClient) return;
    }
    *pOut = *RecvFrameKey(pPort, pRxD);
}

// The counters of a protected frame's key, started for that key when they belong to another one (only
// with bStart). nullptr when the frame has no counter to test (*pPass tells whether it may go on).
RX_REPLAY_COUNTERS* CountersOf(RX_CFG* rx, const CIPHER_KEY& key, const RMAC_RXD* pRxD, const UCHAR* pHeader,
                               bool bStart, bool* pPass) {
    *pPass = true;
    if (!pRxD->bPnValid) {
        // A frame under a counted cipher must show its counter; WEP has none.
        if (!CountedCipher(key.CipherAlg)) return nullptr;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: protected frame without a PN, dropped\n", __func__);
        *pPass = false;
        return nullptr;
    }
    const bool group = RxIsGroup(RxAddr1(pHeader));
    RX_REPLAY_COUNTERS* c = nullptr;
    if (group) {
        c = &rx->GroupReplay[pRxD->KeyId & 0x3];
    } else if (pRxD->RxDWlanIdx < RX_REPLAY_PAIRWISE_ENTRIES) {
        c = &rx->PairwiseReplay[pRxD->RxDWlanIdx];
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: protected frame of an unknown sender, dropped\n", __func__);
        *pPass = false;
        return nullptr;
    }
    if (!SameKey(*c, key)) {
        // The chip opened the frame under a counted cipher while the driver names no counted key for it (a
        // client's key taken out of its entry by its own key request, the chip still holding it): the frame
        // goes on against the counters it had, never against a fresh start that would take any PN.
        if (c->bInUse && CountedCipher(c->CipherAlg) && !CountedCipher(key.CipherAlg)) return c;
        // Nothing seen under this key yet: any PN is new.
        if (!bStart) return nullptr;
        StartCounters(rx, c, key, group);
    }
    return c;
}

bool IsReplay(const RX_REPLAY_COUNTERS& c, ULONG row, ULONGLONG pn) {
    if (!c.bSeen[row] || pn > c.LastPn[row]) return false;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "RecvCheckReplay: replayed PN %llu (last %llu, row %d), dropped\n",
             static_cast<unsigned long long>(pn), static_cast<unsigned long long>(c.LastPn[row]), row);
    return true;
}

// A frame block-ack reordering may hold: unicast QoS data with a body, whole (not a fragment), that the chip
// left to reordering.
bool MayBeReordered(const RMAC_RXD* pRxD, const UCHAR* pHeader) {
    return RxFcType(pHeader) == RX_FC_TYPE_DATA && (RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) != 0 &&
           (RxFcSubType(pHeader) & RX_SUBTYPE_NULL_BIT) == 0 && !RxIsGroup(RxAddr1(pHeader)) && !RxMoreFrag(pHeader) &&
           RxFrag(pHeader) == 0 && !pRxD->NoReorder;
}

}  // namespace

const CIPHER_KEY* RecvFrameKey(PPORT pPort, const RMAC_RXD* pRxD) { return &pPort->SharedKey[pRxD->KeyId & 0x3]; }

// The key lookup, the counters and the test of this file are built into both checks (one body each, no
// calls between them on a frame's way).
[[gnu::flatten]] BOOLEAN RecvCheckReplay(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader,
                                         BOOLEAN bCommit) {
    if (!RxProtected(pHeader) || pAd->pRxCfg == nullptr) return TRUE;
    RX_CFG* rx = pAd->pRxCfg;
    CIPHER_KEY key;
    KeyOfFrame(pAd, pPort, pRxD, pHeader, &key);
    NdisAcquireSpinLock(&rx->ReplayLock);
    bool pass = true;
    RX_REPLAY_COUNTERS* c = CountersOf(rx, key, pRxD, pHeader, bCommit != FALSE, &pass);
    if (c != nullptr) {
        const ULONG row = ReplayRow(pHeader, pRxD, RxIsGroup(RxAddr1(pHeader)), c->CipherAlg);
        if (IsReplay(*c, row, pRxD->Pn)) {
            CountReplay(pPort, pRxD->UcastToMe, c->CipherAlg);
            pass = false;
        } else if (bCommit) {
            c->LastPn[row] = pRxD->Pn;
            c->bSeen[row] = TRUE;
        }
    }
    NdisReleaseSpinLock(&rx->ReplayLock);
    PlatformSecureZeroMemory(&key, sizeof(key));  // no copy of key material stays behind on the stack
    return pass ? TRUE : FALSE;
}

[[gnu::flatten]] BOOLEAN RecvCheckReplayProtected(PADAPTER pAd, PPORT pPort, RMAC_RXD* pRxD, const UCHAR* pHeader) {
    pRxD->ReplayTicket.bValid = FALSE;
    if (!RxProtected(pHeader) || pAd->pRxCfg == nullptr) return TRUE;
    if (!MayBeReordered(pRxD, pHeader)) return RecvCheckReplay(pAd, pPort, pRxD, pHeader, TRUE);
    RX_CFG* rx = pAd->pRxCfg;
    CIPHER_KEY key;
    KeyOfFrame(pAd, pPort, pRxD, pHeader, &key);
    NdisAcquireSpinLock(&rx->ReplayLock);
    bool pass = true;
    RX_REPLAY_COUNTERS* c = CountersOf(rx, key, pRxD, pHeader, true, &pass);
    if (c != nullptr) {
        const ULONG row = ReplayRow(pHeader, pRxD, false, c->CipherAlg);
        if (IsReplay(*c, row, pRxD->Pn)) {
            CountReplay(pPort, pRxD->UcastToMe, c->CipherAlg);
            pass = false;
        } else {
            RX_REPLAY_TICKET& t = pRxD->ReplayTicket;
            t.bValid = TRUE;
            t.WlanIdx = pRxD->RxDWlanIdx;
            t.Row = static_cast<UCHAR>(row);
            t.bUcastToMe = pRxD->UcastToMe;
            t.Generation = c->Generation;
            t.Pn = pRxD->Pn;
        }
    }
    NdisReleaseSpinLock(&rx->ReplayLock);
    PlatformSecureZeroMemory(&key, sizeof(key));
    return pass ? TRUE : FALSE;
}

BOOLEAN RecvTakeReplayTicket(PADAPTER pAd, PPORT pPort, RX_REPLAY_TICKET* pTicket) {
    if (pTicket == nullptr || !pTicket->bValid) return TRUE;
    pTicket->bValid = FALSE;
    if (pAd == nullptr || pAd->pRxCfg == nullptr || pTicket->WlanIdx >= RX_REPLAY_PAIRWISE_ENTRIES ||
        pTicket->Row >= RX_REPLAY_ROWS)
        return FALSE;
    RX_CFG* rx = pAd->pRxCfg;
    NdisAcquireSpinLock(&rx->ReplayLock);
    RX_REPLAY_COUNTERS* c = &rx->PairwiseReplay[pTicket->WlanIdx];
    bool pass = true;
    if (!c->bInUse || c->Generation != pTicket->Generation) {
        // The key the frame came under was replaced (or the link went down) while it was held: what it was
        // tested against is gone, so it is not handed up.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: held frame of a replaced key (PN %llu), dropped\n", __func__,
                 static_cast<unsigned long long>(pTicket->Pn));
        pass = false;
    } else if (IsReplay(*c, pTicket->Row, pTicket->Pn)) {
        if (pPort != nullptr) CountReplay(pPort, pTicket->bUcastToMe, c->CipherAlg);
        pass = false;
    } else {
        c->LastPn[pTicket->Row] = pTicket->Pn;
        c->bSeen[pTicket->Row] = TRUE;
    }
    NdisReleaseSpinLock(&rx->ReplayLock);
    return pass ? TRUE : FALSE;
}

void RecvReportMicFailure(PADAPTER pAd, PPORT pPort, const UCHAR* pHeader, const RMAC_RXD* pRxD) {
    DOT11_MAC_FRAME_STATISTICS& mac = pRxD->UcastToMe ? pPort->MacUcastCounters : pPort->MacMcastCounters;
    if (pRxD->RxDBssidIdx == RXD_BSSID_IDX_NONE || KX_TEST_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS)) {
        if (pRxD->RxDBssidIdx != RXD_BSSID_IDX_NONE) mac.ullDecryptFailureCount++;
        return;
    }
    PlatformIndicateTkipMicFailure(pAd, RxAddr2(pHeader), pRxD->KeyId, pRxD->KeyId != 0 ? 1 : 0);
    pPort->ullTKIPCounterMeasuresInvoked++;
    mac.ullTKIPLocalMICFailures++;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s : Rx MIC Value error\n", __func__);
}

void RecvResetLinkState(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pRxCfg == nullptr) return;
    RX_CFG* rx = pAd->pRxCfg;
    PlatformZeroMemory(rx->FragFrame, sizeof(rx->FragFrame));
    NdisAcquireSpinLock(&rx->ReplayLock);
    PlatformZeroMemory(rx->PairwiseReplay, sizeof(rx->PairwiseReplay));
    PlatformZeroMemory(rx->GroupReplay, sizeof(rx->GroupReplay));
    NdisReleaseSpinLock(&rx->ReplayLock);
}

void RecvRestartReplayCounters(PADAPTER pAd, UCHAR Wcid) {
    if (pAd == nullptr || pAd->pRxCfg == nullptr || Wcid >= RX_REPLAY_PAIRWISE_ENTRIES) return;
    RX_CFG* rx = pAd->pRxCfg;
    NdisAcquireSpinLock(&rx->ReplayLock);
    PlatformZeroMemory(&rx->PairwiseReplay[Wcid], sizeof(rx->PairwiseReplay[Wcid]));
    NdisReleaseSpinLock(&rx->ReplayLock);
}

void RecvRaiseGroupReplayFloor(PADAPTER pAd, UCHAR KeyId, const CIPHER_KEY* pKey) {
    if (pAd == nullptr || pAd->pRxCfg == nullptr || pKey == nullptr) return;
    const ULONGLONG rsc = RxGetLe48(pKey->RxTsc);
    if (rsc == 0) return;
    RX_CFG* rx = pAd->pRxCfg;
    NdisAcquireSpinLock(&rx->ReplayLock);
    RX_REPLAY_COUNTERS& c = rx->GroupReplay[KeyId & 0x3];
    if (SameKey(c, *pKey)) {
        for (ULONG r = 0; r < RX_REPLAY_ROWS; ++r) {
            if (c.bSeen[r] && c.LastPn[r] >= rsc) continue;
            c.LastPn[r] = rsc;
            c.bSeen[r] = TRUE;
        }
    }
    NdisReleaseSpinLock(&rx->ReplayLock);
}
