// Transmit-rate adaptation: the six rate tables, the per-peer state (RA_INTERNAL in the MAC entry), the two
// views the adaptation core works on, the choice of a peer's table and its first rate (rate_table.cpp), and
// the periodic passes that move along the table from the chip's transmit counters (rate_adapt.cpp).
//
// A table is a 10-byte header (row count, initial row, eight zero bytes) followed by rows of 10 bytes:
// Item, Mode (PHY mode in bits 4-6, short GI bit 1, STBC bit 0), Mcs, TrainUp, TrainDown, DownRow, UpRow3,
// UpRow2, UpRow1, RateMbps. Every row index the code takes from a peer's state is bounded by its table's row
// count before it is used.
#pragma once

#include "driver/linkext/linkext.h"
#include "driver/softap/mac_tab_entry.h"

constexpr ULONG RA_TABLE_HEADER_LEN = 10;
constexpr ULONG RA_TABLE_ROW_LEN = 10;
constexpr UCHAR RA_NO_ROW = 255;  // LastTxRateIdx before any change, and an empty MCS-map slot

// Field offsets of a row.
enum : ULONG {
    RA_ROW_ITEM,
    RA_ROW_MODE,
    RA_ROW_MCS,
    RA_ROW_TRAIN_UP,
    RA_ROW_TRAIN_DOWN,
    RA_ROW_DOWN,
    RA_ROW_UP3,
    RA_ROW_UP2,
    RA_ROW_UP1,
    RA_ROW_MBPS,
};

// RA_INTERNAL::RateChange values.
constexpr UCHAR RA_RATE_KEPT = 0;
constexpr UCHAR RA_RATE_RAISED = 1;
constexpr UCHAR RA_RATE_LOWERED = 2;

// The only rate-adaptation kind this chip uses (the adapter's RaSetup.Value3).
constexpr ULONG RA_KIND_TABLES = 2;

// Number of slots of the MCS-to-row map: MCS 0 to 23, then a second CCK row of 1 and of 2 Mb/s.
constexpr ULONG RA_MCS_MAP_SLOTS = 26;

extern const UCHAR RateSwitchTableAdapt11B[];
extern const UCHAR RateSwitchTableAdapt11BG[];
extern const UCHAR RateSwitchTableAdapt11G[];
extern const UCHAR RateSwitchTableAdapt11N3S[];
// (RateSwitchTableAdapt11N1S and RateSwitchTableAdapt11N2S are declared in linkext.h.)

// The adapter as the rate adaptation sees it, built on the stack for every run.
struct RaAdapterView {
    UCHAR OpMode;  // 0 station, 1 access point
    UCHAR bShortPreamble;
    UCHAR TxStream;  // port 0's transmit and receive chains
    UCHAR RxStream;
    UCHAR Channel;  // above 14: the 5 GHz band
    UCHAR HtBw;     // port 0's configured channel width: 0 20 MHz, 1 40 MHz
    UCHAR RaKind;
    UCHAR bThermalRaReinit;     // restart every peer at its table's initial row
    UCHAR bThermalTxOneStream;  // transmit on one stream only
};

// The transmit counters of a peer since the previous read.
struct RA_TX_COUNTERS {
    ULONG TxTotalCnt;
    USHORT Rate1TxCnt;
    USHORT Rate1FailCnt;
    UCHAR RateTxCnt[4];  // rates 2 to 5
};

// ---- tables and rows (rate_table.cpp) ----
// TRUE for one of the six tables.
BOOLEAN raIsRateTable(const UCHAR* pTable);
// The table's row count and initial row.
UCHAR raTableRowCount(const UCHAR* pTable);
UCHAR raTableInitialRow(const UCHAR* pTable);
// Row Idx of the table; an index outside the table gives its initial row.
const UCHAR* raGetRow(const UCHAR* pTable, UCHAR Idx);
// Brings the state's rows back inside its table: a current row outside it becomes the initial row, a last
// row outside it becomes "none".
void raBoundRowIndexes(RA_INTERNAL* pRa);

// ---- views, selection and the chip's rate table (rate_table.cpp) ----
void raWrapperEntrySet(PADAPTER pAd, const MAC_TAB_ENTRY* pEntry, RA_PEER_VIEW* pView);
PMAC_TAB_ENTRY raFillEntryInfo(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, const RA_PEER_VIEW* pView);
void raFillAdapterInfo(PADAPTER pAd, RaAdapterView* pAdView);
void raSelectTxRateTable(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa,
                         const UCHAR** ppTable, UCHAR* pRowCount, UCHAR* pInitRow);
const UCHAR* raSelectTxRateTableByPhy(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa);
void raInitMcsGroup(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa);
void raApplyCurrentRate(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa);
void raApplyRowToPhy(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa,
                     const UCHAR* pRow);
void KxAsicMcsLutUpdateCore(PADAPTER pAd, const RA_PEER_VIEW* pView, const RaAdapterView* pAdView,
                            const RA_INTERNAL* pRa);
UCHAR raSelectDownRate(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, const RA_INTERNAL* pRa, UCHAR Idx);
void raClearRowStats(RA_INTERNAL* pRa);
UCHAR raGetRowPenalty(const RA_INTERNAL* pRa, UCHAR Idx);
void raSetRowPenalty(RA_INTERNAL* pRa, UCHAR Idx, UCHAR Penalty);
void raDecRowPenalty(RA_INTERNAL* pRa, UCHAR Idx);
void raRestoreLastRate(RA_INTERNAL* pRa);

// ---- the algorithm (rate_adapt.cpp) ----
void raRateSwitchStep(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa);
void raRateSwitchDecide(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa, UCHAR UpRow,
                        UCHAR DownRow, UCHAR TrainUp, UCHAR TrainDown, ULONG TxErrorRatio);
void raQuickRateCheck(PADAPTER pAd, RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa);
UCHAR raSelectUpRate(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, RA_INTERNAL* pRa, UCHAR Idx);
void raBuildMcsRowMap(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, const UCHAR* pTable, UCHAR ShortGiChoice,
                      UCHAR Map[RA_MCS_MAP_SLOTS]);
UCHAR raSelectRateByRssi(const RA_PEER_VIEW* pView, const RaAdapterView* pAdView, const RA_INTERNAL* pRa,
                         const UCHAR Map[RA_MCS_MAP_SLOTS], CHAR Rssi, CHAR RssiOffset);
CHAR raCombineRssi(const RaAdapterView* pAdView, const CHAR Rssi[3]);
BOOLEAN raTxOkCountNotImproved(PADAPTER pAd, const RaAdapterView* pAdView, const RA_INTERNAL* pRa, ULONG Scaled);
// Reads (and so clears) the peer's transmit counters from the chip. FALSE (zeros) when they could not be
// read: the device gone or refusing transfers (radio off); a pass then decides nothing.
BOOLEAN raReadTxCounters(PADAPTER pAd, UCHAR Wcid, RA_TX_COUNTERS* pCnt);
