// The shared entry of the scan confirmation: extensible-station ports only, forwarded to the build's body.
#include "driver/datapath/datapath.h"
#include "driver/frame/port.h"

void PlatformIndicateScanStatus(PADAPTER pAd, PPORT pPort, NDIS_STATUS Status, UCHAR ClearScanFlag, UCHAR ResetSync) {
    if (pAd == nullptr || pPort == nullptr || pPort->PortType != PORT_TYPE_EXT_STA) return;
    const PLATFORM_OS_OPS* os = PlatformOs();
    if (os != nullptr && os->pfnIndicateScanStatus != nullptr)
        os->pfnIndicateScanStatus(pAd, pPort, Status, ClearScanFlag, ResetSync);
}
