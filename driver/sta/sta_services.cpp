#include "driver/sta/sta_services.h"

#include "driver/frame/port.h"

void MlmeNullAction(PADAPTER pAd, PVOID pContext) {
    (void)pAd;
    (void)pContext;
}
