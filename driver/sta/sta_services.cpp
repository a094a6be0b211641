/*
 * Two empty overloads, told apart by their second parameter's type, ignore their arguments.
 */
#include "driver/sta/sta_services.h"

#include "driver/frame/port.h"

void MlmeNullAction(PADAPTER pAd, PVOID pContext) {
    (void)pAd;
    (void)pContext;
}

void MlmeNullAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    (void)pAd;
    (void)Elem;
}
