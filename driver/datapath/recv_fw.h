// The start of the receive path for a completed bulk-in buffer: a firmware event at the start of the
// buffer goes to the firmware-event reader; any other buffer goes on to the frame parser. Runs in the
// bulk-in completion path (DISPATCH_LEVEL) inside the receive processing lock. Both steps are inline: every
// buffer of frames passes them, and a buffer of frames is turned away from the event reader by its first
// dword, before any call.
#pragma once

#include "driver/chip/fw_event.h"
#include "driver/datapath/recv.h"
#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_context.h"
#include "platform/trace/trace.h"

// Takes a firmware event (Kind Event or Malformed) found at the start of the context's buffer of Received
// bytes (recv_fw.cpp). TRUE: the buffer is consumed.
BOOLEAN RecvFwTakeEvent(PADAPTER pAd, PRX_CONTEXT pRxContext, FW_EVENT_KIND Kind, const FW_EVENT_VIEW* pEvent,
                        ULONG Received);

// Reads a firmware event at the start of the context's buffer. FALSE when the buffer does not start with
// one (the caller parses it as received frames). TRUE when it did: extended events go to the dispatcher;
// an answer whose sequence equals PktCmdSequence sets WaitFWEvent. The unsolicited log and beacon-update
// events never do.
inline BOOLEAN RecvFwCmd4418(PADAPTER pAd, PRX_CONTEXT pRxContext) {
    const ULONG received = pRxContext->TransferBufferLength < pRxContext->BufferSize ? pRxContext->TransferBufferLength
                                                                                     : pRxContext->BufferSize;
    FW_EVENT_VIEW event;
    const FW_EVENT_KIND kind = KxParseFwEvent(pRxContext->TransferBuffer, received, &event);
    if (kind == FW_EVENT_KIND::NotEvent) return FALSE;
    return RecvFwTakeEvent(pAd, pRxContext, kind, &event, received);
}

// Processes one completed bulk-in context (index 0-63): nothing unless it is readable and not in use; an
// empty buffer or one of exactly RX_BUFFER_SIZE bytes is dropped; else a firmware event is taken, and any
// other buffer is parsed as frames. 1 when a buffer was taken, 0 otherwise.
inline ULONG RecvProcessRxContext(PADAPTER pAd, ULONG Index) {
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
