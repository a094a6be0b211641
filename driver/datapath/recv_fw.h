// The start of the receive path for a completed bulk-in buffer: a firmware event at the start of the
// buffer goes to the firmware-event reader; any other buffer goes on to the frame parser. Runs in the
// bulk-in completion path (DISPATCH_LEVEL) inside the receive processing lock.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/usb/usb_context.h"

// Reads a firmware event at the start of the context's buffer. FALSE when the buffer does not start with
// one (the caller parses it as received frames). TRUE when it did: extended events go to the dispatcher;
// an answer whose sequence equals PktCmdSequence sets WaitFWEvent. The unsolicited log and beacon-update
// events never do.
BOOLEAN RecvFwCmd4418(PADAPTER pAd, PRX_CONTEXT pRxContext);

// Processes one completed bulk-in context (index 0-63): nothing unless it is readable and not in use; an
// empty buffer or one of exactly RX_BUFFER_SIZE bytes is dropped; else a firmware event is taken, and any
// other buffer is parsed as frames. 1 when a buffer was taken, 0 otherwise.
ULONG RecvProcessRxContext(PADAPTER pAd, ULONG Index);
