// Protection settings of the MAC (RTS/CTS and CTS-to-self by protection kind), sent to the firmware.
#pragma once

#include "driver/frame/adapter.h"

// Protection mode 0, 1, 2, 3 or 8 for the kinds selected by ProtectMask (bits 2-5; 0x3C all); Arg1 and Arg2
// are carried along into the request.
void AsicUpdateProtect(PADAPTER pAd, USHORT ProtectMode, UCHAR ProtectMask, UCHAR Arg1, UCHAR Arg2);
