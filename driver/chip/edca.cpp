// EDCA and WMM parameters (see edca.h).
#include "driver/chip/edca.h"

#include "driver/byte_order.h"
#include "driver/chip/fw_cmd.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Turns EDCA settings into firmware records and keeps the port's WMM state in step with them.
// AsicSetEdcaParm updates the port and peer flags and the port's copy, then has KxAsicSetEdcaParm
// build the full record; AsicSetTxOP goes through KxAsicSetWmmParam, which builds a record of one
// entry. Both builders start from a zeroed record on the stack and end in KxCmdEdcaParameterSet,
// which takes the length to send from byte 0.
constexpr UCHAR kValidAifsn = 0x1;
constexpr UCHAR kValidCwMin = 0x2;
constexpr UCHAR kValidCwMax = 0x4;
constexpr UCHAR kValidTxop = 0x8;
constexpr ULONG kClientWmm = 0x1;  // ClientStatusFlags bit: the peer uses WMM
// The entry of the caller's set that queue q takes (and the record entry it sits in).
constexpr UCHAR kEntryOfQueue[FW_EDCA_MAX_ENTRIES] = {1, 0, 2, 3};

// 2^exponent - 1; an exponent too large for the field gives the field's largest value (a peer's element
// can carry any 4-bit exponent).
ULONG CwFromExponent(UCHAR Exponent, ULONG FieldBits) {
    // The cap also keeps the shift below the width of the type. With an 8-bit field, exponent 4
    // gives 15 and exponent 10 gives 255; with a 16-bit field, exponent 10 gives 1023.
    return (1u << (Exponent < FieldBits ? Exponent : FieldBits)) - 1;
}

// Entries follow the 4 leading bytes: entry 1 starts at byte 12, and entry 3 fills bytes 28 to 35,
// the end of the record.
UCHAR* Entry(FW_EDCA_RECORD* pRecord, ULONG Index) { return &pRecord->Bytes[4 + 8 * Index]; }

}  // namespace

void AsicSetEdcaParm(PADAPTER pAd, PPORT pPort, const EDCA_PARM* pEdca, BOOLEAN bWmm) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (pEdca != nullptr && pEdca->bValid) {
        if (bWmm) pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        if (pAd->OpMode == OPMODE_STA && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON)) {
            PMAC_TAB_ENTRY pEntry = MacTabFindEntryByRole(pPort, 1);
            if (pEntry == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(), l:%d, [ERROR] pEntry is null pointer \n", __func__,
                         __LINE__);
                return;
            }
            pEntry->ClientStatusFlags |= kClientWmm;
        }
        pPort->EdcaParm = *pEdca;
    } else {
        // Reached for a null set as well as for one not marked valid. The pool belongs to the
        // whole adapter, so only entries tied to this port lose the WMM bit.
        pPort->OpStatusFlags &= ~fOP_STATUS_WMM_INUSED;
        for (MAC_TAB_ENTRY& e : pAd->MacTabPool.Entry) {
            if (e.pPort == pPort) e.ClientStatusFlags &= ~kClientWmm;
        }
        PlatformZeroMemory(&pPort->EdcaParm, sizeof(pPort->EdcaParm));
    }
    KxAsicSetEdcaParm(pAd, pEdca);
}

void KxAsicSetEdcaParm(PADAPTER pAd, const EDCA_PARM* pEdca) {
    FW_EDCA_RECORD record;
    PlatformZeroMemory(&record, sizeof(record));
    if (pEdca != nullptr && pEdca->bValid) {
        record.Bytes[0] = FW_EDCA_MAX_ENTRIES;
        for (UCHAR q = 0; q < FW_EDCA_MAX_ENTRIES; ++q) {
            // The same index picks the source values and the place in the record. Queue 0 takes
            // Aifsn[1] and sits in entry 1, so the record lists queues 1, 0, 2, 3.
            const UCHAR m = kEntryOfQueue[q];
            UCHAR* e = Entry(&record, m);
            e[0] = q;
            e[1] = kValidAifsn | kValidCwMin | kValidCwMax | kValidTxop;
            e[2] = pEdca->Aifsn[m];
            e[3] = static_cast<UCHAR>(CwFromExponent(pEdca->Cwmin[m], 8));
            KxPutLe16(&e[4], static_cast<USHORT>(CwFromExponent(pEdca->Cwmax[m], 16)));
            KxPutLe16(&e[6], pEdca->Txop[m]);
        }
    }
    // Without a valid set byte 0 is still 0, so only the 4 leading bytes go out.
    KxCmdEdcaParameterSet(pAd, &record);
}

void AsicSetTxOP(PADAPTER pAd, PPORT pPort, USHORT TxOp) {
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "--->AsicSetTxOP TxOP = 0x%x, pPort->CommonCfg.bEnableTxBurst = %d\n", TxOp,
             pPort->CommonCfg.bEnableTxBurst);
    if (pPort->CommonCfg.bEnableTxBurst) KxAsicSetWmmParam(pAd, 1, WMM_PARAM_TXOP, TxOp);
}

// Values go in as given, with no exponent conversion, so a contention window has to be passed as
// the window itself. They are cut to the field: a CWmin of 1023 would be stored as 255.
void KxAsicSetWmmParam(PADAPTER pAd, UCHAR Queue, UCHAR Kind, ULONG Value) {
    FW_EDCA_RECORD record;
    PlatformZeroMemory(&record, sizeof(record));
    record.Bytes[0] = 1;
    UCHAR* e = Entry(&record, 0);
    e[0] = Queue;
    switch (Kind) {
        case WMM_PARAM_TXOP:
            e[1] = kValidTxop;
            KxPutLe16(&e[6], static_cast<USHORT>(Value));
            break;
        case WMM_PARAM_AIFSN:
            e[1] = kValidAifsn;
            e[2] = static_cast<UCHAR>(Value);
            break;
        case WMM_PARAM_CWMIN:
            e[1] = kValidCwMin;
            e[3] = static_cast<UCHAR>(Value);
            break;
        case WMM_PARAM_CWMAX:
            e[1] = kValidCwMax;
            KxPutLe16(&e[4], static_cast<USHORT>(Value));
            break;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(%d): Error type=%d\n", __func__, __LINE__, Kind);
            break;
    }
    KxCmdEdcaParameterSet(pAd, &record);
}
