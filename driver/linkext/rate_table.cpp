// The six rate tables, the views through which the adaptation sees a peer and the adapter, the choice of a
// peer's table, its start (RAInit), and the translation of a table row into the peer's transmit PHY fields
// and the eight rate codes of its chip rate table.
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/frame/port.h"
#include "driver/linkext/rate_adapt.h"
#include "platform/trace/trace.h"

// Rows: Item, Mode, Mcs, TrainUp, TrainDown, DownRow, UpRow3, UpRow2, UpRow1, RateMbps.
const UCHAR RateSwitchTableAdapt11B[] = {
    4, 3,    0, 0,  0,   0, 0, 0, 0, 0,   //
    0, 0x00, 0, 40, 101, 0, 1, 1, 1, 1,   //
    1, 0x00, 1, 40, 50,  0, 2, 2, 2, 2,   //
    2, 0x00, 2, 35, 45,  1, 3, 3, 3, 5,   //
    3, 0x00, 3, 20, 45,  2, 3, 3, 3, 11,  //
};

// Rows 0 to 3 are the CCK rates and rows 4 to 9 continue with OFDM from 12 Mb/s, so a peer that
// knows both walks one ladder. The three up columns are equal in every row: there is a single way
// up. The peer starts at row 9, the fastest.
const UCHAR RateSwitchTableAdapt11BG[] = {
    10, 9,    0, 0,  0,   0, 0, 0, 0, 0,   //
    0,  0x00, 0, 40, 101, 0, 1, 1, 1, 1,   //
    1,  0x00, 1, 40, 50,  0, 2, 2, 2, 2,   //
    2,  0x00, 2, 35, 45,  1, 3, 3, 3, 5,   //
    3,  0x00, 3, 20, 45,  2, 4, 4, 4, 11,  //
    4,  0x10, 2, 20, 35,  3, 5, 5, 5, 12,  //
    5,  0x10, 3, 16, 35,  4, 6, 6, 6, 18,  //
    6,  0x10, 4, 10, 25,  5, 7, 7, 7, 24,  //
    7,  0x10, 5, 16, 25,  6, 8, 8, 8, 36,  //
    8,  0x10, 6, 10, 25,  7, 9, 9, 9, 48,  //
    9,  0x10, 7, 10, 13,  8, 9, 9, 9, 54,  //
};

// OFDM rows only. With no CCK row the table also suits channels above 14, where raSelectDownRate
// refuses CCK rows. The peer starts at row 7, 54 Mb/s.
const UCHAR RateSwitchTableAdapt11G[] = {
    8, 7,    0, 0,  0,   0, 0, 0, 0, 0,   //
    0, 0x10, 0, 20, 101, 0, 1, 1, 1, 6,   //
    1, 0x10, 1, 20, 35,  1, 2, 2, 2, 9,   //
    2, 0x10, 2, 20, 35,  2, 3, 3, 3, 12,  //
    3, 0x10, 3, 16, 35,  3, 4, 4, 4, 18,  //
    4, 0x10, 4, 10, 25,  4, 5, 5, 5, 24,  //
    5, 0x10, 5, 16, 25,  5, 6, 6, 6, 36,  //
    6, 0x10, 6, 10, 25,  6, 7, 7, 7, 48,  //
    7, 0x10, 7, 10, 13,  7, 8, 8, 8, 54,  //
};

// Row numbers do not follow speed here. The legacy rows 9 to 11 lie below row 0: the way down from
// MCS 0 runs 0, 11, 10, 9, and row 11 leads up to row 0 again. Follow the link columns, never
// index plus or minus one. Row 8 is MCS 7 again with short GI, and the start is row 7.
const UCHAR RateSwitchTableAdapt11N1S[] = {
    12, 7,    0, 0,  0,   0,  0,  0,  0,  0,   //
    0,  0x21, 0, 30, 50,  11, 1,  1,  1,  7,   //
    1,  0x21, 1, 20, 50,  0,  2,  2,  2,  13,  //
    2,  0x21, 2, 20, 50,  1,  3,  3,  3,  20,  //
    3,  0x21, 3, 15, 50,  2,  4,  4,  4,  26,  //
    4,  0x21, 4, 15, 30,  3,  5,  5,  5,  39,  //
    5,  0x21, 5, 10, 25,  4,  7,  6,  6,  52,  //
    6,  0x21, 6, 8,  14,  5,  7,  7,  7,  59,  //
    7,  0x21, 7, 8,  14,  6,  8,  8,  8,  65,  //
    8,  0x23, 7, 8,  14,  7,  8,  8,  8,  72,  //
    9,  0x00, 0, 40, 101, 9,  10, 10, 10, 1,   //
    10, 0x00, 1, 40, 50,  9,  11, 11, 11, 2,   //
    11, 0x10, 0, 30, 50,  10, 0,  0,  0,  6,   //
};

// From most one-stream rows the up columns offer different targets: row 4 (MCS 4, 39 Mb/s) leads
// to row 11 (MCS 11) or to row 5 (MCS 5), both 52 Mb/s. Going down, row 8 (MCS 8) falls to row 0
// (MCS 0), which is where two streams end. Rows 17 and 18 are empty and no row links to them;
// removing them would shift rows 19 to 21 and every link that names those.
const UCHAR RateSwitchTableAdapt11N2S[] = {
    22, 15,   0,  0,  0,   0,  0,  0,  0,  0,    //
    0,  0x21, 0,  30, 50,  21, 8,  8,  1,  7,    //
    1,  0x21, 1,  20, 50,  0,  9,  9,  2,  13,   //
    2,  0x21, 2,  20, 50,  1,  9,  9,  3,  20,   //
    3,  0x21, 3,  15, 50,  2,  10, 10, 4,  26,   //
    4,  0x21, 4,  15, 30,  3,  11, 11, 5,  39,   //
    5,  0x21, 5,  10, 25,  4,  12, 12, 6,  52,   //
    6,  0x21, 6,  8,  14,  5,  12, 12, 7,  59,   //
    7,  0x21, 7,  8,  14,  6,  12, 12, 7,  65,   //
    8,  0x20, 8,  30, 50,  0,  9,  9,  2,  13,   //
    9,  0x20, 9,  20, 50,  8,  10, 10, 4,  26,   //
    10, 0x20, 10, 20, 40,  9,  11, 11, 5,  39,   //
    11, 0x20, 11, 15, 30,  10, 12, 12, 6,  52,   //
    12, 0x20, 12, 15, 30,  11, 13, 13, 12, 78,   //
    13, 0x20, 13, 8,  20,  12, 14, 14, 13, 104,  //
    14, 0x20, 14, 8,  18,  13, 15, 15, 14, 117,  //
    15, 0x20, 15, 8,  25,  14, 16, 16, 15, 130,  //
    16, 0x22, 15, 8,  25,  15, 16, 16, 16, 144,  //
    17, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    18, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    19, 0x00, 0,  40, 101, 19, 19, 19, 20, 1,    //
    20, 0x00, 1,  40, 50,  19, 20, 20, 21, 2,    //
    21, 0x10, 0,  30, 50,  20, 8,  8,  0,  6,    //
};

// The only table with an MCS 32 row. Row 32 sits between row 0 and the CCK rows, so the way down
// from MCS 0 runs 0, 32, 31, 30, and raSelectDownRate passes over row 32 when the link is not 40
// MHz wide. Rows 25 to 29 are empty and no row links to them.
const UCHAR RateSwitchTableAdapt11N3S[] = {
    33, 23,   0,  0,  0,   0,  0,  0,  0,  0,    //
    0,  0x21, 0,  30, 50,  32, 1,  8,  1,  7,    //
    1,  0x21, 1,  20, 50,  0,  16, 9,  2,  13,   //
    2,  0x21, 2,  20, 50,  1,  17, 9,  3,  20,   //
    3,  0x21, 3,  15, 50,  2,  17, 10, 4,  26,   //
    4,  0x21, 4,  15, 30,  3,  18, 11, 5,  39,   //
    5,  0x21, 5,  10, 25,  4,  18, 12, 6,  52,   //
    6,  0x21, 6,  8,  14,  5,  19, 12, 7,  59,   //
    7,  0x21, 7,  8,  14,  6,  19, 12, 7,  65,   //
    8,  0x20, 8,  30, 50,  0,  16, 9,  2,  13,   //
    9,  0x20, 9,  20, 50,  8,  17, 10, 4,  26,   //
    10, 0x20, 10, 20, 40,  9,  18, 11, 5,  39,   //
    11, 0x20, 11, 15, 30,  10, 18, 12, 6,  52,   //
    12, 0x20, 12, 15, 30,  11, 20, 13, 12, 78,   //
    13, 0x20, 13, 8,  20,  12, 20, 14, 13, 104,  //
    14, 0x20, 14, 8,  18,  13, 21, 15, 14, 117,  //
    15, 0x20, 15, 8,  14,  14, 21, 15, 15, 130,  //
    16, 0x20, 16, 30, 50,  8,  17, 9,  3,  20,   //
    17, 0x20, 17, 20, 50,  16, 18, 11, 5,  39,   //
    18, 0x20, 18, 20, 40,  17, 19, 12, 7,  59,   //
    19, 0x20, 19, 15, 30,  18, 20, 13, 19, 78,   //
    20, 0x20, 20, 15, 30,  19, 21, 15, 20, 117,  //
    21, 0x20, 21, 8,  20,  20, 22, 21, 21, 156,  //
    22, 0x20, 22, 8,  20,  21, 23, 22, 22, 176,  //
    23, 0x20, 23, 6,  18,  22, 24, 23, 23, 195,  //
    24, 0x22, 23, 6,  14,  23, 24, 24, 24, 217,  //
    25, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    26, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    27, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    28, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    29, 0x00, 0,  0,  0,   0,  0,  0,  0,  0,    //
    30, 0x00, 0,  40, 101, 30, 30, 30, 31, 1,    //
    31, 0x00, 1,  40, 50,  30, 31, 31, 32, 2,    //
    32, 0x21, 32, 30, 50,  31, 0,  8,  0,  7,    //
};

// The sizes are checked against literal row counts, not against the count in each header's first
// byte, which is what raTableRowCount returns. Adding or removing a row means changing both, or
// the bounds checks will use a wrong limit.
static_assert(sizeof(RateSwitchTableAdapt11B) == RA_TABLE_HEADER_LEN + 4 * RA_TABLE_ROW_LEN, "11B rows");
static_assert(sizeof(RateSwitchTableAdapt11BG) == RA_TABLE_HEADER_LEN + 10 * RA_TABLE_ROW_LEN, "11BG rows");
static_assert(sizeof(RateSwitchTableAdapt11G) == RA_TABLE_HEADER_LEN + 8 * RA_TABLE_ROW_LEN, "11G rows");
static_assert(sizeof(RateSwitchTableAdapt11N1S) == RA_TABLE_HEADER_LEN + 12 * RA_TABLE_ROW_LEN, "1S rows");
static_assert(sizeof(RateSwitchTableAdapt11N2S) == RA_TABLE_HEADER_LEN + 22 * RA_TABLE_ROW_LEN, "2S rows");
static_assert(sizeof(RateSwitchTableAdapt11N3S) == RA_TABLE_HEADER_LEN + 33 * RA_TABLE_ROW_LEN, "3S rows");
// 33 is the row count of the longest table. The same limit bounds the walks down a table, so it
// has to cover the longest chain as well.
static_assert(33 <= RA_MAX_TABLE_ROWS, "a penalty for every row");

namespace {

constexpr ULONG kShortPreambleInUse = 0x10;  // the adapter's OpStatusFlags bit
constexpr ULONG kLdpcBitGen1 = 13;           // LDPC in the first-generation PHY_CFG layout
// MCS 32 exists only at 40 MHz, which is why its uses are paired with a width test.
constexpr UCHAR kMcs32 = 32;
constexpr UCHAR kRowShortGi = 0x02;
constexpr UCHAR kRowStbc = 0x01;

// Rate-control word of the chip's rate table.
constexpr ULONG kCtrlBwShiftA = 14;
// The same width code goes into two fields of the word, at kCtrlBwShiftA and here; the two have to
// agree.
constexpr ULONG kCtrlBwShiftB = 9;
// Set in every word, whatever the rate.
constexpr ULONG kCtrlFixedBits = (1u << 11) | (1u << 12) | (1u << 13);
// Short GI is stated once in the control word and not in the rate codes, so it holds for all eight
// rates of the peer.
constexpr ULONG kCtrlShortGiBits = 0xFu << 16;
// Left out while the thermal state limits transmission to one stream.
constexpr ULONG kCtrlTwoStreamBit = 1u << 5;

// The current rate followed by seven fallback rates.
constexpr ULONG kRateCodes = 8;

// For example 0x21 gives 2 (HT mixed) and 0x10 gives 1 (OFDM); the STBC and short GI bits are
// shifted out.
UCHAR RowMode(const UCHAR* pRow) { return static_cast<UCHAR>((pRow[RA_ROW_MODE] >> 4) & 0x7); }

// For chip generation 2 the LDPC bit is not looked up at this position and reads as 0. WriteLdpc
// makes the same exception, so copying a PHY word into the view and back leaves that bit untouched
// there.
ULONG ReadLdpc(const ADAPTER* pAd, const ULONG* pWord) {
    if (pAd->chipCap.ChipGeneration == 2) return 0;
    return (*pWord >> kLdpcBitGen1) & 1u;
}

// Does nothing for generation 2: writing would overwrite whatever that layout keeps at this bit.
void WriteLdpc(const ADAPTER* pAd, ULONG* pWord, ULONG value) {
    if (pAd->chipCap.ChipGeneration == 2) return;
    *pWord = (*pWord & ~(1u << kLdpcBitGen1)) | ((value & 1u) << kLdpcBitGen1);
}

// The result may be null, so callers test it before reading the port's configuration.
PPORT Port0(PADAPTER pAd) { return pAd->PortList[0]; }

// The chip rate code of a mode and MCS, cut to the 12 bits the rate table holds.
ULONG RateCode(UCHAR Mode, UCHAR Mcs, UCHAR NssStbc, UCHAR Stbc, UCHAR LongPreamble) {
    // NssStbc affects only the stream count, while Stbc goes into the code itself. They are
    // separate so that a caller can clear STBC in the code, as is done for MCS 32, without
    // changing the value used for counting streams.
    const UCHAR nss = GetNssFromMcs(Mode, Mcs, NssStbc);
    const USHORT code = tx_rate_to_tmi_rate(Mode, Mcs, nss, Stbc, LongPreamble);
    return code & 0x0FFFu;
}

}  // namespace

// Compares addresses, not contents: null, or a copy of a table, is refused. RAInit relies on this
// to catch a selection that gave no table.
BOOLEAN raIsRateTable(const UCHAR* pTable) {
    return pTable == RateSwitchTableAdapt11B || pTable == RateSwitchTableAdapt11BG ||
           pTable == RateSwitchTableAdapt11G || pTable == RateSwitchTableAdapt11N1S ||
           pTable == RateSwitchTableAdapt11N2S || pTable == RateSwitchTableAdapt11N3S;
}

UCHAR raTableRowCount(const UCHAR* pTable) { return pTable[0]; }

UCHAR raTableInitialRow(const UCHAR* pTable) { return pTable[1]; }

// Row 2, for instance, starts at byte 10 + 2 * 10 = 30. The fallback needs the header's initial
// row to lie inside the table, which holds for all six. The table pointer itself is not tested.
const UCHAR* raGetRow(const UCHAR* pTable, UCHAR Idx) {
    if (Idx >= raTableRowCount(pTable)) Idx = raTableInitialRow(pTable);
    return pTable + RA_TABLE_HEADER_LEN + static_cast<ULONG>(Idx) * RA_TABLE_ROW_LEN;
}

// Needed when the stored indexes may belong to a longer table. A current row 20 held against the
// 12-row one-stream table becomes row 7, and a last row 20 becomes RA_NO_ROW, after which
// raRestoreLastRate leaves the current row alone. Without a table there is nothing to measure
// against and the state stays as it is.
void raBoundRowIndexes(RA_INTERNAL* pRa) {
    if (pRa->pucTable == nullptr) return;
    const UCHAR rows = raTableRowCount(pRa->pucTable);
    if (pRa->CurTxRateIdx >= rows) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_LINK, "%s: row %d outside a table of %d rows\n", __func__,
                 pRa->CurTxRateIdx, rows);
        pRa->CurTxRateIdx = raTableInitialRow(pRa->pucTable);
    }
    if (pRa->LastTxRateIdx != RA_NO_ROW && pRa->LastTxRateIdx >= rows) pRa->LastTxRateIdx = RA_NO_ROW;
}

// Unpacks the peer's two PHY words, the maximum and the current one, into single bytes so that the
// rest of the adaptation never deals with the chip-specific bit layout. Changes made to the view
// reach the entry only through raFillEntryInfo.
void raWrapperEntrySet(PADAPTER pAd, const MAC_TAB_ENTRY* pEntry, RA_PEER_VIEW* pView) {
    PPORT pPort0 = Port0(pAd);
    pView->Wcid = pEntry->wcid;
    pView->bAutoTxRateSwitch = (pPort0 != nullptr && pPort0->CommonCfg.bAutoTxRateSwitch) ? 1 : 0;
    const UCHAR* mcs = &pEntry->HtCapability[3];  // the supported MCS set follows the capability info and A-MPDU
    pView->McsSet0 = mcs[0];
    pView->McsSet1 = mcs[1];
    pView->McsSet2 = mcs[2];
    pView->bMcs32 = mcs[4] & 1u;
    // Masked to the two legacy classes because the table choice compares the result for equality
    // with SUPPORT_CCK_MODE; any other bit left in would make that test fail.
    pView->RateClasses = static_cast<UCHAR>((pEntry->RateClasses | pEntry->SupportRateTable.SupportRateMode) &
                                            (SUPPORT_CCK_MODE | SUPPORT_OFDM_MODE));
    for (ULONG i = 0; i < 3; ++i) pView->AvgRssi[i] = pEntry->RssiSample[3 + i];
    pView->ClientStatusFlags = pEntry->ClientStatusFlags;
    const ULONG* pMax = &pEntry->MaxPhyCfg;
    pView->MaxMode = static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, pMax));
    pView->MaxITxBf = static_cast<UCHAR>(READ_PHY_CFG_ITX_BF_PACKET(pAd, pMax));
    pView->MaxETxBf = static_cast<UCHAR>(READ_PHY_CFG_ETX_BF_PACKET(pAd, pMax));
    pView->MaxStbc = static_cast<UCHAR>(READ_PHY_CFG_STBC(pAd, pMax));
    pView->MaxShortGi = static_cast<UCHAR>(READ_PHY_CFG_SHORT_GI(pAd, pMax));
    pView->MaxBw = static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, pMax));
    pView->MaxLdpc = static_cast<UCHAR>(ReadLdpc(pAd, pMax));
    pView->MaxMcs = static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, pMax));
    const ULONG* pTx = &pEntry->TxPhyCfg;
    pView->TxMode = static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, pTx));
    pView->TxITxBf = static_cast<UCHAR>(READ_PHY_CFG_ITX_BF_PACKET(pAd, pTx));
    pView->TxETxBf = static_cast<UCHAR>(READ_PHY_CFG_ETX_BF_PACKET(pAd, pTx));
    pView->TxStbc = static_cast<UCHAR>(READ_PHY_CFG_STBC(pAd, pTx));
    pView->TxShortGi = static_cast<UCHAR>(READ_PHY_CFG_SHORT_GI(pAd, pTx));
    pView->TxBw = static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, pTx));
    pView->TxLdpc = static_cast<UCHAR>(ReadLdpc(pAd, pTx));
    pView->TxMcs = static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, pTx));
}

// The counterpart of raWrapperEntrySet, but only for the two PHY words; the MCS set, RSSI and rate
// classes in the view are inputs and are not written back. A field added to one function has to be
// added to the other.
PMAC_TAB_ENTRY raFillEntryInfo(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const RA_PEER_VIEW* pView) {
    ULONG* pMax = &pEntry->MaxPhyCfg;
    WRITE_PHY_CFG_MODE(pAd, pMax, pView->MaxMode);
    WRITE_PHY_CFG_ITX_BF_PACKET(pAd, pMax, pView->MaxITxBf);
    WRITE_PHY_CFG_ETX_BF_PACKET(pAd, pMax, pView->MaxETxBf);
    WRITE_PHY_CFG_STBC(pAd, pMax, pView->MaxStbc);
    WRITE_PHY_CFG_SHORT_GI(pAd, pMax, pView->MaxShortGi);
    WRITE_PHY_CFG_BW(pAd, pMax, pView->MaxBw);
    WriteLdpc(pAd, pMax, pView->MaxLdpc);
    WRITE_PHY_CFG_MCS(pAd, pMax, pView->MaxMcs);
    ULONG* pTx = &pEntry->TxPhyCfg;
    WRITE_PHY_CFG_MODE(pAd, pTx, pView->TxMode);
    WRITE_PHY_CFG_ITX_BF_PACKET(pAd, pTx, pView->TxITxBf);
    WRITE_PHY_CFG_ETX_BF_PACKET(pAd, pTx, pView->TxETxBf);
    WRITE_PHY_CFG_STBC(pAd, pTx, pView->TxStbc);
    WRITE_PHY_CFG_SHORT_GI(pAd, pTx, pView->TxShortGi);
    WRITE_PHY_CFG_BW(pAd, pTx, pView->TxBw);
    WriteLdpc(pAd, pTx, pView->TxLdpc);
    WRITE_PHY_CFG_MCS(pAd, pTx, pView->TxMcs);
    return pEntry;
}

// Without port 0 the stream counts and the width are not written, so the caller must zero the view
// first, as RAInit does.
void raFillAdapterInfo(PADAPTER pAd, RaAdapterView* pAdView) {
    PPORT pPort0 = Port0(pAd);
    pAdView->OpMode = static_cast<UCHAR>(pAd->OpMode);
    pAdView->bShortPreamble = (pAd->OpStatusFlags & kShortPreambleInUse) != 0 ? 1 : 0;
    if (pPort0 != nullptr) {
        pAdView->TxStream = pPort0->CommonCfg.TxStream;
        pAdView->RxStream = pPort0->CommonCfg.RxStream;
        pAdView->HtBw = pPort0->CommonCfg.DesiredHtPhy.HtChannelWidth;
    }
    pAdView->Channel = pAd->HwCfg.LatchRfRegs.Channel;
    // A latched channel of 0 means none is known there, and port 0's channel stands in. The value
    // decides whether CCK rows may be used.
    if (pAdView->Channel == 0 && pPort0 != nullptr) pAdView->Channel = pPort0->Channel;
    pAdView->RaKind = static_cast<UCHAR>(pAd->RaSetup.Value3);
    pAdView->bThermalRaReinit = pAd->bThermalChanged;
    pAdView->bThermalTxOneStream = pAd->bThermalHigh;
}

// The tests run from the most specific to the defaults, and their order matters. A peer counts as
// one- or two-stream when any bit of the matching MCS byte is set. An OFDM peer with MCS bytes FF,
// FF, 00 and two transmit streams gets the two-stream table; with one transmit stream it gets the
// one-stream table.
const UCHAR* raSelectTxRateTableByPhy(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa) {
    (void)pRa;
    const bool s0 = pView->McsSet0 != 0;
    const bool s1 = pView->McsSet1 != 0;
    const bool s2 = pView->McsSet2 != 0;
    const UCHAR t = pAdView->TxStream;
    const bool ofdm = (pView->RateClasses & SUPPORT_OFDM_MODE) != 0;
    const bool oneStream = pAdView->bThermalTxOneStream != 0;
    if (ofdm && s0 && (!s1 || t == 1)) return RateSwitchTableAdapt11N1S;
    // The thermal limit is tested here so that a two-stream peer falls through to the next line,
    // which gives it the one-stream table for as long as the limit holds.
    if (ofdm && s0 && s1 && !oneStream && ((t == 3 && !s2) || t == 2)) return RateSwitchTableAdapt11N2S;
    if (s0 && (!s1 || t == 1 || oneStream)) return RateSwitchTableAdapt11N1S;
    if (s0 && s1 && t == 2) return RateSwitchTableAdapt11N2S;
    if (pView->RateClasses == SUPPORT_CCK_MODE) return RateSwitchTableAdapt11B;
    if ((pView->RateClasses & (SUPPORT_CCK_MODE | SUPPORT_OFDM_MODE)) == (SUPPORT_CCK_MODE | SUPPORT_OFDM_MODE) &&
        !s0 && !s1)
        return RateSwitchTableAdapt11BG;
    if (ofdm && !s0 && !s1) return RateSwitchTableAdapt11G;
    // An access point falls back by band: channel 36 gets the table without CCK rows, channel 6
    // the one that has them.
    if (pAdView->OpMode == OPMODE_AP) return pAdView->Channel > 14 ? RateSwitchTableAdapt11G : RateSwitchTableAdapt11BG;
    if (pAdView->OpMode == OPMODE_STA) {
        if (!s0 && !s1) return RateSwitchTableAdapt11B;
        const UCHAR* pTable = RateSwitchTableAdapt11N2S;
        if (t == 1) {
            pTable = RateSwitchTableAdapt11N1S;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DRS: unkown mode,default use 11N 1S AP\n");
        } else if (t == 2) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DRS: unkown mode,default use 11N 2S AP\n");
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_LINK, "DRS: unkown mode\n");
        return pTable;
    }
    return nullptr;
}

// When no table is found only *ppTable is written, as null; the row count and initial row keep the
// caller's values, so they must be initialised beforehand.
void raSelectTxRateTable(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa,
                         const UCHAR** ppTable, UCHAR* pRowCount, UCHAR* pInitRow) {
    const UCHAR* pTable = nullptr;
    if (pAdView->RaKind == RA_KIND_TABLES) pTable = raSelectTxRateTableByPhy(pView, pAdView, pRa);
    *ppTable = pTable;
    if (pTable != nullptr) {
        *pRowCount = raTableRowCount(pTable);
        *pInitRow = raTableInitialRow(pTable);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s:TX rate table is Null!\n", __func__);
    }
}

// Stricter than the table choice, which accepts any nonzero MCS byte: here MCS 0 to 15 must all be
// supported. A peer with MCS bytes FF, 7F and two transmit streams can have the two-stream table
// and still get group 1.
void raInitMcsGroup(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa) {
    const UCHAR t = pAdView->TxStream;
    const bool twoStreams =
        pView->McsSet0 == 0xFF && pView->McsSet1 == 0xFF && t >= 2 && (t == 2 || pView->McsSet2 == 0);
    pRa->mcsGroup = (twoStreams && pAdView->bThermalTxOneStream == 0) ? 2 : 1;
}

// Follows the down links until it meets a row usable on this link: CCK needs a channel up to 14,
// MCS 32 needs 40 MHz on both sides. Getting Idx back means there is nothing lower, and callers
// use that as the end mark. In the two-stream table on channel 36, row 0 gives 21 (OFDM), but row
// 21 gives 21, since rows 20 and 19 are both CCK.
UCHAR raSelectDownRate(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, const RA_INTERNAL* pRa, UCHAR Idx) {
    const UCHAR* pTable = pRa->pucTable;
    if (pTable == nullptr) return Idx;
    if (Idx >= raTableRowCount(pTable)) Idx = raTableInitialRow(pTable);
    UCHAR c = raGetRow(pTable, Idx)[RA_ROW_DOWN];
    // A chain never has more steps than the table has rows; the bound only guards against a loop.
    for (ULONG step = 0; step < RA_MAX_TABLE_ROWS; ++step) {
        if (c >= raTableRowCount(pTable)) return Idx;
        const UCHAR* pRow = raGetRow(pTable, c);
        bool taken;
        if (RowMode(pRow) != MODE_CCK) {
            taken = pRow[RA_ROW_MCS] != kMcs32 || (pView->MaxBw == BW_40 && pAdView->HtBw == BW_40);
        } else {
            taken = pAdView->Channel <= 14;
        }
        if (taken) return c;
        // A row that links to itself is the bottom of the table. If even that one is unusable, the
        // peer stays where it was.
        if (pRow[RA_ROW_DOWN] == c) return Idx;
        c = pRow[RA_ROW_DOWN];
    }
    return Idx;
}

// Builds the control word and eight rate codes and writes them for the peer. The view's Tx fields
// give the first code, CurTxRateIdx the starting point of the fallback rates, so both must
// describe the same row before the call.
void KxAsicMcsLutUpdateCore(PADAPTER pAd, const RA_PEER_VIEW* pView, const RaAdapterView* pAdView,
                            const RA_INTERNAL* pRa) {
    const ULONG w = pView->TxBw == 1 ? 1u : (pView->TxBw == 2 ? 2u : 0u);
    // At 40 MHz with short GI and no thermal limit the word becomes 0x4200 | 0x3800 | 0xF0000 |
    // 0x20 = 0xF7A20.
    ULONG ctrl = (w << kCtrlBwShiftA) | (w << kCtrlBwShiftB) | kCtrlFixedBits;
    if (pView->TxShortGi) ctrl |= kCtrlShortGiBits;
    if (pAdView->bThermalTxOneStream == 0) ctrl |= kCtrlTwoStreamBit;
    const UCHAR longPreamble = pAdView->bShortPreamble == 1 ? 0 : 1;
    const UCHAR s = pAdView->bThermalTxOneStream ? 0 : pView->TxStbc;
    // MCS 32 is sent without STBC, even if the view still has it set; raApplyCurrentRate clears
    // the view's flag only after this has run.
    const UCHAR codeStbc = pView->TxMcs == kMcs32 ? 0 : s;

    ULONG codes[kRateCodes];
    codes[0] = RateCode(pView->TxMode, pView->TxMcs, s, codeStbc, longPreamble);
    const UCHAR* pTable = pRa->pucTable;
    if (pView->bAutoTxRateSwitch == 1 && pTable != nullptr) {
        UCHAR prev = pRa->CurTxRateIdx;
        UCHAR next = prev;
        bool done = false;
        // Each further code is one usable row lower than the one before. From row 3 of the 11B
        // table the codes are 11, 5.5, 2 and 1 Mb/s, then 1 Mb/s for the rest.
        for (ULONG k = 2; k <= kRateCodes; ++k) {
            if (!done) {
                // The last code goes straight to the lowest reachable row, so the final attempt is
                // as robust as the table allows. From row 15 of the two-stream table on channel 6,
                // codes 2 to 7 take rows 14 to 9, and the last one runs on through 8, 0, 21 and 20
                // to row 19, 1 Mb/s.
                if (k == kRateCodes) {
                    for (ULONG step = 0; step < RA_MAX_TABLE_ROWS; ++step) {
                        prev = next;
                        next = raSelectDownRate(pView, pAdView, pRa, prev);
                        if (prev == next) break;
                    }
                } else {
                    next = raSelectDownRate(pView, pAdView, pRa, prev);
                }
            }
            // Short GI applies to all eight codes, so a lower row with the same MCS would only
            // repeat the current rate. From row 16 of the two-stream table (MCS 15, short GI), row
            // 15 is also MCS 15 and is skipped for row 14.
            if (pView->TxShortGi && raGetRow(pTable, next)[RA_ROW_MCS] == pView->TxMcs) {
                prev = next;
                next = raSelectDownRate(pView, pAdView, pRa, prev);
            }
            const UCHAR* pRow = raGetRow(pTable, next);
            codes[k - 1] = RateCode(RowMode(pRow), pRow[RA_ROW_MCS], pView->TxStbc, codeStbc, longPreamble);
            // No step was possible, so the bottom is reached and the remaining codes repeat this
            // row.
            if (prev == next)
                done = true;
            else
                prev = next;
        }
    } else {
        // With a fixed rate, or before a table is chosen, there is no ladder to descend and every
        // attempt uses the same rate.
        for (ULONG k = 1; k < kRateCodes; ++k) codes[k] = codes[0];
    }
    KxAsicMcsLutUpdateStub(pAd, pView->Wcid, pView->TxLdpc);
    KxAsicWtblSetTxRates(pAd, pView->Wcid, ctrl, codes);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "%s():WCID=%d\n", __func__, pView->Wcid);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_LINK, "\tCurTxRateIdx=%d, Mode/BW/MCS/STBC/SGI=%d/%d/%d/%d/%d\n",
             pRa->CurTxRateIdx, pView->TxMode, pView->TxBw, pView->TxMcs, pView->TxStbc, pView->TxShortGi);
}

// A row only proposes STBC and short GI; the peer's maximum has to allow them. Row byte 0x22 means
// HT mixed with short GI and no STBC. Only the view and the chip are changed here; the caller
// still has to copy the view into the entry.
void raApplyRowToPhy(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa,
                     const UCHAR* pRow) {
    const UCHAR m = RowMode(pRow);
    if (m == MODE_HTMIX || m == MODE_HTGREENFIELD) {
        pView->TxStbc = ((pRow[RA_ROW_MODE] & kRowStbc) != 0 && pView->MaxStbc != 0) ? 1 : 0;
        pView->TxShortGi = ((pRow[RA_ROW_MODE] & kRowShortGi) != 0 && pView->MaxShortGi != 0) ? 1 : 0;
    } else {
        pView->TxStbc = 0;
    }
    if (pRow[RA_ROW_MCS] <= kMcs32) pView->TxMcs = pRow[RA_ROW_MCS];
    pView->TxMode = m;
    pView->TxBw = (pView->MaxBw != 0 && pAdView->HtBw != 0) ? BW_40 : BW_20;
    // Short GI is a separate capability for each width, so this can only be decided once TxBw is
    // set.
    if ((pView->TxBw == BW_20 && (pView->ClientStatusFlags & fCLIENT_STATUS_SGI20_CAPABLE) == 0) ||
        (pView->TxBw == BW_40 && (pView->ClientStatusFlags & fCLIENT_STATUS_SGI40_CAPABLE) == 0))
        pView->TxShortGi = 0;
    // A row with MCS 32 on a 20 MHz link is sent as MCS 0. This has to come before the chip update
    // below, which takes the MCS from the view.
    if (pView->TxMcs == kMcs32 && pView->TxBw != BW_40 && pView->TxBw != BW_80) pView->TxMcs = 0;
    KxAsicMcsLutUpdateCore(pAd, pView, pAdView, pRa);
}

void raApplyCurrentRate(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa) {
    if (pView == nullptr || pRa->pucTable == nullptr) return;
    raApplyRowToPhy(pAd, pView, pAdView, pRa, raGetRow(pRa->pucTable, pRa->CurTxRateIdx));
    // Brings the view in line with the code already written to the chip, which had no STBC for MCS
    // 32, so that the entry later receives the same value.
    if (pView->TxMcs == kMcs32) pView->TxStbc = 0;
}

void raClearRowStats(RA_INTERNAL* pRa) { PlatformZeroMemory(pRa->RowPenalty, sizeof(pRa->RowPenalty)); }

UCHAR raGetRowPenalty(const RA_INTERNAL* pRa, UCHAR Idx) { return Idx < RA_MAX_TABLE_ROWS ? pRa->RowPenalty[Idx] : 0; }

// An index past the penalty array, RA_NO_ROW included, is ignored here and reads as penalty 0 in
// raGetRowPenalty.
void raSetRowPenalty(RA_INTERNAL* pRa, UCHAR Idx, UCHAR Penalty) {
    if (Idx < RA_MAX_TABLE_ROWS) pRa->RowPenalty[Idx] = Penalty;
}

// Stops at 0; the unsigned byte would otherwise wrap to 255 and turn no penalty into the largest.
void raDecRowPenalty(RA_INTERNAL* pRa, UCHAR Idx) {
    if (Idx < RA_MAX_TABLE_ROWS && pRa->RowPenalty[Idx] > 0) pRa->RowPenalty[Idx]--;
}

// Changes only the index. The chip and the view keep the old rate until the caller applies the
// row, for example with raApplyCurrentRate.
void raRestoreLastRate(RA_INTERNAL* pRa) {
    // Before any change there is no earlier row to go back to.
    if (pRa->LastTxRateIdx != RA_NO_ROW) pRa->CurTxRateIdx = pRa->LastTxRateIdx;
}

// Starts a peer from scratch: all earlier adaptation state is lost. The entry's capabilities, RSSI
// and PHY words must already be filled in, because the view is taken from them once, before the
// table is chosen.
void RAInit(PADAPTER pAd, PMAC_TAB_ENTRY pEntry) {
    if (pAd == nullptr || pEntry == nullptr) return;
    RA_PEER_VIEW* pView = &pEntry->RaPeerView;
    RA_INTERNAL* pRa = &pEntry->RaInternal;
    RaAdapterView adView;
    PlatformZeroMemory(pView, sizeof(*pView));
    PlatformZeroMemory(pRa, sizeof(*pRa));
    PlatformZeroMemory(&adView, sizeof(adView));
    raWrapperEntrySet(pAd, pEntry, pView);
    raFillAdapterInfo(pAd, &adView);

    raInitMcsGroup(pView, &adView, pRa);
    // Must follow the clearing above, since 0 is a valid row and would look like an earlier rate
    // to return to.
    pRa->LastTxRateIdx = RA_NO_ROW;
    pRa->LowTrafficCount = 0;
    pRa->bRssiRateSet = 0;
    pRa->RateChange = RA_RATE_KEPT;
    pRa->CurTxRateIdx = 0;
    raClearRowStats(pRa);

    if (pView->bAutoTxRateSwitch == 1) {
        UCHAR rows = 0;
        raSelectTxRateTable(pView, &adView, pRa, &pRa->pucTable, &rows, &pRa->CurTxRateIdx);
        // If nothing was selected, CurTxRateIdx is still 0, so the peer begins at the lowest row
        // of the 11B table, 1 Mb/s, and not at that table's initial row 3.
        if (!raIsRateTable(pRa->pucTable)) {
            pRa->pucTable = RateSwitchTableAdapt11B;
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_LINK, "%s: Select wrong TX rate table!\n", "RAInit");
        }
        raBoundRowIndexes(pRa);
        raApplyCurrentRate(pAd, pView, &adView, pRa);
    } else {
        // pucTable is null on this path, so the rate already in the entry's TxPhyCfg fills all
        // eight codes.
        KxAsicMcsLutUpdateCore(pAd, pView, &adView, pRa);
    }
    // Has to come last: until now the chosen mode, MCS, width and guard interval exist only in the
    // view and the chip, not in the entry's PHY words.
    raFillEntryInfo(pAd, pEntry, pView);
}
