// Firmware events at the start of a bulk-in buffer (the test whether a buffer starts with one, and the
// hand-over of a completed context, are inline in recv_fw.h).
#include "driver/datapath/recv_fw.h"

#include "platform/trace/trace.h"

namespace {
void MarkConsumed(PRX_CONTEXT pRxContext) {
    pRxContext->Readable = 0;
    pRxContext->TransferBufferLength = 0;
}
}  // namespace

BOOLEAN RecvFwTakeEvent(PADAPTER pAd, PRX_CONTEXT pRxContext, FW_EVENT_KIND Kind, const FW_EVENT_VIEW* pEvent,
                        ULONG Received) {
    if (Kind != FW_EVENT_KIND::Event) {
        // An event whose header claims more than arrived: neither frames nor an answer.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_RX, "%s: firmware event header does not fit %u bytes; dropped\n",
                 "RecvFwCmd4418", Received);
        MarkConsumed(pRxContext);
        return TRUE;
    }
    if (pEvent->EID == FW_EVENT_ID_EXT) {
        RxFwRspEvtHandle(pAd, pEvent);
        if (pEvent->ExtEventId == EXT_EVENT_BCN_UPDATE || pEvent->ExtEventId == EXT_EVENT_FW_LOG_2_HOST) return TRUE;
    }
    MarkConsumed(pRxContext);
    const UCHAR current = pAd->pHifCfg->PktCmdSequence;
    if (pEvent->SeqNum == current) {
        NdisSetEvent(&pAd->WaitFWEvent);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX,
                 "RecvFwCmd4418 : PktCmdSequence %d, SeqNum %d, not matched. don't set WaitFWEvent\n", current,
                 pEvent->SeqNum);
    }
    return TRUE;
}
