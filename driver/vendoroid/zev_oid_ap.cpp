// The utility's requests for the driver's own SoftAP (its options, access list and station list), the LED
// status and the scan-suppression setting. PASSIVE_LEVEL: a changed hidden-SSID flag rebuilds the beacon
// and the LED status goes to the firmware. The station list is read under the MAC-table lock.
#include "driver/chip/bss_sync.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/phy_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

// Answers vendor requests by handing a lambda to ZevOidQuery or ZevOidSet, which supplies the port
// and takes back a status. The configuration and access-list handlers serve only a port that
// passes this test, while the reconfigure setting refuses such a port. Queries look at the port
// they are given, but the configuration and access-list setters write to PortList[0]. The LED and
// scan handlers ignore the port and work on the adapter.
bool OwnSoftAp(PPORT pPort) { return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP; }

}  // namespace

NDIS_STATUS ZevOidQueryApConfig(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Declared outside the lambda because the answer carries a pointer to it, which must stay
    // valid after the lambda returns.
    VENDOR_AP_CONFIG record;
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_AP_CONFIG_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Zeroing first means that fields not filled below go out as 0, not as stack contents.
        PlatformZeroMemory(&record, sizeof(record));
        record.Burst = pPort->CommonCfg.bEnableTxBurst ? 1 : 0;
        record.Hotspot = pPort->SoftAP.ApCfg.bIsolateInterStaTraffic ? 1 : 0;
        record.HideSsid = pPort->SoftAP.ApCfg.bHideSsid ? 1 : 0;
        record.BGprot = pPort->CommonCfg.UseBGProtection & 0xFF;
        record.ShortSlot = pPort->CommonCfg.bUseShortSlotTime ? 1 : 0;
        record.AgeoutTime = pPort->SoftAP.AgeoutTime;
        a.pData = &record;
        a.Length = ZEV_AP_CONFIG_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetApConfig(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_AP_CONFIG_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        PPORT pPort0 = pAd->PortList[0];
        VENDOR_AP_CONFIG config{};
        PlatformMoveMemory(&config, r->InformationBuffer, sizeof(config));
        // Only the value 1 switches a flag on: 0, 2 or 255 all store false.
        pPort0->CommonCfg.bEnableTxBurst = config.Burst == 1;
        pPort0->SoftAP.ApCfg.bIsolateInterStaTraffic = config.Hotspot == 1;
        pPort0->CommonCfg.UseBGProtection = static_cast<UCHAR>(config.BGprot);
        pPort0->CommonCfg.bUseShortSlotTime = config.ShortSlot == 1;
        // Only the low 16 bits of the age-out time are kept, so a value above 65535 wraps.
        pPort0->SoftAP.AgeoutTime = static_cast<USHORT>(config.AgeoutTime);
        // Reduced to 0 or 1 so that the comparison with the stored flag finds real changes only.
        const UCHAR hide = config.HideSsid == 1 ? 1 : 0;
        const bool running = pPort0->SoftAP.bAPStart;
        if (hide != pPort0->SoftAP.ApCfg.bHideSsid) {
            // Stored before the beacon update so that the new beacon is built from the new flag.
            // On an access point that is not started the flag is still kept, and just the rebuild
            // is skipped.
            pPort0->SoftAP.ApCfg.bHideSsid = hide;
            if (running) {
                // Beacon sync is stopped while the beacon is replaced and then restarted with the
                // configured period. Keep the three calls in this order.
                KxAsicDisableSync(pAd);
                MgntPktUpdateAsicBeacon(pAd, pPort0);
                AsicEnableBssSync(pAd, pPort0->CommonCfg.BeaconPeriod);
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR,
                         "[%s %d] Warn: Prepare re-build Beacon fail (Ap not start up)\n", __func__, __LINE__);
            }
        }
        // Runs even when the SSID flag did not change, because the protection and short-slot
        // settings written above also bear on what is advertised.
        if (running) {
            APUpdateCapabilityAndErpIe(pAd);
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_VENDOR,
                     "[%s %d] Warn: APUpdateCapabilityAndErpIe fail (Ap not start up)\n", __func__, __LINE__);
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetAcl(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (!OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        // A record longer than the list is ignored; one too short to hold its two words is too.
        if (r->InformationBufferLength > ZEV_ACL_MAX_LEN) return NDIS_STATUS_SUCCESS;
        RT_802_11_ACL& acl = pAd->PortList[0]->SoftAP.AccessControlList;
        // Starts from the current list, so bytes the record does not reach keep their present
        // values.
        VENDOR_ACL fresh = acl;
        // Copies as many bytes as the caller sent into a local structure, so it depends on the
        // upper length bound tested above.
        PlatformMoveMemory(&fresh, r->InformationBuffer, r->InformationBufferLength);
        if (fresh.Num > MAX_NUM_OF_ACL_LIST) fresh.Num = MAX_NUM_OF_ACL_LIST;
        // Entries the record did not carry are not part of the new list.
        constexpr ULONG kHead = offsetof(VENDOR_ACL, Entry);
        // The division rounds down, so a partly sent last entry is not counted. The test for a
        // short record keeps the unsigned subtraction from wrapping.
        const ULONG carried =
            r->InformationBufferLength < kHead ? 0 : (r->InformationBufferLength - kHead) / sizeof(RT_802_11_ACL_ENTRY);
        // A record claiming 5 entries but carrying 2 ends with Num = 2, so stale entries from the
        // old list never count as new ones.
        if (fresh.Num > carried) fresh.Num = carried;
        acl = fresh;
        // Must follow the assignment, since it is given only the adapter and has to find the new
        // list there.
        ApUpdateAccessControlList(pAd);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryMacTable(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const ULONG length = r->InformationBufferLength;
        // Another kind of port must offer room for the full table at once. The driver's own access
        // point may offer less, as long as the stations actually present fit.
        if (!OwnSoftAp(pPort) && length < ZEV_MAC_TABLE_LEN) {
            *r->pBytesNeeded = ZEV_MAC_TABLE_LEN;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        // The count written at the end takes four bytes, so even an empty table needs that much
        // room.
        if (length < 4) {
            *r->pBytesNeeded = ZEV_MAC_TABLE_LEN;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        UCHAR* out = static_cast<UCHAR*>(r->InformationBuffer);
        ULONG count = 0;
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        LOCK_STATE lockState;
        NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
        for (MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr && count < MAX_NUM_OF_ACL_LIST;
             e = e->Next) {
            // Entries that are not valid clients or not yet associated are skipped without using
            // up a slot, so the output has no gaps.
            if (e->ValidAsCLI == 0 || e->Sst != SST_ASSOC) continue;
            const ULONG at = offsetof(VENDOR_MAC_TABLE, Entry) + sizeof(VENDOR_MAC_TABLE_ENTRY) * count;
            // Checked before each write, so nothing lands past the caller's buffer. The loop is
            // left with break, not return, because the lock must still be released below.
            if (at + sizeof(VENDOR_MAC_TABLE_ENTRY) > length) {
                status = NDIS_STATUS_INVALID_LENGTH;
                break;
            }
            VENDOR_MAC_TABLE_ENTRY entry;
            PlatformMoveMemory(entry.Addr, e->Addr, MAC_ADDR_LEN);
            entry.Aid = e->Aid;
            entry.Psm = e->Psm;
            entry.TxPhyCfg = READ_PHY_CFG_DOUBLE_WORD(pAd, &e->TxPhyCfg);
            PlatformMoveMemory(out + at, &entry, sizeof(entry));
            count++;
        }
        NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
        if (status != NDIS_STATUS_SUCCESS) {
            *r->pBytesNeeded = ZEV_MAC_TABLE_LEN;
            return status;
        }
        // Written only after a complete walk, so a failed query leaves Num untouched even if some
        // entries were already stored.
        const ULONG num = count;
        PlatformMoveMemory(out + offsetof(VENDOR_MAC_TABLE, Num), &num, sizeof(num));
        // The answer was built in the request's own buffer, and its length covers just the entries
        // written.
        a.pData = out;
        a.Length = offsetof(VENDOR_MAC_TABLE, Entry) + sizeof(VENDOR_MAC_TABLE_ENTRY) * count;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetReconfigAp(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        // The test is the reverse of the one in the configuration handlers: here the driver's own
        // access point is the port refused.
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        pPort->ReconfigAPSelbyUser = ZevOidBufferUlong(r, 0);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetLedMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_NO_GATE | ZEV_PASSIVE, [&](PPORT) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_LED_MODE_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // The LED status is the byte at offset 4 of the record. Any result other than
        // LED_STATUS_HANDLED is reported as a failure.
        return LedCtrlSetLed(pAd, ZevOidBufferByte(r, 4)) == LED_STATUS_HANDLED ? NDIS_STATUS_SUCCESS
                                                                                : NDIS_STATUS_FAILURE;
    });
}

NDIS_STATUS ZevOidQuerySuppressScan(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        // A single number goes back in Value, so no record or pointer is needed.
        a.Value = pAd->SuppressScan;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetSuppressScan(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Held on the adapter, so one setting applies whichever port the request came through.
        pAd->SuppressScan = ZevOidBufferUlong(r, 0);
        return NDIS_STATUS_SUCCESS;
    });
}
