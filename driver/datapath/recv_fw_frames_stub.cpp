// Stand-in for the receive-descriptor parser until the receive path is built: a buffer of received frames
// is only traced. The receive path replaces this file.
#include "driver/datapath/recv_fw.h"
#include "platform/trace/trace.h"

void RecvParseBuffer(PADAPTER pAd, PRX_CONTEXT pRxContext) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "RecvParseBuffer: context %u, %u bytes\n", pRxContext->Index,
             pRxContext->TransferBufferLength);
}
