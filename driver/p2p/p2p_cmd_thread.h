// The Wi-Fi Direct command thread and its handler.
#pragma once

#include "driver/frame/adapter.h"

constexpr ULONG P2P_CMD_THREAD_WAIT_MS = 1000;

// Command ids of the P2P command thread (class 0x20000000).
constexpr ULONG KX_CMD_P2P_STOP_GO = 0x20000001;
constexpr ULONG KX_CMD_P2P_STOP_CLIENT = 0x20000002;
constexpr ULONG KX_CMD_P2P_PERIODIC = 0x20000003;
constexpr ULONG KX_CMD_P2P_NOA_TIMEOUT = 0x20000004;
constexpr ULONG KX_CMD_P2P_RADIO_ON = 0x20000005;
constexpr ULONG KX_CMD_P2P_UPDATE_GO_BEACON = 0x20000006;
constexpr ULONG KX_CMD_P2P_TX_STATUS = 0x20000007;
constexpr ULONG KX_CMD_P2P_READ_TXFIFO = 0x2000000D;
constexpr ULONG KX_CMD_P2P_SET_CTWINDOW = 0x2000000E;

// The packet id of an ACK-required Wi-Fi Direct action frame, and the payload of KX_CMD_P2P_TX_STATUS for
// it: {packet id, 1 acknowledged / 0 not}. A status without payload (another packet id) carries no step.
constexpr UCHAR PID_REQUIRE_ACK = 7;
constexpr ULONG P2P_TX_STATUS_PAYLOAD_LEN = 2;

// Body of P2PCmdThread: drains pP2pCtrll->CmdQ at every wake-up (at the latest every second) until
// TerminateThreads is set; every record goes back to the pool.
void P2PCmdThread(PADAPTER pAd);
// Runs one Wi-Fi Direct command (ids 0x20000001 to 0x2000000E); always TRUE.
BOOLEAN P2PCmdHandler(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen);
// Stops Wi-Fi Direct on the port (discovery, connection, group-owner or client functions).
void P2pDown(PADAPTER pAd, PPORT pPort);
// What the commands run in the layers around them.
void P2pStopGo(PADAPTER pAd, PPORT pPort);
void P2pStartAutoGo(PADAPTER pAd, PPORT pPort);
void P2pPeriodicExec(PADAPTER pAd, PPORT pPort);
void P2pGPTimeOutHandle(PADAPTER pAd);
void GOUpdateBeaconFrame(PADAPTER pAd, PPORT pPort);
void P2pNoOpGroupDone(PADAPTER pAd, PPORT pPort);
