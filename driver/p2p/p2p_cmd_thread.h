// The Wi-Fi Direct command thread and its handler.
#pragma once

#include "driver/frame/adapter.h"

constexpr ULONG P2P_CMD_THREAD_WAIT_MS = 1000;

// Body of P2PCmdThread: drains pP2pCtrll->CmdQ at every wake-up (at the latest every second) until
// TerminateThreads is set; every record goes back to the pool.
void P2PCmdThread(PADAPTER pAd);
// Runs one Wi-Fi Direct command (ids 0x20000001 to 0x2000000E).
BOOLEAN P2PCmdHandler(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer);
// Stops Wi-Fi Direct on the port (discovery, connection, group-owner or client functions).
void P2pDown(PADAPTER pAd, PPORT pPort);
