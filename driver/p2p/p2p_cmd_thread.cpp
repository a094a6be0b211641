// The Wi-Fi Direct command thread: drains its list at every wake-up and runs each command through
// P2PCmdHandler at PASSIVE_LEVEL, one at a time in queue order; every record goes back to the pool.
#include "driver/p2p/p2p_cmd_thread.h"

#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "platform/trace/trace.h"

namespace {

constexpr USHORT kRegRtsCfg = 0x134C;
constexpr USHORT kRegTxRtsCfg = 0x1344;

PPORT RunningPort(PADAPTER pAd, PPORT pPort) {
    const UCHAR n = pPort->P2PCfg.PortNumber;
    return n < MAX_NUM_OF_PORTS && pAd->PortList[n] != nullptr ? pAd->PortList[n] : pPort;
}

bool Port0Connected(PADAPTER pAd) {
    return pAd->PortList[0] != nullptr && (pAd->PortList[0]->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
}

void StopGo(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    PPORT pRun = RunningPort(pAd, pPort);
    P2pDown(pAd, pRun);
    P2pStopGo(pAd, pRun);
    c.P2PConnectState = P2P_CONNECT_IDLE;
    P2pDefaultListenChannel(pAd, pPort);
    if (c.P2PDiscoProvState != P2P_DISABLE) {
        if (!Port0Connected(pAd)) c.P2pCounter.CounterAftrScanButton = 0;
        c.P2PConnectState = P2P_CONNECT_IDLE;
        P2pGotoScan(pAd, pPort, 0, 2);
        c.Dpid = P2P_DPID_NONE;
    }
    if (c.GoIntent == P2P_GO_INTENT_AUTONOMOUS) P2pStartAutoGo(pAd, pPort);
}

void StopClient(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    P2pDown(pAd, RunningPort(pAd, pPort));
    c.P2PConnectState = P2P_CONNECT_IDLE;
    c.P2pCounter.Counter100ms = 0;
    c.P2pCounter.NextScanRound = RandomByte(pAd) % 25 + 10;
    P2pGroupTabEndCommands(pAd);
    if (c.P2PDiscoProvState != P2P_DISABLE) {
        c.P2pCounter.CounterAftrScanButton = 0;
        P2pGotoScan(pAd, pPort, 0, 2);
        c.Dpid = P2P_DPID_NONE;
    }
    // The connection's device password goes with it, from the Wi-Fi Direct record and the WPS data alike.
    PlatformZeroMemory(c.PinCode, sizeof(c.PinCode));
    PlatformSecureZeroMemory(pPort->WscControl.RegData.PinCode, sizeof(pPort->WscControl.RegData.PinCode));
    pPort->WscControl.RegData.PinHalfLen = 0;
    P2pNoOpGroupDone(pAd, pPort);
}

// An acknowledged ACK-required action frame takes the next protocol step once; a status for a frame that
// no one waits for, or one that was not acknowledged, leaves the pending mark to the periodic look.
void TxStatus(PADAPTER pAd, PPORT pPort, const UCHAR* pBuffer, ULONG BufferLen) {
    if (pBuffer == nullptr || BufferLen < P2P_TX_STATUS_PAYLOAD_LEN || pBuffer[0] != PID_REQUIRE_ACK) return;
    P2P_CFG& c = pPort->P2PCfg;
    if (pBuffer[1] == 0 || c.P2pAckPending == 0) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "PID_REQUIRE_ACK and TxSuccess port = %d\n", pPort->PortNumber);
    P2pAckReceivedHandle(pAd, pPort);
    c.P2pAckPending = 0;
}

void SetCtWindow(PADAPTER pAd, PPORT pPort) {
    const P2P_CFG& c = pPort->P2PCfg;
    if (c.P2pConfigMode < 32) return;
    ULONG rts = 0;
    ULONG txRts = 0;
    MacIoRead32(pAd, kRegRtsCfg, &rts);
    MacIoRead32(pAd, kRegTxRtsCfg, &txRts);
    if (c.bPeerGoOppPS || c.bPeerGoNoA) {
        rts &= ~0xFFFFu;
        txRts = (txRts & ~0x00FFFFFFu) | (0xFFFFu << 8);
    } else {
        rts = (rts & ~0xFFFFu) | 0x1F1Fu;
        txRts = (txRts & ~0x00FFFFFFu) | (static_cast<ULONG>(pPort->RtsThreshold) << 8) | 7u;
    }
    MacIoWrite32(pAd, kRegRtsCfg, rts);
    MacIoWrite32(pAd, kRegTxRtsCfg, txRts);
}

}  // namespace

BOOLEAN P2PCmdHandler(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen) {
    if (pPort == nullptr) return TRUE;
    switch (CmdId) {
        case KX_CMD_P2P_STOP_GO:
            StopGo(pAd, pPort);
            break;
        case KX_CMD_P2P_STOP_CLIENT:
            StopClient(pAd, pPort);
            break;
        case KX_CMD_P2P_PERIODIC: {
            P2pRetryPendingEvents(pAd);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s   port[%d]->P2PDiscoProvState = %d", __func__,
                     pPort->PortNumber, pPort->P2PCfg.P2PDiscoProvState);
            PPORT pDev = pAd->pP2pCtrll->pP2pDevicePort;
            if (pDev != nullptr && pDev->P2PCfg.P2PDiscoProvState >= P2P_ENABLE_LISTEN_ONLY)
                P2pPeriodicExec(pAd, pPort);
            break;
        }
        case KX_CMD_P2P_NOA_TIMEOUT:
            P2pGPTimeOutHandle(pAd);
            break;
        case KX_CMD_P2P_RADIO_ON:
            pAd->Mlme.IdlePeriodCount = 0;
            AsicRadioOn(pAd);
            break;
        case KX_CMD_P2P_UPDATE_GO_BEACON: {
            const UCHAR n = pPort->P2PCfg.GoPortNumber;
            PPORT pGo = n < MAX_NUM_OF_PORTS ? pAd->PortList[n] : nullptr;
            if (pGo != nullptr && pGo->bActive && pGo->PortType == PORT_TYPE_P2P_GO) GOUpdateBeaconFrame(pAd, pGo);
            break;
        }
        case KX_CMD_P2P_TX_STATUS:
            TxStatus(pAd, pPort, pBuffer, BufferLen);
            break;
        case KX_CMD_P2P_READ_TXFIFO:
            // The acknowledgement comes as the chip's transmit status of packet id 7 (KX_CMD_P2P_TX_STATUS);
            // this chip has no status FIFO to read, so the pending mark stays for that status or the
            // periodic look.
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "===> KX_CMD_P2P_READ_TXFIFO\n");
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "<=== KX_CMD_P2P_READ_TXFIFO\n");
            break;
        case KX_CMD_P2P_SET_CTWINDOW:
            SetCtWindow(pAd, pPort);
            break;
        default:
            break;
    }
    return TRUE;
}

void P2pNoOpGroupDone(PADAPTER, PPORT) {}

void P2PCmdThread(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "===>%s():\n", __func__);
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
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "%s   cmdqelmt->PortNum = %d", __func__, pCmd->PortNum);
            constexpr ULONG kRefused =
                fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN;
            if (!KX_TEST_FLAGS(pAd, kRefused) && pAd->TerminateThreads != 1) {
                PPORT pPort = pCmd->PortNum < MAX_NUM_OF_PORTS ? pAd->PortList[pCmd->PortNum] : nullptr;
                P2PCmdHandler(pAd, pPort, pCmd->CmdId, pCmd->pBuffer, pCmd->BufferLen);
            }
            KxReturnInternalCmdBuffer(pAd, pCmd);
        }
    }
    // Records queued after the last drain go back unrun.
    KxFlushInternalCmdQueue(pAd, &pP2p->CmdQ, &pP2p->CmdQLock);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "<===%s():\n", __func__);
}
