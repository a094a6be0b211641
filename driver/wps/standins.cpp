// Stand-ins of the WPS layer until it is built: each traces and starts nothing.
#include "driver/standin.h"
#include "driver/wps/wps.h"

void WscDisconnectBeforeHwPbc(PADAPTER, PPORT) { KX_STANDIN(); }

void WscHwPBCAction(PADAPTER, PPORT) { KX_STANDIN(); }

// No AP search yet: no candidate, no index.
void WscPBCModeAPSearch(PADAPTER, PPORT, BSS_TABLE*, PULONG pIndex) {
    KX_STANDIN();
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
}

void WscPINModeAPSearch(PADAPTER, PPORT, BSS_TABLE*, PULONG pIndex) {
    KX_STANDIN();
    if (pIndex != nullptr) *pIndex = BSS_NOT_FOUND;
}
