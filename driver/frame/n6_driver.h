// The NDIS 6 miniport handler set of pennoc.
#pragma once

#include "driver/datapath/rx_cfg.h"
#include "driver/frame/adapter.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                       PUNICODE_STRING RegistryPath);
MINIPORT_UNLOAD N6DriverUnload;
MINIPORT_INITIALIZE N6Initialize;
MINIPORT_HALT N6Halt;
MINIPORT_PAUSE N6Pause;
MINIPORT_RESTART N6Restart;
MINIPORT_OID_REQUEST N6OIDRequest;
MINIPORT_RETURN_NET_BUFFER_LISTS N6ReturnNetBufferLists;
MINIPORT_CANCEL_SEND N6CancelSendNetBufferLists;
MINIPORT_CHECK_FOR_HANG N6CheckForHang;
MINIPORT_RESET N6ResetHandler;
MINIPORT_DEVICE_PNP_EVENT_NOTIFY N6DevicePnPEventNotify;
MINIPORT_SHUTDOWN N6ShutdownHandler;
MINIPORT_SEND_NET_BUFFER_LISTS N6XmitSendNetBufferLists;

// Driver-wide values set by DriverEntry.
NDIS_HANDLE N6GetMiniportDriverHandle();
ULONG N6GetNdisVersion();

// pennoc's side of the services layer: NDIS 6 timer objects, I/O work items, pool and configuration
// (n6_platform_services.cpp), installed by DriverEntry.
extern const PLATFORM_OS_OPS N6PlatformOs;

// Ports other than the default one (n6_port.cpp): the port-deactivation PnP event of one port, and the
// deactivation and freeing of every active port but port 0.
void N6PortDeactivateNdisPort(PADAPTER pAd, ULONG PortNumber);
void N6DeactivateAllPorts(PADAPTER pAd);
// The shutdown work of KX_CMD_ZPMP_SHUTDOWN.
void N6ShutdownWork(PADAPTER pAd);
// Completes the pending OID request when the kind allows it; TRUE when one was completed.
BOOLEAN N6CompletePendingOid(PADAPTER pAd, ULONG Kind, NDIS_STATUS Status);
// The two halves of N6OIDRequest around ProcessOIDRequest. N6OidDispatchBegin stores the request as the
// pending one before it is dispatched. N6OidDispatchEnd takes the dispatch's status: a pending request stays
// stored (or, when its work already completed it, is answered now with that work's status); any other
// status clears it. It returns the request's answer.
void N6OidDispatchBegin(PADAPTER pAd, NDIS_OID_REQUEST* pRequest);
NDIS_STATUS N6OidDispatchEnd(PADAPTER pAd, NDIS_OID_REQUEST* pRequest, NDIS_STATUS Status);
// Its completion kinds (N6_COMPLETE_OID_*) are in platform_services.h: the core completes through them too.
// A pause that waited for indicated NBLs completes once the last of them is back (N6ReturnNetBufferLists).
// Inline: a return with NBLs still out, or while the miniport runs with no pause pending, completes
// nothing, and that is every return but the last one of a pause; that one goes on to
// N6PauseCompleteReturned (n6_pause_reset.cpp).
void N6PauseCompleteReturned(PADAPTER pAd);
inline void N6PauseCheckReturned(PADAPTER pAd) {
    if (pAd == nullptr) return;
    // With NBLs still out nothing can complete here: the return that brings the count to 0 (it lowers the
    // count before it calls) goes on.
    if (pAd->pRxCfg != nullptr && pAd->pRxCfg->IndicatedNblCount != 0) return;
    // Nor while the miniport still runs with no pause pending: a pause marks the miniport paused before it
    // reads the count (under the lock, taken again after the mark), and the count was lowered (interlocked)
    // before this read, so a pause that has not yet decided finds the count at 0 and does not pend.
    if (pAd->MiniportState == 2 && pAd->bPausePending == 0) return;
    N6PauseCompleteReturned(pAd);
}
