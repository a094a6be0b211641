// Replay detection of received protected frames (CCMP PN, TKIP TSC), the Michael failure report and the
// receive state a link leaves behind.
#include "driver/datapath/indicate.h"
#include "driver/datapath/recv.h"
#include "driver/datapath/recv_frame.h"
#include "driver/frame/adapter_flags.h"
#include "driver/softap/mac_tab_entry.h"
#include "platform/trace/trace.h"

static_assert(RX_REPLAY_PAIRWISE_ENTRIES == MAX_LEN_OF_MAC_TABLE, "one set of pairwise counters per MAC entry");
static_assert(RX_REPLAY_GROUP_KEYS == SHARE_KEY_NUM, "one set of group counters per key id");

namespace {

bool CountedCipher(UCHAR alg) { return alg == CIPHER_TKIP || alg == CIPHER_AES || alg == CIPHER_TKIP_NO_MIC; }

bool SameKey(const RX_REPLAY_COUNTERS& c, const CIPHER_KEY& key) {
    if (!c.bInUse || c.CipherAlg != key.CipherAlg) return false;
    for (ULONG i = 0; i < RX_KEY_FINGERPRINT_LEN; ++i)
        if (c.Key[i] != key.Key[i]) return false;
    return true;
}

// The counters start over under a new key; a group key starts from the receive counter it came with.
void StartCounters(RX_REPLAY_COUNTERS* c, const CIPHER_KEY& key, bool group) {
    PlatformZeroMemory(c, sizeof(*c));
    c->bInUse = TRUE;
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

ULONG ReplayRow(const UCHAR* pHeader, const RMAC_RXD* pRxD, bool group) {
    if (RxFcType(pHeader) == RX_FC_TYPE_MGMT) return RX_REPLAY_ROW_MGMT;
    if (!group && (RxFcSubType(pHeader) & RX_SUBTYPE_QOS_BIT) != 0) return pRxD->Tid & 0x7u;
    return RX_REPLAY_ROW_NON_QOS;
}

void CountReplay(PPORT pPort, const RMAC_RXD* pRxD, UCHAR alg) {
    DOT11_MAC_FRAME_STATISTICS& mac = pRxD->UcastToMe ? pPort->MacUcastCounters : pPort->MacMcastCounters;
    if (alg == CIPHER_AES) {
        mac.ullCCMPReplays++;
    } else {
        mac.ullTKIPReplays++;
    }
}

}  // namespace

const CIPHER_KEY* RecvFrameKey(PPORT pPort, const RMAC_RXD* pRxD) { return &pPort->SharedKey[pRxD->KeyId & 0x3]; }

BOOLEAN RecvCheckReplay(PADAPTER pAd, PPORT pPort, const RMAC_RXD* pRxD, const UCHAR* pHeader, BOOLEAN bCommit) {
    if (!RxProtected(pHeader) || pAd->pRxCfg == nullptr) return TRUE;
    const CIPHER_KEY& key = *RecvFrameKey(pPort, pRxD);
    if (!pRxD->bPnValid) {
        // A frame under a counted cipher must show its counter; WEP has none.
        if (!CountedCipher(key.CipherAlg)) return TRUE;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: protected frame without a PN, dropped\n", __func__);
        return FALSE;
    }
    const bool group = RxIsGroup(RxAddr1(pHeader));
    RX_CFG* rx = pAd->pRxCfg;
    RX_REPLAY_COUNTERS* c = nullptr;
    if (group) {
        c = &rx->GroupReplay[pRxD->KeyId & 0x3];
    } else if (pRxD->RxDWlanIdx < RX_REPLAY_PAIRWISE_ENTRIES) {
        c = &rx->PairwiseReplay[pRxD->RxDWlanIdx];
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: protected frame of an unknown sender, dropped\n", __func__);
        return FALSE;
    }
    if (!SameKey(*c, key)) {
        if (!bCommit) {
            // Nothing seen under this key yet: any PN is new.
            return TRUE;
        }
        StartCounters(c, key, group);
    }
    const ULONG row = ReplayRow(pHeader, pRxD, group);
    if (c->bSeen[row] && pRxD->Pn <= c->LastPn[row]) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: replayed PN %llu (last %llu, key %d, row %d), dropped\n",
                 __func__, static_cast<unsigned long long>(pRxD->Pn), static_cast<unsigned long long>(c->LastPn[row]),
                 pRxD->KeyId, row);
        CountReplay(pPort, pRxD, key.CipherAlg);
        return FALSE;
    }
    if (bCommit) {
        c->LastPn[row] = pRxD->Pn;
        c->bSeen[row] = TRUE;
    }
    return TRUE;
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
    PlatformZeroMemory(rx->PairwiseReplay, sizeof(rx->PairwiseReplay));
    PlatformZeroMemory(rx->GroupReplay, sizeof(rx->GroupReplay));
}
