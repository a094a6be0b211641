// The WTBL snapshot: the four segments of one entry (or of every entry), traced and optionally copied into
// the 228-byte record of the vendor WTBL query, without the key area (zeros in the record, a mask in the
// trace). Read-only, PASSIVE_LEVEL.
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/platform_memory.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kWtbl1Offset = 4;
constexpr ULONG kWtbl2Offset = 36;
constexpr ULONG kWtbl3Offset = 100;
constexpr ULONG kWtbl4Offset = 164;
constexpr ULONG kWordsPerSegment[KX_WTBL_SEGMENTS] = {5, 16, 16, 8};
constexpr ULONG kRecordOffset[KX_WTBL_SEGMENTS] = {kWtbl1Offset, kWtbl2Offset, kWtbl3Offset, kWtbl4Offset};
constexpr ULONG kKeyAreaSegment = 2;  // WTBL3
constexpr ULONG kKeyWordMask = 0xFFFFFFFF;

void PutWord(PUCHAR p, ULONG v) {
    for (ULONG i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

void DumpEntry(PADAPTER pAd, ULONG index, UCHAR (&record)[KX_WTBL_SNAPSHOT_LEN]) {
    PlatformZeroMemory(record, sizeof(record));
    for (ULONG k = 0; k < KX_WTBL_SEGMENTS; ++k) {
        const ULONG base = index * pAd->WtblEntrySize[k] + pAd->WtblSegBase[k];
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "WTBL Segment %u HW Addr:0x%x\n", static_cast<unsigned>(k + 1),
                 base);
        for (ULONG w = 0; w < kWordsPerSegment[k]; ++w) {
            // The key area (WTBL3) holds the temporal keys and their MIC keys: its words are read like the
            // others (the dump's register traffic is the same) but never kept, so neither the trace nor the
            // record carries them; the trace shows a fixed mask.
            ULONG value = 0;
            HW_IO_READ32(pAd, base + 4 * w, &value);
            if (k == kKeyAreaSegment) {
                value = kKeyWordMask;
            } else {
                PutWord(record + kRecordOffset[k] + 4 * w, value);
            }
            if (k < 2 || (k == 2 && w < 8)) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Group Key Debug: WTBL%uD%u(%u) %x\n",
                         static_cast<unsigned>(k + 1), static_cast<unsigned>(w), static_cast<unsigned>(index), value);
            }
        }
    }
}

}  // namespace

void DumpWTBLInfo(PADAPTER pAd, ULONG WlanIdx, PUCHAR pOutput) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Dump WTBL info of WLAN_IDX:%d\n", static_cast<int>(WlanIdx));
    const ULONG count = KxWtblEntryCount(pAd);
    ULONG first = WlanIdx;
    ULONG last = WlanIdx;
    if (WlanIdx == KX_WCID_ALL && count != 0) {
        first = 0;
        last = count - 1;
    } else if (WlanIdx >= count) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s():Invalid WTBL index(%d)!\n", __func__,
                 static_cast<int>(WlanIdx));
        return;
    }
    UCHAR record[KX_WTBL_SNAPSHOT_LEN];
    for (ULONG i = first; i <= last; ++i) DumpEntry(pAd, i, record);
    if (pOutput != nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "copy whole WTBL\n");
        PlatformMoveMemory(pOutput, record, KX_WTBL_SNAPSHOT_LEN);
    }
    for (ULONG p = 0; p < MAX_NUM_OF_PORTS; ++p) {
        if (pAd->PortList[p] != nullptr) DumpMacTable(pAd->PortList[p]);
    }
}
