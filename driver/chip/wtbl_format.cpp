/*
 * Turns an entry count into the adapter's segment layout, an entry index into addresses and page
 * positions, and entry settings into register words. KxWtblSetLayout has to succeed first, because
 * the locator works from the adapter fields it fills. KxWtblBuildEntry in turn needs a located
 * entry, since DW3 and DW4 point at its other segments. The block-ack, rate and counter functions
 * use only their arguments and leave the register access to the caller.
 */
#include "driver/chip/wtbl_format.h"

#include "driver/chip/mac_reg.h"
#include "driver/frame/platform_memory.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kWindowSizes[8] = {4, 5, 8, 10, 16, 20, 21, 42};

// Rounds up, so a partly filled last page counts: 5 entries of 64 bytes at 2 per 128-byte page
// take 3 pages.
ULONG PagesOf(ULONG entries, ULONG entrySize) {
    ULONG perPage = KX_WTBL_PAGE_SIZE / entrySize;
    return (entries + perPage - 1) / perPage;
}

}  // namespace

BOOLEAN KxWtblSetLayout(PADAPTER pAd, ULONG EntryCount) {
    // The counts are cleared first and set again only at the end, so a refused EntryCount leaves
    // the table reading as not laid out.
    PlatformZeroMemory(pAd->WtblSegEntryCount, sizeof(pAd->WtblSegEntryCount));
    if (EntryCount == 0 || EntryCount > KX_WTBL_MAX_ENTRIES) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): no WTBL layout for %u entries\n", __func__,
                 static_cast<unsigned>(EntryCount));
        return FALSE;
    }
    pAd->WtblPageSize = KX_WTBL_PAGE_SIZE;
    for (ULONG k = 0; k < KX_WTBL_SEGMENTS; ++k) pAd->WtblEntrySize[k] = KX_WTBL_ENTRY_SIZES[k];
    pAd->WtblSegBase[0] = KX_WTBL1_BASE;
    pAd->WtblFirstPage[0] = 0;
    pAd->WtblSegBase[1] = KX_WTBL2_BASE;
    pAd->WtblFirstPage[1] = 0;
    // Each of these segments starts on the page after the one before it. With 20 entries WTBL2
    // fills 10 pages, so WTBL3 starts at 0x40500, page 10, and WTBL4 at 0x40A00, page 20.
    for (ULONG k = 2; k < KX_WTBL_SEGMENTS; ++k) {
        ULONG pages = PagesOf(EntryCount, pAd->WtblEntrySize[k - 1]);
        pAd->WtblSegBase[k] = pAd->WtblSegBase[k - 1] + pages * KX_WTBL_PAGE_SIZE;
        pAd->WtblFirstPage[k] = pAd->WtblFirstPage[k - 1] + pages;
    }
    for (ULONG k = 0; k < KX_WTBL_SEGMENTS; ++k) pAd->WtblSegEntryCount[k] = static_cast<UCHAR>(EntryCount);
    return TRUE;
}

ULONG KxWtblEntryCount(const ADAPTER* pAd) { return pAd->WtblSegEntryCount[0]; }

UCHAR kx_wtbl_get_entry234(PADAPTER pAd, ULONG Index, WTBL_ENTRY_LOC* pLoc) {
    const ULONG count = KxWtblEntryCount(pAd);
    if (count == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): the WTBL is not laid out\n", __func__);
        return 0;
    }
    // An index outside the table names no entry: it is refused, never redirected to another entry.
    if (Index >= count) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): WLAN index %u is not in the %u-entry table\n", __func__,
                 static_cast<unsigned>(Index), static_cast<unsigned>(count));
        return 0;
    }
    PlatformZeroMemory(pLoc, sizeof(*pLoc));
    pLoc->WlanIdx = static_cast<UCHAR>(Index);
    pLoc->wtbl_addr[0] = Index * pAd->WtblEntrySize[0] + pAd->WtblSegBase[0];
    for (ULONG k = 1; k < KX_WTBL_SEGMENTS; ++k) {
        const ULONG perPage = pAd->WtblPageSize / pAd->WtblEntrySize[k];
        const ULONG slot = Index % perPage;
        pLoc->WtblPage[k] = static_cast<USHORT>(Index / perPage + pAd->WtblFirstPage[k]);
        // Only the recorded WTBL3 slot is doubled; the address below uses the plain one. Index 5
        // of 20 gives page 12, recorded slot 2 and address 0x40640.
        pLoc->WtblPageSlot[k] = static_cast<USHORT>(k == 2 ? slot * 2 : slot);
        pLoc->wtbl_addr[k] = (Index / perPage) * pAd->WtblPageSize + pAd->WtblSegBase[k] + slot * pAd->WtblEntrySize[k];
    }
    return 1;
}

ULONG KxWtblPositionDw3(const WTBL_ENTRY_LOC* pLoc) {
    return KxField(pLoc->WtblPage[1], 0, 11) | KxField(pLoc->WtblPageSlot[1], 11, 5) |
           KxField(pLoc->WtblPage[3], 16, 11);
}

ULONG KxWtblPositionDw4(const WTBL_ENTRY_LOC* pLoc) {
    return KxField(pLoc->WtblPage[2], 0, 11) | KxField(pLoc->WtblPageSlot[2], 11, 6) |
           KxField(pLoc->WtblPageSlot[3], 17, 6);
}

void KxWtblBuildEntry(const WtblInfo* pInfo, WTBL_ENTRY_LOC* pLoc) {
    ULONG dw0 = KxGetLe(pInfo->PeerAddr + 4, 2);
    const ULONG dw1 = KxGetLe(pInfo->PeerAddr, 4);
    ULONG dw2 = 0;
    ULONG dw4 = KxWtblPositionDw4(pLoc);
    // Broadcast entries take the fixed own index, whatever OwnMacIdx says, and keep DW2 at 0 and
    // DW4 without a Wcid.
    if (pInfo->EntryType == WTBL_ENTRY_BMCAST || pInfo->EntryType == WTBL_ENTRY_BMCAST_RV) {
        dw0 |= KxField(KX_WTBL_OWN_IDX_BMCAST, KX_WTBL1_DW0_OWN_IDX_SHIFT, 6);
        if (pInfo->EntryType == WTBL_ENTRY_BMCAST_RV) dw0 |= KX_WTBL1_DW0_RV_28_29;
    } else {
        dw0 |= KxField(pInfo->OwnMacIdx, KX_WTBL1_DW0_OWN_IDX_SHIFT, 6) | KX_WTBL1_DW0_RV_28_29;
        if (pInfo->EntryType == WTBL_ENTRY_PEER_B22) dw0 |= KX_WTBL1_DW0_TYPE2;
        if (pInfo->CipherSuit != 0) dw0 |= KX_WTBL1_DW0_CIPHER;
        dw2 |= KX_WTBL1_DW2_KEY_PRESENT | KxField(pInfo->CipherSuit, KX_WTBL1_DW2_CIPHER_SHIFT, 4);
        if (pInfo->bStatus1) dw2 |= 1u << 27;
        if (pInfo->Ht) {
            dw2 |= 1u << 28;
            if (pInfo->bStatus1000) dw2 |= (1u << 15) | (1u << 18);
            if (pInfo->MmpsMode == 1) dw2 |= 1u << 19;
        }
        dw4 |= KxField(pInfo->Wcid, 23, 9);
    }
    pLoc->Dw[0] = dw0;
    pLoc->Dw[1] = dw1;
    pLoc->Dw[2] = dw2;
    pLoc->Dw[3] = KxWtblPositionDw3(pLoc) | (1u << 28) | (1u << 29);
    pLoc->Dw[4] = dw4;
}

UCHAR KxWtblBaWindowCode(ULONG WindowSize) {
    UCHAR code = 0;
    for (UCHAR i = 0; i < 8; ++i) {
        // The sizes ascend, so the last match is the largest that fits: a window of 32 gives code
        // 6 (size 21).
        if (kWindowSizes[i] <= WindowSize) code = i;
    }
    return code;
}

BOOLEAN KxWtblSetBaSsn(ULONG Words[3], UCHAR Tid, USHORT StartSeq) {
    if (Tid > 7) return FALSE;
    // The eight 12-bit numbers lie back to back over DW2-DW4.
    const ULONG bit = 12u * Tid;
    const ULONG word = bit / 32;
    const ULONG shift = bit % 32;
    // A number that crosses a word boundary is split: TID 2 starts at bit 24, so 8 bits go into
    // the first word and 4 into the next. TID 7 ends exactly at bit 95, so the third word is never
    // passed.
    const ULONG lowWidth = shift + 12 <= 32 ? 12 : 32 - shift;
    const ULONG seq = StartSeq & 0xFFFu;
    Words[word] = KxSetField(Words[word], shift, lowWidth, seq);
    if (lowWidth < 12) Words[word + 1] = KxSetField(Words[word + 1], 0, 12 - lowWidth, seq >> lowWidth);
    return TRUE;
}

ULONG KxWtblBaDw15(ULONG Dw15, UCHAR Tid, UCHAR WindowCode, BOOLEAN bAdd) {
    if (Tid > 7) return Dw15;
    if (!bAdd) return Dw15 & ~(1u << (24 + Tid));
    // TID 3 with code 6 fills bits 9-11 and sets bit 27; the removal above clears only the
    // agreement bit and leaves the code.
    return KxSetField(Dw15, 3u * Tid, 3, WindowCode) | (1u << (24 + Tid));
}

void KxWtblPackTxRates(const ULONG Rates[8], ULONG Words[3]) {
    ULONG r[8];
    // The mask keeps stray high bits out of the neighbouring code. Codes 2 and 5 straddle two
    // words, hence their paired shifts below.
    for (ULONG i = 0; i < 8; ++i) r[i] = Rates[i] & 0xFFF;
    Words[0] = r[0] | r[1] << 12 | r[2] << 24;
    Words[1] = r[2] >> 8 | r[3] << 4 | r[4] << 16 | r[5] << 28;
    Words[2] = r[5] >> 4 | r[6] << 8 | r[7] << 20;
}

void KxWtblDecodeTxCounters(const ULONG W[5], WTBL_TX_COUNTER* pCounter) {
    pCounter->FirstCount = (W[2] & 0xFFFF) + (W[3] & 0xFFFF);
    pCounter->SecondCount = (W[2] >> 16) + (W[3] >> 16);
    pCounter->W0Low = static_cast<USHORT>(W[0] & 0xFFFF);
    pCounter->W0High = static_cast<USHORT>(W[0] >> 16);
    for (ULONG i = 0; i < 4; ++i) pCounter->W1Bytes[i] = static_cast<UCHAR>(W[1] >> (8 * i));
    pCounter->W4Top = static_cast<UCHAR>(W[4] >> 29);
}
