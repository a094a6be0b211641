// The Wi-Fi Direct command thread: drains its list at every wake-up and runs each command through
// P2PCmdHandler at PASSIVE_LEVEL; every record goes back to the pool.
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "platform/trace/trace.h"

void P2PCmdThread(PADAPTER pAd) {
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    P2P_CTRL* pP2p = pAd->pP2pCtrll;
    while (pAd->TerminateThreads != 1) {
        PlatformWaitEvent(&pP2p->hP2PThread.WakeEvent, P2P_CMD_THREAD_WAIT_MS);
        for (;;) {
            PINTERNAL_CMD pCmd = nullptr;
            NdisAcquireSpinLock(&pP2p->CmdQLock);
            KxPopInternalCmd(&pP2p->CmdQ, &pCmd);
            NdisReleaseSpinLock(&pP2p->CmdQLock);
            if (pCmd == nullptr) break;
            constexpr ULONG kRefused =
                fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN;
            if (!KX_TEST_FLAGS(pAd, kRefused) && pAd->TerminateThreads != 1) {
                PPORT pPort = pCmd->PortNum < MAX_NUM_OF_PORTS ? pAd->PortList[pCmd->PortNum] : nullptr;
                P2PCmdHandler(pAd, pPort, pCmd->CmdId, pCmd->pBuffer);
            }
            KxReturnInternalCmdBuffer(pAd, pCmd);
        }
    }
    // Records queued after the last drain go back unrun.
    KxFlushInternalCmdQueue(pAd, &pP2p->CmdQ, &pP2p->CmdQLock);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PCmdThread Terminated\n");
}
