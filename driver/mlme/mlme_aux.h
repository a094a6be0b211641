// The port's MLME auxiliary record: the state of the join in progress and the auto-reconnect target.
#pragma once

#include "platform/kernel/kx_types.h"

struct MLME_AUX {
    UCHAR AutoReconnectSsid[32];  // a length of 32 with an all-zero SSID means there is none
    UCHAR AutoReconnectSsidLen;
    UCHAR AutoReconnectSsidTail;  // the byte after the SSID, cleared with it
    BOOLEAN bAutoReconnectInProgress;
    UCHAR bRoamStartIndicated;  // a roaming start was indicated and its completion has not been
    USHORT Aid;                 // the association ID the AP gave
};
