// Stand-ins of the WPS layer until it is built: each traces and starts nothing.
#include "driver/standin.h"
#include "driver/wps/wps.h"

void WscDisconnectBeforeHwPbc(PADAPTER, PPORT) { KX_STANDIN(); }

void WscHwPBCAction(PADAPTER, PPORT) { KX_STANDIN(); }

void WscStop(PADAPTER, PPORT) { KX_STANDIN(); }
