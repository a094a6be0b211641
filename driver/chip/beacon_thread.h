// The beacon-sending thread and the beacon kick shared by its two wake-up sources (the firmware's
// beacon-update event and the command thread's KX_CMD_SEND_BEACON).
#pragma once

#include "driver/frame/adapter.h"

// Thread body: waits on its WakeEvent and sends the beacon of BeaconPort.pApGoPort once per wake-up, until
// TerminateThreads is set or the adapter halts or is gone.
void SendBeaconThread(PADAPTER pAd);

// A beacon is due on pPort: TRUE when the port is active and beacons (a Wi-Fi Direct group owner, an
// extensible access point, the driver's own access point or an ad hoc link); the time of the last beacon is
// then recorded and the port's SendBeaconTimer cancelled. Otherwise the port's state is traced for pCaller
// and the result is FALSE.
BOOLEAN KxBeaconKick(PADAPTER pAd, PPORT pPort, const char* pCaller);
// The queue diagnostics (beacon diagnostics level 10) followed by the beacon of pPort.
void KxSendPortBeacon(PADAPTER pAd, PPORT pPort);
// The port's SendBeaconTimer: wakes the beacon thread (traces the time since the last firmware beacon-update
// notice when it exceeds 150 ms).
void MlmeSendBeaconTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                        PVOID SystemSpecific3);
