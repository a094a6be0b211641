// Stand-ins of the link extensions until they are built (DLS): each traces and changes nothing.
#include "driver/linkext/linkext.h"
#include "driver/standin.h"

void DlsTearDownAllLinks(PADAPTER, PPORT) { KX_STANDIN(); }

void DlsStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void DlsTimeoutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

BOOLEAN DlsEntrySearch(PADAPTER, PPORT, const UCHAR*) {
    KX_STANDIN();
    return FALSE;
}

void DlsCheckTimeout(PADAPTER, PPORT) { KX_STANDIN(); }
