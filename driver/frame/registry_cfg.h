// Values stored by the registry table (pAd->RegistryCfg). The table itself fills it at start-up.
#pragma once

#include "platform/kernel/kx_types.h"

struct REGISTRY_CFG {
    ULONG OpMode;
    UCHAR WHQLPatch;
    UCHAR ThermalEnable;
};
