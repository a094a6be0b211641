// Stand-ins of the Wi-Fi Direct layer until it is built: a command reaches the handler and runs nothing.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/standin.h"

BOOLEAN P2PCmdHandler(PADAPTER, PPORT, ULONG, PUCHAR) {
    KX_STANDIN();
    return FALSE;
}

void P2pActionStateMachineInit(PADAPTER, STATE_MACHINE*, STATE_MACHINE_FUNC*) { KX_STANDIN(); }

void P2pStopNoA(PADAPTER, PVOID) { KX_STANDIN(); }

void P2pRetryPendingEvents(PADAPTER) { KX_STANDIN(); }

void P2PStopGoTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PCTWindowTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PStopClientTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2PStopWpsTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2pSwNoATimeOutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void P2pPreAbsenTimeOutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }

void SwTBTTTimeOutTimerCallback(PVOID, PVOID, PVOID, PVOID) { KX_STANDIN(); }
void P2pDown(PADAPTER, PPORT) { KX_STANDIN(); }
