// The utility's U-APSD, WMM, direct-link and radio requests. The request's context; port fields only.
#include "driver/vendoroid/vendoroid.h"

namespace {
bool OwnSoftAp(PPORT pPort) { return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP; }
}  // namespace

NDIS_STATUS ZevOidQueryApsdSetting(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const COMMON_CFG& c = pPort->CommonCfg;
        a.Value = (c.bAPSDCapable ? 0x1u : 0u) | (c.bAPSDAC_BE ? 0x2u : 0u) | (c.bAPSDAC_BK ? 0x4u : 0u) |
                  (c.bAPSDAC_VI ? 0x8u : 0u) | (c.bAPSDAC_VO ? 0x10u : 0u) | ((c.MaxSPLength & 0x3u) << 5);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetApsdSetting(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG w = ZevOidBufferUlong(r, 0);
        COMMON_CFG& c = pPort->CommonCfg;
        c.bAPSDCapable = (w & 0x1) != 0;
        c.bAPSDAC_BE = (w & 0x2) != 0;
        c.bAPSDAC_BK = (w & 0x4) != 0;
        c.bAPSDAC_VI = (w & 0x8) != 0;
        c.bAPSDAC_VO = (w & 0x10) != 0;
        c.MaxSPLength = static_cast<UCHAR>((w >> 5) & 0x3);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryApsdPsm(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        a.Value = pPort->CommonCfg.bAPSDForcePowerSave;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWmm(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Value = pPort->CommonCfg.bWmmCapable;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetWmm(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, 1, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        pPort->CommonCfg.bWmmCapable = ZevOidBufferByte(r, 0);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryDls(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        a.Value = pPort->DLSCapable;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetRadio(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Accepted and ignored: the radio is switched by the power requests, not here.
    return ZevOidSet(pAd, r, __func__, ZEV_NO_GATE, [](PPORT) { return NDIS_STATUS_SUCCESS; });
}
