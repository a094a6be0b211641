// The utility's Wi-Fi Direct configuration request: exactly one 1,232-byte record, applied by the Wi-Fi
// Direct layer (driver/p2p/p2p_config_oid.cpp), which answers for the record's content.
#include "driver/p2p/p2p_ctrl.h"
#include "driver/vendoroid/vendor_request.h"
#include "driver/vendoroid/vendoroid.h"

NDIS_STATUS ZevOidSetP2pConfig(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(P2P_CONFIG_RECORD), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        return P2pSetConfigFromOid(pAd, pPort, r->InformationBufferLength, r->InformationBuffer);
    });
}
