// Candidate selection and ordering: the networks of ScanTab that fit the port's SSID, BSS type and
// security, strongest first (5 GHz first when asked, the AP that WPS chose at the front); the order of the
// network list; the channels on which non-HT APs were heard.
//
// Orderings are computed on indices and then applied by moving each entry once (cycle by cycle through
// one scratch entry): an entry is about 3.3 KB, and exchanging whole entries pair by pair costs up to
// 8,128 exchanges for a full table.
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/mlme/bss_table.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

// Only a result of exactly 1 from PlatformEqualMemory counts as a match, here and in SameSsid.
bool SameMac(const UCHAR* a, const UCHAR* b) { return PlatformEqualMemory(a, b, 6) == 1; }

// The lengths are compared before the bytes, so "Home" does not match "HomeNet". The limit on aLen
// keeps the comparison inside the SSID arrays when an entry carries an impossible length.
bool SameSsid(const UCHAR* a, UCHAR aLen, const UCHAR* b, UCHAR bLen) {
    return aLen == bLen && aLen <= MAX_LEN_OF_SSID && PlatformEqualMemory(a, b, aLen) == 1;
}

bool IsWep(ULONG cipher) {
    return cipher == DOT11_CIPHER_ALGO_WEP40 || cipher == DOT11_CIPHER_ALGO_WEP104 || cipher == DOT11_CIPHER_ALGO_WEP;
}

bool IsWpaFamily(ULONG auth) {
    return auth == DOT11_AUTH_ALGO_WPA || auth == DOT11_AUTH_ALGO_WPA_PSK || auth == DOT11_AUTH_ALGO_RSNA ||
           auth == DOT11_AUTH_ALGO_RSNA_PSK;
}

// Clamps the stored count, so that the loops and the order arrays below, all of
// MAX_LEN_OF_BSS_TABLE elements, are not overrun if BssNr is too large.
ULONG ValidCount(const BSS_TABLE* pTab) {
    return pTab->BssNr < MAX_LEN_OF_BSS_TABLE ? pTab->BssNr : MAX_LEN_OF_BSS_TABLE;
}

// Security test: a WPA or RSN request against the entry's elements.
bool WpaSecurityFits(ULONG A, ULONG W, const BSS_ENTRY& e) {
    // The callers test only for values from DOT11_AUTH_ALGO_WPA upward; a value in that range
    // outside the four of the family is refused here.
    if (!IsWpaFamily(A)) return false;
    // An AP can offer two authentication modes at once; a match with either is enough.
    if (A != e.AuthMode && A != e.AuthModeAux) return false;
    const bool mixed = e.WpaCipher.bMixedMode || e.RsnCipher.bMixedMode;
    // Without mixed mode the requested cipher must be the group cipher of the WPA or the RSN
    // element. In mixed mode the group cipher may differ from the pairwise one, so this test is
    // passed over.
    if (!mixed && W != e.WpaCipher.GroupCipher && W != e.RsnCipher.GroupCipher) return false;
    if (A == DOT11_AUTH_ALGO_WPA || A == DOT11_AUTH_ALGO_WPA_PSK) {
        // Cipher numbers are compared as if they ranked strength: TKIP is 2 and CCMP is 4, so a
        // TKIP request does not fit a network whose group cipher is CCMP. A non-zero
        // WepGroupCipher lifts the test.
        if (W < e.WpaCipher.GroupCipher && e.WepGroupCipher == 0) return false;
    } else if (W < e.RsnCipher.GroupCipher && e.RsnCipher.GroupCipher < 0x100 && !e.RsnCipher.bMixedMode) {
        // The RSN counterpart of the test above. Group values from 0x100 up, such as the generic
        // WEP value 0x101, lie outside the ranking and are not compared.
        return false;
    }
    // A matching group cipher is not enough for TKIP: it must also be one of the four pairwise
    // ciphers offered. A network with TKIP as group cipher and only CCMP as pairwise passes the
    // group test and is refused here.
    if (W == DOT11_CIPHER_ALGO_TKIP && e.WpaCipher.PairCipher != W && e.WpaCipher.PairCipherAux != W &&
        e.RsnCipher.PairCipher != W && e.RsnCipher.PairCipherAux != W)
        return false;
    return true;
}

const char* CipherName(ULONG cipher) {
    switch (cipher) {
        case DOT11_CIPHER_ALGO_NONE:
            return "NONE";
        case DOT11_CIPHER_ALGO_WEP40:
            return "WEP40";
        case DOT11_CIPHER_ALGO_TKIP:
            return "TKIP";
        case DOT11_CIPHER_ALGO_CCMP:
            return "CCMP";
        case DOT11_CIPHER_ALGO_WEP104:
            return "WEP104";
        case DOT11_CIPHER_ALGO_WEP:
            return "WEP";
        default:
            return "UNKNOWN";
    }
}

// The security test of a network named by the request.
bool NamedSecurityFits(PADAPTER pAd, PPORT pPort, const BSS_ENTRY& e) {
    const ULONG A = pPort->PortCfg.AuthMode;
    const ULONG W = pPort->PortCfg.WepStatus;
    // From here down only authentication modes below WPA are left, and the decision rests on the
    // cipher and the privacy bit.
    if (A >= DOT11_AUTH_ALGO_WPA) return WpaSecurityFits(A, W, e);
    if (W == DOT11_CIPHER_ALGO_NONE) return e.Privacy == 0;
    if (!IsWep(W)) return true;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "PortCfg.WepStatus=%s, while pInBss->WepStatus=%s\n", CipherName(W),
             CipherName(e.WepStatus));
    // The stricter tests below matter only to a port that excludes unencrypted frames; any other
    // WEP port takes the network whatever the entry's cipher.
    if (!pPort->ExcludeUnencrypted) return true;
    if (e.Privacy == 0 && pAd->OnTestingWHQL == 0) return false;
    if (e.WepStatus == W) return true;
    if (pPort->CommonCfg.WepConnectCheckEncry) {
        // The WEP variants stand for one another here: a port set to WEP104 accepts an entry
        // recorded as generic WEP.
        if (IsWep(e.WepStatus)) return true;
        // 0x8E88 is the EAPOL EtherType 0x888E with its bytes swapped, as a little-endian host
        // reads it from network order. Only the first exemption entry is looked at, and the
        // pointer and count are tested before it is read.
        const bool eapolExempt = pPort->PrivacyExemptionEntries != nullptr && pPort->PrivacyExemptionCount != 0 &&
                                 pPort->PrivacyExemptionEntries[0].usEtherType == 0x8E88;
        if (!eapolExempt) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "AP is not WEP and EtherType is not 8e88! Treat this connection NOT WCN! "
                     "pPort->PortCfg.WepStatus:%d, PrivacyExemptionEntries->usEtherType:0x%02x\n",
                     W, pPort->PrivacyExemptionEntries != nullptr ? pPort->PrivacyExemptionEntries[0].usEtherType : 0);
            return false;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Maybe connect with WCN device\n");
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "Maybe connect with WCN device\n");
    }
    // Reached only when the ciphers differ and the network is taken all the same. The flag belongs
    // to the port, not to the entry: one such candidate sets it for the whole selection, and it
    // stays set until BssTableSsidSort clears it on its next run.
    pPort->MlmeAux.bWCN = TRUE;
    return true;
}

// Used for any-SSID requests. Below WPA it is narrower than NamedSecurityFits: the cipher must be
// equal, WEP variants are not interchangeable, and bWCN is left alone.
bool ShortSecurityFits(PPORT pPort, const BSS_ENTRY& e) {
    const ULONG A = pPort->PortCfg.AuthMode;
    const ULONG W = pPort->PortCfg.WepStatus;
    if (A < DOT11_AUTH_ALGO_WPA) return e.WepStatus == W;
    return WpaSecurityFits(A, W, e);
}

// Does no bounds check: the caller must make sure that BssNr is below MAX_LEN_OF_BSS_TABLE. The
// entry is copied whole, so sorting the output leaves ScanTab untouched.
void Append(BSS_TABLE* pOut, const BSS_ENTRY& e) {
    PlatformMoveMemory(&pOut->BssEntry[pOut->BssNr], &e, sizeof(BSS_ENTRY));
    pOut->BssNr++;
}

// Puts the table into the order given (order[k]: the index of the entry that goes to position k). Each
// entry is moved once; every cycle of the permutation goes through the one scratch entry.
void ApplyOrder(BSS_TABLE* pTab, UCHAR* order, ULONG n, BSS_ENTRY* pScratch) {
    // The array must hold each index from 0 to n - 1 exactly once; with a duplicate the inner loop
    // might not end. It is consumed on the way and ends as 0, 1, 2 and so on. Example: entries A,
    // B, C with order {2, 0, 1}: A goes to the scratch, C to position 0, B to position 2, and A
    // from the scratch to position 1, giving C, A, B.
    for (ULONG start = 0; start < n; ++start) {
        // Skips entries already in place, and also those placed by an earlier cycle, whose order
        // value was set to their own position.
        if (order[start] == start) continue;
        PlatformMoveMemory(pScratch, &pTab->BssEntry[start], sizeof(BSS_ENTRY));
        ULONG k = start;
        while (order[k] != start) {
            const ULONG from = order[k];
            // Position k is free to be overwritten: its old content is in the scratch entry or was
            // copied to its new place one step before.
            PlatformMoveMemory(&pTab->BssEntry[k], &pTab->BssEntry[from], sizeof(BSS_ENTRY));
            order[k] = static_cast<UCHAR>(k);
            k = from;
        }
        // The cycle is back at its start, whose entry was overwritten first, so its saved copy
        // fills the last gap.
        PlatformMoveMemory(&pTab->BssEntry[k], pScratch, sizeof(BSS_ENTRY));
        order[k] = static_cast<UCHAR>(k);
    }
}

// The entry comes from the pool because several kilobytes are a heavy load for a kernel stack. The
// caller owns it and must free it with the same size; null means that the allocation failed.
BSS_ENTRY* AllocScratch(PADAPTER pAd) {
    PVOID p = nullptr;
    if (PlatformAllocateMemory(pAd, &p, sizeof(BSS_ENTRY), BSS_SORT_TAG) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<BSS_ENTRY*>(p);
}

}  // namespace

void BssTableSortByRssi(PADAPTER pAd, BSS_TABLE* pTab) {
    if (pTab == nullptr) return;
    BSS_ENTRY* pScratch = AllocScratch(pAd);
    // Without the scratch entry the table keeps its present order; its content stays complete and
    // usable.
    if (pScratch == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:Allocate memory failed\n", __func__);
        return;
    }
    // Strongest first; equal signals keep their order (an insertion sort on indices).
    const ULONG n = ValidCount(pTab);
    // One byte per index is enough: a full table has 128 entries (128 x 127 / 2 = 8,128
    // exchanges).
    UCHAR order[MAX_LEN_OF_BSS_TABLE];
    for (ULONG i = 0; i < n; ++i) {
        const UCHAR idx = static_cast<UCHAR>(i);
        const CHAR rssi = pTab->BssEntry[i].Rssi;
        ULONG k = i;
        // The strict comparison is what keeps equal signals in order. With -70, -50, -50 the array
        // becomes {0}, then {1, 0}, then {1, 2, 0}: entry 2 passes entry 0 but stops behind entry
        // 1.
        while (k > 0 && pTab->BssEntry[order[k - 1]].Rssi < rssi) {
            order[k] = order[k - 1];
            --k;
        }
        order[k] = idx;
    }
    ApplyOrder(pTab, order, n, pScratch);
    PlatformFreeMemory(pScratch, sizeof(BSS_ENTRY));
}

void BssTableABandFirst(PADAPTER pAd, BSS_TABLE* pTab) {
    if (pTab == nullptr) return;
    BSS_ENTRY* pScratch = AllocScratch(pAd);
    if (pScratch == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:Allocate memory \n", __func__);
        return;
    }
    const ULONG n = ValidCount(pTab);
    UCHAR order[MAX_LEN_OF_BSS_TABLE];
    ULONG k = 0;
    // Pass 0 collects the channels above 14, pass 1 the rest. Both walk the table from the front,
    // so a preceding sort by signal survives within each band.
    for (int pass = 0; pass < 2; ++pass) {
        for (ULONG i = 0; i < n; ++i) {
            const BSS_ENTRY& e = pTab->BssEntry[i];
            const bool aBand = e.Channel > 14;
            // An entry fits exactly one of the two passes, so each index is written once and the
            // array is the full permutation that ApplyOrder needs.
            if (aBand != (pass == 0)) continue;
            // The SSID is printed with an explicit length, capped at the array size, because it
            // need not end in a zero byte.
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "#%d BssTableABandFirst-- AP..:%.*s channel = %d, SupportABandAP = %d\n", k,
                     static_cast<int>(e.SsidLen <= MAX_LEN_OF_SSID ? e.SsidLen : MAX_LEN_OF_SSID), e.Ssid, e.Channel,
                     aBand ? 1 : 0);
            order[k++] = static_cast<UCHAR>(i);
        }
    }
    ApplyOrder(pTab, order, n, pScratch);
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = pTab->BssEntry[i];
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "#%d BssTableABandFirst-- AP..:%.*s channel = %d, Rssi = %d\n", i,
                 static_cast<int>(e.SsidLen <= MAX_LEN_OF_SSID ? e.SsidLen : MAX_LEN_OF_SSID), e.Ssid, e.Channel,
                 e.Rssi);
    }
    PlatformFreeMemory(pScratch, sizeof(BSS_ENTRY));
}

void BssTableWPSAPFirst(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab) {
    if (pTab == nullptr || pPort == nullptr) return;
    BSS_ENTRY* pScratch = AllocScratch(pAd);
    if (pScratch == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s:Allocate memory failed or WscAPBssid is NULL\n", __func__);
        return;
    }
    const ULONG n = ValidCount(pTab);
    // Starts at 1 because an AP already at the front needs no move. This is an exchange, not a
    // shift: with A, B, W, C and W as the WPS AP the result is W, B, A, C, so the former first
    // entry drops to W's old place.
    for (ULONG i = 1; i < n; ++i) {
        if (!SameMac(pTab->BssEntry[i].Bssid, pPort->WscControl.WscAPBssid)) continue;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, " BssTableWPSAPFirst SWAP WPS AP first\n");
        PlatformMoveMemory(pScratch, &pTab->BssEntry[0], sizeof(BSS_ENTRY));
        PlatformMoveMemory(&pTab->BssEntry[0], &pTab->BssEntry[i], sizeof(BSS_ENTRY));
        PlatformMoveMemory(&pTab->BssEntry[i], pScratch, sizeof(BSS_ENTRY));
    }
    PlatformFreeMemory(pScratch, sizeof(BSS_ENTRY));
}

void BssTableSsidSort(PADAPTER pAd, PPORT pPort, BSS_TABLE* pOutTab, const UCHAR* pSsid, UCHAR SsidLen) {
    if (pAd == nullptr || pPort == nullptr || pOutTab == nullptr) return;
    // The output is emptied before any check on the scan table or the SSID, so those early returns
    // leave the caller with no candidates rather than old ones.
    BssTableInit(pOutTab);
    pPort->MlmeAux.bWCN = FALSE;
    if (pAd->ScanTab.BssNr > MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s, BssNr overflow\n", __func__);
        return;
    }
    // A null SSID pointer is accepted only with length 0, which means a request for any SSID.
    if (SsidLen > MAX_LEN_OF_SSID || (SsidLen != 0 && pSsid == nullptr)) return;
    const ULONG desiredType = pAd->StaCfg.BssType;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "port [%d] BssTableSsidSort My [AuthMode = %d: WepStatus = %d. PairCipher = %d. BssType = %d] find ssid = "
             "%.*s ssidLen = %d\n",
             pPort->PortNumber, pPort->PortCfg.AuthMode, pPort->PortCfg.WepStatus, pPort->PortCfg.PairCipher,
             desiredType, static_cast<int>(SsidLen), pSsid != nullptr ? reinterpret_cast<const char*>(pSsid) : "",
             SsidLen);
    const ULONG n = ValidCount(&pAd->ScanTab);
    for (ULONG i = 0; i < n; ++i) {
        const BSS_ENTRY& e = pAd->ScanTab.BssEntry[i];
        // Append relies on this test for its bounds.
        if (pOutTab->BssNr >= MAX_LEN_OF_BSS_TABLE) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(),[ERROR] OutTab->BssNr:%d is out of range \n", __func__,
                     pOutTab->BssNr);
            break;
        }
        // Channels 52 to 64 fall under the radar rules of 802.11h. Only a search for an
        // independent BSS skips them; infrastructure networks there stay candidates.
        if (desiredType == BSS_TYPE_INDEPENDENT && pPort->bIEEE80211H &&
            (e.Channel == 52 || e.Channel == 56 || e.Channel == 60 || e.Channel == 64)) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "Skip this BSS since it's on Jappan channel BSSID[%02x:%02x:%02x:%02x:%02x:%02x] Channel=%d\n",
                     e.Bssid[0], e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5], e.Channel);
            continue;
        }
        if (e.bSecurityIeUnreadable) {
            // Its security cannot be read: joining it open or with WEP would not be what it asks for.
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: skip %02x:%02x:%02x:%02x:%02x:%02x, unreadable RSN/WPA\n",
                     __func__, e.Bssid[0], e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5]);
            continue;
        }
        if (e.BssType == desiredType && SameSsid(e.Ssid, e.SsidLen, pSsid, SsidLen)) {
            // The named network. Hidden networks are never candidates of an any-SSID request.
            if (SsidLen == 0) continue;
            if (pPort->WscControl.WscState != 0) {
                // A WPS registration runs: its AP is taken as it is, and the port takes its security.
                pPort->PortCfg.AuthMode = e.AuthMode;
                pPort->PortCfg.WepStatus = e.WepStatus;
                // The RSN values are the higher ones, so they must be tested first. For open or
                // WEP networks neither branch runs, and the port keeps its pair and group ciphers.
                if (e.AuthMode >= DOT11_AUTH_ALGO_RSNA) {
                    pPort->PortCfg.PairCipher = e.RsnCipher.PairCipher;
                    pPort->PortCfg.GroupCipher = e.RsnCipher.GroupCipher;
                } else if (e.AuthMode >= DOT11_AUTH_ALGO_WPA) {
                    pPort->PortCfg.PairCipher = e.WpaCipher.PairCipher;
                    pPort->PortCfg.GroupCipher = e.WpaCipher.GroupCipher;
                }
                Append(pOutTab, e);
                continue;
            }
            // The utility's WPS active-profile flag (bWscActiveProfile) takes nothing past the security test
            // by itself: only a running exchange, above, does.
            if (!pPort->AcceptAnyBSSID && !SameMac(e.Bssid, pPort->PortCfg.DesiredBSSIDList[0])) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "BssTableSsidSort::AcceptAnyBSSID == FALSE\n");
                continue;
            }
            if (NamedSecurityFits(pAd, pPort, e)) Append(pOutTab, e);
        } else if (SsidLen == 0 && e.BssType == desiredType) {
            if (ShortSecurityFits(pPort, e)) Append(pOutTab, e);
        }
    }
    // The order of the three steps matters. The band split keeps the signal order within each
    // band, so it has to come after the sort, and the WPS AP is moved last because either of the
    // others could take it from the front again.
    BssTableSortByRssi(pAd, pOutTab);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "%s PreperABand = %d OutTab->BssNr = %d ChannelMode = %d port = %d", __func__, pAd->HwCfg.PreferABand,
             pOutTab->BssNr, pAd->HwCfg.ChannelMode, pPort->PortNumber);
    // ChannelMode 1 is the setting under which BuildChannelList admits both bands. The band
    // preference applies to port 0 alone.
    if (pAd->HwCfg.PreferABand != 0 && pOutTab->BssNr != 0 && pAd->HwCfg.ChannelMode == 1 && pPort->PortNumber == 0)
        BssTableABandFirst(pAd, pOutTab);
    BssTableWPSAPFirst(pAd, pPort, pOutTab);
}

// Fills pIndex with table positions and leaves the table itself as it is. The caller must provide
// room for up to MAX_LEN_OF_BSS_TABLE bytes; when ScanListByRssi is 0 nothing is written.
void NdisCommonBuildBssIndexBySignal(PADAPTER pAd, PUCHAR pIndex) {
    if (pAd == nullptr || pIndex == nullptr || pAd->ScanListByRssi == 0) return;
    const BSS_ENTRY* pEntries = pAd->ScanTab.BssEntry;
    ULONG n = pAd->ScanTab.BssNr;
    // When this second table exists it replaces ScanTab as the source, and the resulting indices
    // refer to it.
    if (pAd->pNicCfg != nullptr && pAd->pNicCfg->RepositBssTable.pBssEntry != nullptr) {
        pEntries = pAd->pNicCfg->RepositBssTable.pBssEntry;
        n = pAd->pNicCfg->RepositBssTable.BssNr;
    }
    if (n > MAX_LEN_OF_BSS_TABLE) n = MAX_LEN_OF_BSS_TABLE;
    // The sort works on copies of the signal values, so the boost given below does not alter an
    // entry's Rssi.
    LONG key[MAX_LEN_OF_BSS_TABLE];
    for (ULONG i = 0; i < n; ++i) {
        pIndex[i] = static_cast<UCHAR>(i);
        key[i] = pEntries[i].Rssi;
    }
    // The network being joined (or joined) is listed first.
    const PPORT pPort0 = pAd->PortList[0];
    if (pPort0 != nullptr && pPort0->MlmeAux.SsidLen != 0) {
        // Searches from the end and stops at the first hit: if several entries share the SSID,
        // only the one with the highest index is boosted.
        for (ULONG i = n; i-- > 0;) {
            if (SameSsid(pEntries[i].Ssid, pEntries[i].SsidLen, pPort0->MlmeAux.Ssid, pPort0->MlmeAux.SsidLen)) {
                // Real signal values are negative dBm figures, so 99 puts this entry ahead of
                // them.
                key[i] = 99;
                break;
            }
        }
    }
    for (ULONG i = 0; i < n; ++i) {
        ULONG best = n;
        // The value n stands for "none found yet". Keys of -99 or less are never picked; once only
        // such keys remain, the loop ends and they stay at the back. With -60, -40, -99 the index
        // list becomes 1, 0, 2.
        for (ULONG j = i; j < n; ++j)
            if (key[j] > -99 && (best == n || key[j] > key[best])) best = j;
        if (best == n) break;
        // Key and index are exchanged together, so that key[i] still belongs to the entry named by
        // pIndex[i].
        const LONG k = key[i];
        key[i] = key[best];
        key[best] = k;
        const UCHAR x = pIndex[i];
        pIndex[i] = pIndex[best];
        pIndex[best] = x;
    }
}

// MlmeRecordScanChannel only adds to a list, so records and delay from an earlier round stay until
// this is called.
void MlmeClearScanChannelRecords(PADAPTER, PPORT pPort) {
    if (pPort == nullptr) return;
    INTOLERANT_CHANNEL_LIST& list = pPort->IntolerantChannelList;
    list.Count = 0;
    for (auto& rec : list.Entry) rec.bValid = 0;
    list.Dot11BssWidthChanTranDelay = 0;
}

void MlmeRecordScanChannel(PADAPTER, PPORT pPort, INTOLERANT_CHANNEL_LIST* pList, const UCHAR* pBssid,
                           const HT_CAPABILITY_IE* pHtCapability, UCHAR HtCapabilityLen, UCHAR OperatingClass,
                           UCHAR Channel) {
    if (pPort == nullptr || pList == nullptr || pBssid == nullptr) return;
    // A length other than 0 marks an HT AP. It never gets a record; at most its intolerance bit
    // copies the port's delay into the list.
    if (HtCapabilityLen != 0) {
        // Bit 14 of the HT capability information: the AP is 40 MHz intolerant.
        if (pHtCapability != nullptr && (reinterpret_cast<const UCHAR*>(pHtCapability)[1] & 0x40) != 0)
            pList->Dot11BssWidthChanTranDelay = pPort->Dot11BssWidthChanTranDelay;
        return;
    }
    const ULONG count = pList->Count < MAX_INTOLERANT_CHANNELS ? pList->Count : MAX_INTOLERANT_CHANNELS;
    for (ULONG i = 0; i < count; ++i) {
        const INTOLERANT_CHANNEL_RECORD& r = pList->Entry[i];
        // One record per pair of channel and operating class: a second AP on the same pair adds
        // nothing, and the BSSID of the first is kept.
        if (r.bValid && r.Channel == Channel && r.OperatingClass == OperatingClass) return;
    }
    // When the list is full, further channels are dropped without notice to the caller.
    if (count >= MAX_INTOLERANT_CHANNELS) return;
    INTOLERANT_CHANNEL_RECORD& r = pList->Entry[count];
    r.bValid = 1;
    PlatformMoveMemory(r.Bssid, pBssid, 6);
    r.OperatingClass = OperatingClass;
    r.Channel = Channel;
    pList->Count = static_cast<UCHAR>(count + 1);
}
