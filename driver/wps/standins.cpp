// Stand-ins of the WPS layer until it is built: each traces and starts nothing.
#include "driver/standin.h"
#include "driver/wps/wps.h"

// No AP search yet: no candidate, no index.
void WscPBCModeAPSearch(PADAPTER, PPORT, BSS_TABLE*, PULONG pIndex) {
    KX_STANDIN();
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
}

void WscPINModeAPSearch(PADAPTER, PPORT, BSS_TABLE*, PULONG pIndex) {
    KX_STANDIN();
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
}

// No external-registrar message store yet: the utility is not told.
void ZPMPSetExtRegMessageEvent(PADAPTER, PPORT, ULONG, const UCHAR*, ULONG) { KX_STANDIN(); }

// No external-registrar search steps yet: no scan, no decision.
void WscExtregPBCExec(PADAPTER, PPORT) { KX_STANDIN(); }

void WscExtregScanExec(PADAPTER, PPORT) { KX_STANDIN(); }
