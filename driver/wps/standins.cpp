// Stand-ins of the WPS layer until it is built: each traces and starts nothing.
#include "driver/standin.h"
#include "driver/wps/wps.h"

// No external-registrar search steps yet: no scan, no decision.
void WscExtregPBCExec(PADAPTER, PPORT) { KX_STANDIN(); }

void WscExtregScanExec(PADAPTER, PPORT) { KX_STANDIN(); }

// No push-button enrollee table yet: the enrollee is not recorded.
void WscPbcEnrTabUpdate(PADAPTER, PPORT, const UCHAR*, UCHAR, const UCHAR*, USHORT, ULONGLONG) { KX_STANDIN(); }
