// Hardware register requests of the maker's utility (register, RF and efuse access, debug selectors).
#pragma once

#include "driver/frame/adapter.h"

// Serves a CR_ACCESS query record (12 bytes) in place; NDIS_STATUS_SUCCESS when it was answered.
NDIS_STATUS QueryHardWareRegister(PADAPTER pAd, PVOID pCrAccess);
