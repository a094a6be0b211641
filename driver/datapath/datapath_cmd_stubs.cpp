// Stand-ins for two data-path services until the transmit path and the status indications are built: each
// traces its call and sends or indicates nothing. The data path replaces this file.
#include "driver/datapath/datapath_cmd_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_TX, "NdisCommonUsbSendNullToAp: port %u\n", pPort->PortNumber);
    return NDIS_STATUS_SUCCESS;
}

void PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortIndex, ULONG PhyId) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "PlatformIndicateCurrentPhyPowerState: port %u, phy 0x%x\n", PortIndex,
             PhyId);
}
