// The TDLS link table lookup by peer address.
#include "driver/frame/adapter.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/linkext.h"
#include "platform/trace/trace.h"

INT TdlsSearchLinkId(PADAPTER pAd, const UCHAR* pAddr) {
    if (pAd == nullptr || pAddr == nullptr) return -1;
    bool freeSlot = false;
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        const TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
        if (t.Valid == 0) {
            freeSlot = true;
        } else if (PlatformEqualMemory(t.MacAddr, pAddr, MAC_ADDR_LEN) == 1) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME,
                     "TdlsSearchLinkId - Find Link ID with Peer Address %02x:%02x:%02x:%02x:%02x:%02x(%d) \n", pAddr[0],
                     pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5], static_cast<INT>(i));
            return static_cast<INT>(i);
        }
    }
    if (freeSlot) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "TdlsSearchLinkId -  not found\n");
        return -1;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "TdlsSearchLinkId -  not found and full\n");
    return static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY);
}
