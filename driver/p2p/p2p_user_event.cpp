// The utility's event object for Wi-Fi Direct user events: its registration by handle, the signal of a
// numbered event and the release of the reference. The object is referenced once per port that registered
// it; a new registration or an invalid handle releases the reference held first, and halt releases what is
// left, so no reference outlives the adapter.
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

// The port whose registration a raise on pPort uses: its own, else port 0's (the device port).
PPORT EventPort(PADAPTER pAd, PPORT pPort) {
    if (pPort != nullptr && pPort->P2PCfg.pP2pEvent != nullptr) return pPort;
    PPORT p0 = pAd->PortList[0];
    return p0 != nullptr && p0->P2PCfg.pP2pEvent != nullptr ? p0 : nullptr;
}

void Release(PPORT pPort) {
    PVOID obj = pPort->P2PCfg.pP2pEvent;
    pPort->P2PCfg.pP2pEvent = nullptr;
    if (obj != nullptr) ObDereferenceObject(obj);
}

}  // namespace

BOOLEAN P2pKeSetEvent(PADAPTER pAd, PPORT pPort, UCHAR Event) {
    if (pAd == nullptr || pPort == nullptr) return FALSE;
    PPORT pOwner = EventPort(pAd, pPort);
    if (pOwner == nullptr) {
        pPort->P2PCfg.LastUnsuccessfulEvent = Event;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "P2pKeSetEvent %d: no event object\n", Event);
        return FALSE;
    }
    // The record names the event the utility is to read; the re-signalling counter starts over.
    P2P_CFG& c = pPort->P2PCfg;
    c.P2pStatusCode = Event;
    c.P2pEventType = Event;
    c.P2pCounter.CounterAftrSetEvent = 0;
    if (pOwner != pPort) {
        P2P_CFG& o = pOwner->P2PCfg;
        o.P2pStatusCode = Event;
        o.P2pEventType = Event;
        o.P2pCounter.CounterAftrSetEvent = 0;
    }
    KeSetEvent(static_cast<PKEVENT>(pOwner->P2PCfg.pP2pEvent), 0, FALSE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pKeSetEvent %d\n", Event);
    return TRUE;
}

BOOLEAN P2pSignalUserEvent(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return FALSE;
    P2P_CFG& c = pPort->P2PCfg;
    PlatformMoveMemory(c.P2pStatusAddr, c.P2pUserEventAddr, MAC_ADDR_LEN);
    const BOOLEAN delivered = P2pKeSetEvent(pAd, pPort, static_cast<UCHAR>(c.P2pUserEvent));
    if (delivered) {
        PPORT pOwner = EventPort(pAd, pPort);
        if (pOwner != nullptr && pOwner != pPort)
            PlatformMoveMemory(pOwner->P2PCfg.P2pStatusAddr, c.P2pUserEventAddr, MAC_ADDR_LEN);
    }
    return delivered;
}

BOOLEAN P2pRegisterUserEvent(PADAPTER pAd, PPORT pPort, ULONG Handle) {
    if (pAd == nullptr || pPort == nullptr) return FALSE;
    Release(pPort);
    // The caller's handle is 32 bits wide: sign-extended to the handle of this word size.
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(Handle)));
    PVOID obj = nullptr;
    const NTSTATUS st = ObReferenceObjectByHandle(h, SYNCHRONIZE, ExEventObjectType, UserMode, &obj, nullptr);
    if (!NT_SUCCESS(st) || obj == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "P2pRegisterUserEvent: handle refused (0x%x)\n",
                 static_cast<unsigned>(st));
        return FALSE;
    }
    pPort->P2PCfg.pP2pEvent = obj;
    return TRUE;
}

void P2pReleaseUserEvents(PADAPTER pAd) {
    if (pAd == nullptr) return;
    for (PPORT p : pAd->PortList) {
        if (p != nullptr) Release(p);
    }
}

BOOLEAN P2pIndicateApLeft(PADAPTER pAd, PPORT pPort, const UCHAR* pApAddr) {
    if (pAd == nullptr || pPort == nullptr || pApAddr == nullptr) return FALSE;
    P2P_CFG& c = pPort->P2PCfg;
    if ((pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) == 0 || c.pP2pEvent == nullptr) return FALSE;
    c.P2pUserEvent = P2P_EVENT_AP_LEFT;
    PlatformMoveMemory(c.P2pUserEventAddr, pApAddr, MAC_ADDR_LEN);
    return P2pSignalUserEvent(pAd, pPort);
}
