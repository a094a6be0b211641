// Stand-ins of the data path's NDIS 6 edge until it is built: the send handler takes no frame and hands
// every NET_BUFFER_LIST back at once, completed with NDIS_STATUS_NOT_SUPPORTED.
#include "driver/frame/n6_driver.h"
#include "driver/standin.h"
#include "platform/ndis/nbl.h"

void N6XmitSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, NET_BUFFER_LIST* NetBufferList,
                              NDIS_PORT_NUMBER PortNumber, ULONG SendFlags) {
    (void)PortNumber;
    (void)SendFlags;
    KX_STANDIN();
    auto* pAd = static_cast<PADAPTER>(MiniportAdapterContext);
    if (pAd == nullptr || NetBufferList == nullptr) return;
    for (PNET_BUFFER_LIST p = NetBufferList; p != nullptr; p = NET_BUFFER_LIST_NEXT_NBL(p)) {
        NET_BUFFER_LIST_STATUS(p) = NDIS_STATUS_NOT_SUPPORTED;
    }
    const ULONG flags = KeGetCurrentIrql() >= DISPATCH_LEVEL ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0;
    NdisMSendNetBufferListsComplete(pAd->AdapterHandle, NetBufferList, flags);
}
