// The chip's capability block (pAd->chipCap), installed by the chip initialisation.
#pragma once

#include "platform/kernel/kx_types.h"

struct CHIP_CAPABILITY {
    UCHAR TXWISize;
    UCHAR RXWISize;
    UCHAR ChipGeneration;
    UCHAR FwCmdHeaderLen;
    UCHAR UsbTailPadLen;
    USHORT WtblEntryCount;
    ULONG WtblWindowBase;
    const char* FwFileName;
};
