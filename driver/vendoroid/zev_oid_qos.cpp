// The utility's U-APSD, WMM, direct-link, power-management and radio requests. PASSIVE_LEVEL: the power
// requests send firmware commands and null frames; the DLS parameters go to the connection-control machine.
#include "driver/chip/fw_cmd.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/tdls_link.h"
#include "driver/mlme/mlme.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sta_services.h"
#include "driver/vendoroid/vendoroid.h"

namespace {
// Serves the power-save, WMM and direct-link requests and a set of one-letter power commands. Most
// handlers first turn away the driver's own access point, then check the length, and only then
// touch any state. Plain settings end in the port's configuration, while the power-save and
// direct-link sets also act on the link: they send a null frame, tear links down or queue a
// message for the connection-control machine. Direct-link state is split: DLSCapable belongs to
// the port, the DLSEntry table to the adapter.
bool OwnSoftAp(PPORT pPort) { return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP; }
}  // namespace

NDIS_STATUS ZevOidQueryApsdSetting(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const COMMON_CFG& c = pPort->CommonCfg;
        // Bit 0 is the capability, bits 1 to 4 are BE, BK, VI and VO, and bits 5 and 6 hold
        // MaxSPLength. Everything on with MaxSPLength 2 gives 0x1F | 0x40 = 0x5F.
        // ZevOidSetApsdSetting unpacks the same layout, so the two must change together.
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
        // For example, 0x29 turns on the capability and VI, turns off BE, BK and VO, and sets
        // MaxSPLength to 1. Bits above 6 are ignored.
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
        // One byte is enough here, unlike the other switches in these handlers, which want a
        // buffer of ULONG size.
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

namespace {

// DLS entries' parameter record: TimeOut, the count-down kept with it, the peer, Status, Valid.
void PutDlsParam(UCHAR* out, const DLS_ENTRY& e) {
    // The record is written byte by byte, low byte first, so its layout does not depend on how
    // DLS_ENTRY is laid out in memory. A TimeOut of 300 (0x012C) becomes 0x2C, 0x01. The peer
    // address takes bytes 4 to 9, and the record ends at byte 11.
    out[0] = static_cast<UCHAR>(e.TimeOut);
    out[1] = static_cast<UCHAR>(e.TimeOut >> 8);
    out[2] = static_cast<UCHAR>(e.CountDownTimer);
    out[3] = static_cast<UCHAR>(e.CountDownTimer >> 8);
    PlatformMoveMemory(out + 4, e.MacAddr, MAC_ADDR_LEN);
    out[10] = e.Status;
    out[11] = e.Valid;
}

constexpr ULONG kDlsMsgLen = 160;
// One record for each slot of the table, used or not.
constexpr ULONG kDlsParamQueryLen = ZEV_DLS_PARAM_LEN * MAX_NUM_OF_DLS_LINK;
// An exclusive limit: 24 is the highest level accepted.
constexpr ULONG kMaxPowerMgmtLevel = 25;

}  // namespace

NDIS_STATUS ZevOidSetApsdPsm(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Although a whole ULONG is required, only its low byte is read: 0x100 counts as 0.
        const UCHAR value = ZevOidBufferByte(r, 0);
        pPort->CommonCfg.bAPSDForcePowerSave = value;
        // Asking for the state the station is already in sends nothing. On a change the new state
        // is set first, because the null frame is what tells the access point about it.
        if (value != pAd->StaCfg.Psm) {
            MlmeSetPsm(pAd, value);
            XmitSendNullFrame(pAd, pPort, pPort->CommonCfg.TxRate, TRUE);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetDls(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const UCHAR value = ZevOidBufferByte(r, 0);
        // Links are torn down only when the capability goes from on to off. The test needs the old
        // DLSCapable, so the store comes after it. DirectMode 1 selects the TDLS teardown, any
        // other value the DLS one.
        if (pPort->DLSCapable != 0 && value == 0) {
            if (pPort->DirectMode == 1) {
                TdlsTearDownAllLinks(pAd, pPort, TRUE);
            } else {
                DlsTearDownAllLinks(pAd, pPort);
            }
        }
        pPort->DLSCapable = value;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryDlsParam(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Kept outside the lambda because the answer points to it after the lambda has returned.
    UCHAR records[kDlsParamQueryLen];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, kDlsParamQueryLen, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Empty slots are returned too; the caller tells them apart by the Valid byte at the end
        // of each record.
        for (ULONG i = 0; i < MAX_NUM_OF_DLS_LINK; i++) PutDlsParam(records + ZEV_DLS_PARAM_LEN * i, pAd->DLSEntry[i]);
        a.pData = records;
        a.Length = kDlsParamQueryLen;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetDlsParam(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_DLS_PARAM_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // While the port's access point is running, the request is accepted but nothing is queued.
        if (pPort->SoftAP.bAPStart) return NDIS_STATUS_SUCCESS;
        // The whole zero-filled buffer is queued, so the bytes after the record are 0. Success
        // means the parameters were handed over; the connection-control machine handles them
        // later.
        UCHAR msg[kDlsMsgLen] = {};
        PlatformMoveMemory(msg, r->InformationBuffer, ZEV_DLS_PARAM_LEN);
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM, sizeof(msg), msg);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetPowerMgmtRequest(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        if (r->InformationBufferLength < sizeof(ULONG)) {
            *r->pBytesNeeded = sizeof(ULONG);
            return static_cast<NDIS_STATUS>(STATUS_BUFFER_OVERFLOW);
        }
        const ULONG level = ZevOidBufferUlong(r, 0);
        if (level >= kMaxPowerMgmtLevel) return NDIS_STATUS_INVALID_DATA;
        PPORT pPort0 = pAd->PortList[0];
        // An access point has to stay awake for its clients, so the level is accepted without
        // effect while one runs on this port or port 0 is a group owner.
        if (!pPort->SoftAP.bAPStart && pPort0->PortSubtype != PORTSUBTYPE_P2PGO) {
            // Only levels 8 and 16 are passed on as they are; every other accepted level becomes
            // 0, so 24 has the same effect as 0.
            MlmeInfoPnpSetPowerMgmtMode(pAd, level == 8 || level == 16 ? level : 0);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetPowerManagement(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // A command the firmware layer refuses (one in flight at a time) is not reported.
        switch (ZevOidBufferUlong(r, 0)) {
            // The whole ULONG is compared, so 'A' matches only 0x00000041, and case matters: the
            // capitals change the power-management state, the small letters switch the radio. 'A'
            // and 'B' leave FwRadioOffMark as it was.
            case 'A':
                KxCmdSetPmState(pAd, pPort, 4, 1, pAd->CurrentAddress, 1, 100);
                break;
            case 'B':
                KxCmdSetPmState(pAd, pPort, 4, 2, pAd->CurrentAddress, 1, 100);
                break;
            case 'R':
                KxCmdSetPmState(pAd, pPort, 5, 2, pAd->CurrentAddress, 0, 0);
                pAd->FwRadioOffMark = 0;
                break;
            // 'a' and 'b' are a pair: the first switches the radio off and sets the mark, the
            // second switches it on and clears it. The mark follows the request, not the outcome
            // of the command.
            case 'a':
                KxCmdRadioOnOffCtrl(pAd, 2);
                pAd->FwRadioOffMark = 1;
                break;
            case 'b':
                KxCmdRadioOnOffCtrl(pAd, 1);
                pAd->FwRadioOffMark = 0;
                break;
            default:
                // An unknown letter does nothing and still succeeds.
                break;
        }
        return NDIS_STATUS_SUCCESS;
    });
}
