// The external registrar's message store: what this side would send to the enrollee, kept for the
// maker's utility, which carries it and reads it with its external-registrar query. The store is written
// whole under its busy byte; a message the utility has taken is cleared before the next one.
#include "driver/frame/port.h"
#include "driver/wps/wps.h"
#include "platform/trace/trace.h"

namespace {
constexpr ULONG kExtRegMsgMax = 1020;
}  // namespace

void ZPMPSetExtRegMessageEvent(PADAPTER pAd, PPORT pPort, ULONG Kind, const UCHAR* pMsg, ULONG Length) {
    if (pAd == nullptr || pPort == nullptr) return;
    auto& store = pPort->WscControl.ExtRegMsg;
    store.Busy = 1;
    if (store.Read) {
        PlatformZeroMemory(store.Data, sizeof(store.Data));
        store.Length = 0;
    }
    if (Length > kExtRegMsgMax || (Length != 0 && pMsg == nullptr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "ZPMPSetExtRegMessageEvent, Message full\n");
        store.Read = 0;
        store.Busy = 0;
        return;
    }
    store.Length = Length;
    if (Length == 0) {
        PlatformZeroMemory(store.Data, sizeof(store.Data));
    } else {
        PlatformMoveMemory(store.Data, pMsg, Length);
    }
    store.Read = 0;
    store.Busy = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "ZPMPSetExtRegMessageEvent, Indicate Event id=%u ...... \n",
             static_cast<unsigned>(Kind));
}
