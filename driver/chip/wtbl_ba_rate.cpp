/*
 * Manages block-ack agreements, transmit rates and transmit counters of WTBL entries.
 * AsicUpdateBASession packs its arguments into a BA_SESSION_INFO, and KxAsicUpdateBASession sends
 * it either to the two recipient registers or to UpdateOriginator, which changes the entry's WTBL2
 * words by reading and writing them back. Rates go into registers of their own and reach the entry
 * through a command in KX_WTBL_CMD_REG. That command also clears the entry's counters, so counts
 * that are still wanted must be fetched before new rates are set.
 */
#include "driver/chip/wtbl_ba_rate.h"

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/mac_reg.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/platform_memory.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kBaSsnWord = 2;  // WTBL2 DW2-DW4 hold the start sequence numbers
constexpr ULONG kBaDw15 = 60;
constexpr ULONG kCounterWord = 5;  // WTBL2 DW5-DW9 hold the transmit counters

// Writes the TID's start sequence number word by word (the low part first where it spans two words).
// Nothing is written when a word cannot be read.
void WriteStartSeq(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc, UCHAR tid, USHORT seq) {
    // Each TID has 12 bits, packed without gaps, so eight TIDs fill three words exactly. TID 2
    // starts at bit 24 and runs past bit 31, so it spans DW2 and DW3; TID 7 starts at bit 84 and
    // fits in DW4. A TID above 7 would index past words, so the caller must rule it out.
    const ULONG firstWord = (12u * tid) / 32;
    const ULONG spans = (12u * tid) % 32 + 12 > 32 ? 2 : 1;
    ULONG words[3] = {};
    for (ULONG w = firstWord; w < firstWord + spans; ++w) {
        if (!KxRegReadHasData(HW_IO_READ32(pAd, pLoc->wtbl_addr[1] + 4 * (kBaSsnWord + w), &words[w]))) return;
    }
    // Only the words read above hold chip data; the others are still zero and must not be written
    // back.
    KxWtblSetBaSsn(words, tid, seq);
    for (ULONG w = firstWord; w < firstWord + spans; ++w) {
        HW_IO_WRITE32(pAd, pLoc->wtbl_addr[1] + 4 * (kBaSsnWord + w), words[w]);
    }
}

BOOLEAN UpdateOriginator(PADAPTER pAd, const BA_SESSION_INFO* pInfo) {
    WTBL_ENTRY_LOC loc;
    if (!KxWtblLocateEntry(pAd, pInfo->Wcid, &loc, __func__)) return FALSE;
    const ULONG dw15Addr = loc.wtbl_addr[1] + kBaDw15;
    UCHAR code = 0;
    if (pInfo->bAdd) {
        // The transmit path is off while the start sequence number changes. Nothing between here
        // and the matching call below may return, or transmission would stay off; that is why an
        // unknown TID is only traced.
        KxAsicSetMacTxRx(pAd, KX_MAC_PATH_TX, FALSE);
        if (pInfo->Tid > 7) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: unknown tid(%d) \n", __func__, pInfo->Tid);
        } else {
            WriteStartSeq(pAd, &loc, pInfo->Tid, pInfo->StartSeq);
        }
        KxAsicRegUpdate(pAd, KX_WTBL_CMD_REG, 0xFF, pInfo->Wcid | KX_WTBL_CMD_BA);
        KxAsicSetMacTxRx(pAd, KX_MAC_PATH_TX, TRUE);
        code = KxWtblBaWindowCode(pInfo->WinSize);
    }
    ULONG dw15 = 0;
    // DW15 is shared by the TIDs of the entry, so it is read, changed for one TID and written
    // back. Writing back a failed read would alter the agreements of the others. An add that fails
    // here has already stored its start sequence number.
    if (!KxRegReadHasData(HW_IO_READ32(pAd, dw15Addr, &dw15))) return FALSE;
    const ULONG value = KxWtblBaDw15(dw15, pInfo->Tid, code, pInfo->bAdd);
    HW_IO_WRITE32(pAd, dw15Addr, value);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(): ent->wtbl_addr[1]=0x%x, val=0x%08x\n", __func__, dw15Addr,
             value);
    return TRUE;
}

}  // namespace

BOOLEAN AsicUpdateBASession(PADAPTER pAd, UCHAR Wcid, UCHAR Tid, USHORT StartSeq, UCHAR WinSize, UCHAR bAdd,
                            ULONG Kind) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicUpdateBASession: wcid %u, tid %u, seq %u, win %u, add %u, %u\n",
             Wcid, Tid, StartSeq, WinSize, bAdd, Kind);
    BA_SESSION_INFO info;
    PlatformZeroMemory(&info, sizeof(info));
    info.Wcid = Wcid;
    info.Tid = Tid;
    info.WinSize = WinSize;
    info.bAdd = bAdd;
    info.Kind = Kind;
    info.StartSeq = StartSeq;
    // Only an added recipient agreement needs the peer address, so only this case indexes the MAC
    // table and needs the bound check. Originator requests have their Wcid checked when the entry
    // is located.
    if (Kind == BA_SESSION_RECIPIENT && bAdd) {
        if (Wcid >= MAX_LEN_OF_MAC_TABLE) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): WCID %u has no MAC-table entry\n", __func__, Wcid);
            return FALSE;
        }
        PlatformMoveMemory(info.PeerAddr, pAd->MacTabPool.Entry[Wcid].Addr, MAC_ADDR_LEN);
    }
    return KxAsicUpdateBASession(pAd, &info);
}

BOOLEAN KxAsicUpdateBASession(PADAPTER pAd, const BA_SESSION_INFO* pInfo) {
    if (pInfo->Kind != BA_SESSION_RECIPIENT) return UpdateOriginator(pAd, pInfo);
    if (!pInfo->bAdd) return TRUE;  // the chip keeps nothing of a recipient agreement to remove
    const UCHAR* a = pInfo->PeerAddr;
    // The address is split over both registers, lowest byte first. With address bytes 4-5 of 0x11
    // and 0x22 and TID 5, the second register gets 0x00452211. StartSeq and WinSize play no part
    // for a recipient.
    HW_IO_WRITE32(pAd, KX_BA_RECIPIENT_ADDR_REG, KxGetLe32(a));
    // Every bit of the word is named: address bytes 4-5, the TID, bit 22 set, the rest clear.
    HW_IO_WRITE32(pAd, KX_BA_RECIPIENT_TID_REG, KxGetLe(a + 4, 2) | KxField(pInfo->Tid, 16, 4) | (1u << 22));
    return TRUE;
}

BOOLEAN KxAsicWtblSetTxRates(PADAPTER pAd, UCHAR WlanIdx, ULONG Control, const ULONG* pRates) {
    WTBL_ENTRY_LOC loc;
    if (!KxWtblLocateEntry(pAd, WlanIdx, &loc, __func__)) return FALSE;
    // The rate registers are not per entry, so a command still being applied has to finish before
    // they are overwritten.
    if (!WtblWaitIdle(pAd, KX_WTBL_WAIT_TRIES, KX_WTBL_WAIT_US)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): rates of WCID %u not set, the WTBL stays busy\n", __func__,
                 WlanIdx);
        return FALSE;
    }
    ULONG words[3];
    KxWtblPackTxRates(pRates, words);
    HW_IO_WRITE32(pAd, KX_RATE_CTRL_REG, Control);
    for (ULONG i = 0; i < 3; ++i) HW_IO_WRITE32(pAd, KX_RATE_CODES_REG + 4 * i, words[i]);
    // The command register is written whole: index 3 gives 0x6003. Completion is not awaited, so
    // TRUE means that the command was issued, not that the rates are already in use.
    HW_IO_WRITE32(pAd, KX_WTBL_CMD_REG, WlanIdx | KX_WTBL_CMD_RATE | KX_WTBL_CMD_CLEAR_CNT);
    return TRUE;
}

BOOLEAN Wtbl2TxRateCounterGet(PADAPTER pAd, UCHAR WlanIdx, ULONG W[5]) {
    if (KxWtblEntryCount(pAd) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s():PSE not init yet!\n", __func__);
        return FALSE;
    }
    WTBL_ENTRY_LOC loc;
    if (!KxWtblLocateEntry(pAd, WlanIdx, &loc, __func__)) return FALSE;
    for (ULONG i = 0; i < 5; ++i) {
        W[i] = 0;
        if (!KxRegReadHasData(HW_IO_READ32(pAd, loc.wtbl_addr[1] + 4 * (kCounterWord + i), &W[i]))) {
            // A failed read (0xFFFFFFFF, or nothing while the device is gone) is no count: the caller gets
            // none, and the chip keeps counting.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s(): counters of WCID %u not read\n", __func__, WlanIdx);
            for (ULONG k = 0; k < 5; ++k) W[k] = 0;
            return FALSE;
        }
    }
    // The clear comes after all five reads, so no word is dropped before it is in W. If the table
    // stays busy the clear is skipped, and the counts remain in the chip and appear again in the
    // next read.
    if (WtblWaitIdle(pAd, KX_WTBL_WAIT_TRIES, KX_WTBL_WAIT_US)) {
        HW_IO_WRITE32(pAd, KX_WTBL_CMD_REG, WlanIdx | KX_WTBL_CMD_CLEAR_CNT);
    }
    return TRUE;
}

BOOLEAN KxAsicWtblGetTxCounters(PADAPTER pAd, UCHAR WlanIdx, WTBL_TX_COUNTER* pCounter) {
    // Zeroed first, so the caller finds empty counters on failure. The local words are decoded
    // only after a successful read, as a refusal can leave them unset.
    PlatformZeroMemory(pCounter, sizeof(*pCounter));
    ULONG w[5];
    if (!Wtbl2TxRateCounterGet(pAd, WlanIdx, w)) return FALSE;
    KxWtblDecodeTxCounters(w, pCounter);
    return TRUE;
}

void KxAsicMcsLutUpdateStub(PADAPTER pAd, ULONG A, ULONG B) {
    (void)pAd;
    (void)A;
    (void)B;
}
