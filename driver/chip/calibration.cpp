// Calibration on this chip: the VCO calibration has no effect and is only traced.
#include "driver/chip/calibration.h"

#include "platform/trace/trace.h"

void AsicVCOCalibration(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicVCOCalibration\n");
}
