// Stand-ins of ostrel's miniport handlers until they are built: initialize, halt, hang check, reset,
// shutdown, PnP, the two request handlers, TransferData and the packet send. Each traces and fails.
#include "driver/ndis5/n5_miniport.h"
#include "driver/standin.h"

BOOLEAN N5CheckForHang(NDIS_HANDLE) {
    KX_STANDIN();
    return FALSE;
}

NDIS_STATUS N5ProcessOIDQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS N5Reset(PBOOLEAN, NDIS_HANDLE) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS N5ProcessOIDSet(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS N5TransferData(PNDIS_PACKET, PUINT, NDIS_HANDLE, NDIS_HANDLE, UINT, UINT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void N5XmitSendPktHandler(NDIS_HANDLE, PPNDIS_PACKET, UINT) { KX_STANDIN(); }

void N5DevicePnPEvent(NDIS_HANDLE, NDIS_DEVICE_PNP_EVENT, PVOID, ULONG) { KX_STANDIN(); }

void N5Shutdown(PVOID) { KX_STANDIN(); }
