// The channel list as the scan and the PHY-mode change read it.
#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

UCHAR MlmeSyncFirstChannel(PADAPTER pAd) {
    if (pAd == nullptr) return 0;
    const UCHAR channel = pAd->HwCfg.ChannelListNum == 0 ? 0 : pAd->HwCfg.ChannelList[0].Channel;
    if (pAd->PortList[0] != nullptr) pAd->PortList[0]->CurrentChannelIndex = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "%s: ch[0]=%d\n", __func__, channel);
    return channel;
}
