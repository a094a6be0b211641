// The EDCA parameters of the four access categories, programmed into the chip through the firmware.
#pragma once

#include "driver/frame/port.h"

// Programs AIFSN, CWmin, CWmax and TXOP of the four access categories from pEdca (entries 0-3: best
// effort, background, video, voice) and keeps the set in the port; without a valid set, the parameters of
// a link without WMM. bWmm marks the port as using WMM.
void AsicSetEdcaParm(PADAPTER pAd, PPORT pPort, const EDCA_PARM* pEdca, BOOLEAN bWmm);
