// Firmware events at the start of a bulk-in buffer, and the hand-over of a completed context.
#include "driver/datapath/recv_fw.h"

#include "driver/chip/fw_event.h"
#include "driver/datapath/recv.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {
void MarkConsumed(PRX_CONTEXT pRxContext) {
    pRxContext->Readable = 0;
    pRxContext->TransferBufferLength = 0;
}
}  // namespace

BOOLEAN RecvFwCmd4418(PADAPTER pAd, PRX_CONTEXT pRxContext) {
    const ULONG received = pRxContext->TransferBufferLength < pRxContext->BufferSize ? pRxContext->TransferBufferLength
                                                                                     : pRxContext->BufferSize;
    FW_EVENT_VIEW event;
    switch (KxParseFwEvent(pRxContext->TransferBuffer, received, &event)) {
        case FW_EVENT_KIND::NotEvent:
            return FALSE;
        case FW_EVENT_KIND::Malformed:
            // An event whose header claims more than arrived: neither frames nor an answer.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: firmware event header does not fit %u bytes; dropped\n",
                     __func__, received);
            MarkConsumed(pRxContext);
            return TRUE;
        case FW_EVENT_KIND::Event:
            break;
    }
    if (event.EID == FW_EVENT_ID_EXT) {
        RxFwRspEvtHandle(pAd, &event);
        if (event.ExtEventId == EXT_EVENT_BCN_UPDATE || event.ExtEventId == EXT_EVENT_FW_LOG_2_HOST) return TRUE;
    }
    MarkConsumed(pRxContext);
    const UCHAR current = pAd->pHifCfg->PktCmdSequence;
    if (event.SeqNum == current) {
        NdisSetEvent(&pAd->WaitFWEvent);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "RecvFwCmd4418 : PktCmdSequence %d, SeqNum %d, not matched. don't set WaitFWEvent\n", current,
                 event.SeqNum);
    }
    return TRUE;
}

// The firmware-event test is built into it.
[[gnu::flatten]] ULONG RecvProcessRxContext(PADAPTER pAd, ULONG Index) {
    if (pAd->pHifCfg == nullptr || Index >= NUM_OF_RX_CONTEXT) return 0;
    PRX_CONTEXT pRxContext = &pAd->pHifCfg->RxContext[Index];
    if (pRxContext->Readable != 1 || pRxContext->InUse != 0 || pRxContext->TransferBuffer == nullptr) return 0;
    ULONG length = pRxContext->TransferBufferLength + pRxContext->ReadPosition;
    if (length == 0 || length == RX_BUFFER_SIZE) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "%s: context %u with %u bytes dropped\n", __func__, Index, length);
        return 0;
    }
    if (RecvFwCmd4418(pAd, pRxContext)) return 1;
    // The walk never reads past what the buffer holds, whatever the byte count says.
    if (length > pRxContext->BufferSize) length = pRxContext->BufferSize;
    pAd->RxBufferCount++;
    RecvParseBuffer(pAd, pRxContext, length);
    pRxContext->Readable = 0;
    return 1;
}
