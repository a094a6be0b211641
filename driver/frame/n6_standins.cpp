// Stand-ins of the frame's NDIS 6 edge not built yet: device power by port.
#include "driver/frame/device_power.h"
#include "driver/standin.h"

NDIS_STATUS N6UsbSetPowerbyPort(PPORT, ULONG) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}
