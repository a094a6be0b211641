// Stand-ins of ostrel's edge until they are built: TransferData. Each traces and fails.
#include "driver/ndis5/n5_miniport.h"
#include "driver/standin.h"

NDIS_STATUS N5TransferData(PNDIS_PACKET, PUINT, NDIS_HANDLE, NDIS_HANDLE, UINT, UINT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
