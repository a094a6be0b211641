// Stand-ins of the link extensions until they are built: each traces and changes nothing (no direct link
// exists yet).
#include "driver/linkext/linkext.h"
#include "driver/standin.h"

void DlsTearDownAllLinks(PADAPTER, PPORT) { KX_STANDIN(); }

void TdlsTearDownAllLinks(PADAPTER, PPORT, BOOLEAN) { KX_STANDIN(); }

void TxBfNDPAnnouncementGeneration(PADAPTER, PPORT) { KX_STANDIN(); }

void ApMlmeDynamicTxRateSwitching(PADAPTER, PPORT) { KX_STANDIN(); }

void ApMlmeQuickResponeForRateUpExec(PADAPTER, PPORT) { KX_STANDIN(); }
