// The utility's PHY, rate, antenna, operation-mode and region requests. PASSIVE_LEVEL (the PHY-mode and
// region sets rebuild the channel list and rate sets; the antenna sets program the chip).
#include "driver/chip/calibration.h"
#include "driver/chip/phy_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/ht_cfg.h"
#include "driver/sta/op_mode.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sta_services.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

// Handles the requests that read or change the PHY mode, transmit power, fixed rate, antenna,
// operation mode and region. Each handler passes a lambda to ZevOidQuery or ZevOidSet, which gives
// it the port; a query fills in a value or a pointer and length, and a set checks its input and
// then stores it. Most settings sit in the port's CommonCfg, but the scan table, OpMode and HwCfg
// belong to the whole adapter, so a request on one port can affect the others. The PHY-mode and
// region sets share the scan-table reset below.
void EmptyScanTables(PADAPTER pAd) {
    BssTableInit(&pAd->ScanTab);
    BssTableClearSecondary(pAd);
}

// The diversity flag is 1 only around the AsicSetRxAnt call and ends at 0, so the configuration
// afterwards reads the same as after ZevOidSetDisableAntennaDiversity. Antenna 0 is the main one,
// 1 the auxiliary.
NDIS_STATUS FixedAntenna(PADAPTER pAd, PVENDOR_OID_REQUEST r, UCHAR ant, const char* who) {
    return ZevOidSet(pAd, r, who, ZEV_PASSIVE, [&](PPORT) {
        pAd->HwCfg.NicConfig2.field.AntDiversity = 1;
        AsicSetRxAnt(pAd, ant);
        pAd->HwCfg.NicConfig2.field.AntDiversity = 0;
        return NDIS_STATUS_SUCCESS;
    });
}

}  // namespace

NDIS_STATUS ZevOidQueryPhyMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Value = pPort->CommonCfg.PhyMode;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetPhyMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT) {
        // The length must pass before the buffer is read, and before the tables are emptied: a
        // refused request leaves the scan results alone.
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG mode = ZevOidBufferUlong(r, 0);
        // Always port 0, whatever the request's port.
        PPORT pPort0 = pAd->PortList[0];
        // Done even when the requested mode equals the current one; the region set, by contrast,
        // compares first.
        EmptyScanTables(pAd);
        if (pPort0->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
            // The driver's own access point falls back to no cipher with this request, so a
            // utility that wants encryption has to set the cipher again after the mode.
            pPort0->PortCfg.WepStatus = 0;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "[%s][LINE_%d] Reset Cipher to Open-NONE\n", __func__,
                     __LINE__);
        }
        // This is a different field from the one ZevOidQueryPhyMode reports, which is
        // CommonCfg.PhyMode.
        pPort0->CommonCfg.InitPhyMode = static_cast<UCHAR>(mode);
        MlmeInfoSetPhyMode(pAd, pPort0, mode, FALSE);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryTxPowerLevel1(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Value = pPort->CommonCfg.TxPowerLevel;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetTxPowerLevel1(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        ULONG level = ZevOidBufferUlong(r, 0);
        // Values up to 100 are kept as they are; anything larger becomes the all-ones value. So
        // 100 is stored as 100 and 101 as 0xFFFFFFFF, in both fields below.
        if (level > 100) level = 0xFFFFFFFF;
        pPort->CommonCfg.TxPowerLevel = level;
        pPort->CommonCfg.TxPowerDefault = level;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQuerySsNum(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // No part of the driver sets a stream-number value: the answer is 0.
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT, VENDOR_QUERY_ANSWER&) { return NDIS_STATUS_SUCCESS; });
}

NDIS_STATUS ZevOidSetSsNum(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [](PPORT pPort) {
        // The value is accepted without being read or stored; only the driver's own access point
        // refuses the request.
        return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP ? NDIS_STATUS_INVALID_OID : NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetFixedRate(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        ULONG needed = 0;
        // OidSetTxFixedRate judges the buffer itself, so no length check comes first. Each failure
        // it returns is reported as a length error, with the size it asked for, or 0 if it set
        // none.
        if (!OidSetTxFixedRate(pAd, pPort->PortNumber, static_cast<const UCHAR*>(r->InformationBuffer),
                               r->InformationBufferLength, &needed)) {
            *r->pBytesNeeded = needed;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetDisableAntennaDiversity(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT) {
        // Only the flag changes. No chip call is made here, which is why this set does not ask for
        // ZEV_PASSIVE as the fixed-antenna sets do.
        pAd->HwCfg.NicConfig2.field.AntDiversity = 0;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetFixedMainAntenna(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return FixedAntenna(pAd, r, 0, __func__); }
NDIS_STATUS ZevOidSetFixedAuxAntenna(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return FixedAntenna(pAd, r, 1, __func__); }

NDIS_STATUS ZevOidQueryOpMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        a.Value = pAd->OpMode;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetOpMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Only the low byte counts. It is stored first because MlmeInfoOPModeSwitching takes no
        // mode argument and has just the adapter to work from.
        pAd->OpMode = ZevOidBufferByte(r, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "Set::ZEV_OID_N6_SET_OP_MODE (=%d)\n",
                 static_cast<int>(pAd->OpMode));
        MlmeInfoDisablePromiscuousMode(pAd);
        // Every failure of the switch reaches the caller as the same status, whatever the cause
        // was.
        return MlmeInfoOPModeSwitching(pAd) == NDIS_STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_OID;
    });
}

// The highest region codes offered to the utility in each band.
constexpr ULONG UI_MAX_REGION_CODE_IN_BG_BAND = 7;
constexpr ULONG UI_MAX_REGION_CODE_IN_A_BAND = 17;

NDIS_STATUS ZevOidQueryCountryRegion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // From the top byte down: highest A-band code, highest BG code, current A-band code,
        // current BG code. With A-band region 7 and BG region 1 the answer is 0x11070701.
        a.Value = (UI_MAX_REGION_CODE_IN_A_BAND << 24) | (UI_MAX_REGION_CODE_IN_BG_BAND << 16) |
                  (static_cast<ULONG>(pPort->CommonCfg.CountryRegionABand) << 8) | pPort->CommonCfg.CountryRegion;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetCountryRegion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // The two low bytes are in the order the query returns them, so a queried value can be
        // sent back unchanged; the upper two bytes are ignored.
        const UCHAR bg = ZevOidBufferByte(r, 0);
        const UCHAR aBand = ZevOidBufferByte(r, 1);
        // The comparison needs the old codes, so it has to stay ahead of the stores below. Setting
        // the same region again keeps the scan results.
        if (bg != pPort->CommonCfg.CountryRegion || aBand != pPort->CommonCfg.CountryRegionABand) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR,
                     "Set::ZEV_OID_N5_SET_COUNTRY_REGION (Clean the scan table)\n");
            EmptyScanTables(pAd);
        }
        pPort->CommonCfg.CountryRegion = bg;
        pPort->CommonCfg.CountryRegionABand = aBand;
        // The PHY mode stays the same; it is applied again so that the channel list is rebuilt for
        // the region. Both codes must already be stored by then.
        MlmeInfoSetPhyMode(pAd, pPort, pPort->CommonCfg.PhyMode, TRUE);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryManualChList(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Declared outside the lambda because the answer holds only a pointer to it, which is used
    // after the lambda has returned.
    UCHAR words[ZEV_MANUAL_CH_LIST_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_MANUAL_CH_LIST_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const USHORT w[3] = {pAd->HwCfg.EEPROMManualChannelList, pAd->HwCfg.EEPROMManualChannelList_A_Band_0,
                             pAd->HwCfg.EEPROMManualChannelList_A_Band_1};
        // Low byte first, whatever the host's order: 0x1234 goes out as 0x34, 0x12. Three words
        // fill bytes 0 to 5.
        for (ULONG i = 0; i < 3; i++) {
            words[2 * i] = static_cast<UCHAR>(w[i]);
            words[2 * i + 1] = static_cast<UCHAR>(w[i] >> 8);
        }
        a.pData = words;
        a.Length = ZEV_MANUAL_CH_LIST_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryHtPhymode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Zeroed because the whole structure is returned: bytes not assigned below go out as 0. It
    // must also outlive the lambda.
    HT_PHYMODE_RECORD rec{};
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // The station port keeps its AP entry from initialisation: a peer only while the link is up.
        const MAC_TAB_ENTRY* pEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        // This status stands for a missing or inactive peer here, not for the size of the caller's
        // buffer.
        if (pEntry == nullptr || pEntry->ValidAsCLI == 0) return NDIS_STATUS_BUFFER_TOO_SHORT;
        const ULONG* tx = &pEntry->TxPhyCfg;
        const UCHAR mode = pPort->CommonCfg.PhyMode;
        rec.PhyMode = mode;
        rec.TransmitNo = static_cast<UCHAR>(pAd->HwCfg.AntCfgNic.field.TxPath);
        rec.HtMode = static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, tx));
        // 3 means the centre lies below the control channel, 1 everything else. Channel 40 with
        // centre 38 gives 3; channel 36 with centre 38 gives 1, and so does a centre equal to the
        // channel.
        rec.ExtOffset = pPort->CentralChannel < pPort->Channel ? 3 : 1;
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, tx);
        // In the VHT modes the low four bits hold the MCS and the bits above them the NSS field:
        // MCS 9 with an NSS field of 1 gives 0x19. Other modes return the MCS field alone.
        rec.MCS = static_cast<UCHAR>(
            mode == PHY_11VHT || mode == PHY_11VHT5G_ONLY ? (mcs & 0xF) | (READ_PHY_CFG_NSS(pAd, tx) << 4) : mcs);
        rec.BW = static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, tx));
        rec.STBC = static_cast<UCHAR>(READ_PHY_CFG_STBC(pAd, tx));
        rec.SHORTGI = static_cast<UCHAR>(READ_PHY_CFG_SHORT_GI(pAd, tx));
        rec.VhtCentralChannel = pPort->CentralChannel;
        a.pData = &rec;
        a.Length = sizeof(rec);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetHtPhymode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(HT_PHYMODE_RECORD), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // A copy: the caller's record is input and stays as it was.
        HT_PHYMODE_RECORD rec;
        PlatformMoveMemory(&rec, r->InformationBuffer, sizeof(rec));
        if (pPort->PortType == PORT_TYPE_EXT_STA) {
            // A station port always uses the adapter's configured transmit path count; the
            // caller's number is overridden.
            rec.TransmitNo = static_cast<UCHAR>(pAd->HwCfg.AntCfgNic.field.TxPath);
        }
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
            pPort->PortCfg.WepStatus = 0;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "Reset Cipher to Open-NONE\n");
        }
        // The test looks at the port's current mode, not at rec.PhyMode, and relies on the order
        // of the mode constants. In a mode up to PHY_11G the record is accepted without effect, so
        // the PHY mode has to be set first.
        if (pPort->CommonCfg.PhyMode > PHY_11G) MlmeInfoSetHtVht(pAd, pPort, &rec);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "Set:: ZEV_OID_N6_SET_HT_PHYMODE, Setting complete\n");
        return NDIS_STATUS_SUCCESS;
    });
}
