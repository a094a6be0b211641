// The utility's status, information and statistics requests: adapter and link state, versions, signal
// figures, rates, counters, the access point's event log and the MIB snapshot. Reads of adapter and port
// fields without a lock (a value the receive path changes meanwhile may be read half-updated); the MIB and
// statistics reads touch the chip and so run at PASSIVE_LEVEL.
#include "driver/chip/phy_cfg.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/reg_dump.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port_counters.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

// The link-status record's rate table (500 kb/s units), by the port's transmit-rate index.
constexpr UCHAR kLinkRateTable[15] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108, 144, 200, 120};

// Stores v low byte first, one byte at a time, so p needs no alignment and the record layout does
// not depend on structure packing: 0x12345678 goes out as 78 56 34 12. The caller guarantees 4
// writable bytes.
void PutUlong(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}

void PutUlong64(UCHAR* p, ULONG64 v) {
    PutUlong(p, static_cast<ULONG>(v));
    PutUlong(p + 4, static_cast<ULONG>(v >> 32));
}

ULONG RxPathCount(PADAPTER pAd) { return pAd->HwCfg.AntCfgNic.field.RxPath; }

// The group-owner condition of the RSSI and link-quality answers: Wi-Fi Direct runs on a port that is not
// disabled, the requesting port is an operating group owner and the adapter is in station mode.
bool GroupOwnerCondition(PADAPTER pAd, PPORT pPort) {
    if (pAd->pP2pCtrll == nullptr || pAd->pP2pCtrll->pP2pDevicePort == nullptr) return false;
    if (pAd->pP2pCtrll->pP2pDevicePort->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return false;
    // The connect state is the requesting port's, the operating mode the whole adapter's. The >=
    // also takes in the states numbered above ZEV_P2P_I_AM_GO_OP, so renumbering that enumeration
    // changes this answer.
    return pPort->P2PCfg.P2PConnectState >= ZEV_P2P_I_AM_GO_OP && pAd->OpMode == OPMODE_STA;
}

NDIS_STATUS RssiOfPath(PADAPTER pAd, PVENDOR_OID_REQUEST r, ULONG path, const char* who) {
    return ZevOidQuery(pAd, r, who, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // Path 0 is answered without a look at the path count; path 1 needs a count of at least 2,
        // path 2 at least 3.
        if (path >= 1 && RxPathCount(pAd) < path + 1) return NDIS_STATUS_NOT_SUPPORTED;
        const CHAR rssi = GroupOwnerCondition(pAd, pPort) ? pPort->SoftAP.ApCfg.RssiSample.LastRssi[path]
                                                          : pPort->RssiSample.LastRssi[path];
        // The signed sample is widened through LONG so that its sign survives in the 32-bit
        // answer: -60 goes out as 0xFFFFFFC4.
        a.Value = static_cast<ULONG>(static_cast<LONG>(rssi));
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS SnrOfPath(PADAPTER pAd, PVENDOR_OID_REQUEST r, ULONG path, const char* who) {
    return ZevOidQuery(pAd, r, who, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (path >= 1 && RxPathCount(pAd) < path + 1) return NDIS_STATUS_NOT_SUPPORTED;
        // Taken as an unsigned byte, 0 to 255: a sample with its top bit set must not turn
        // negative before the subtraction below.
        const LONG s = static_cast<UCHAR>(pPort->RssiSample.LastSnr[path]);
        // The higher the raw sample, the lower the answer: 75 gives 160 * 3 / 16 = 30, 235 gives
        // 0. Multiplying before dividing keeps the precision. Above 235 the result is negative,
        // 255 giving -60 / 16 = -3, and reaches the caller as 0xFFFFFFFD.
        a.Value = static_cast<ULONG>((235 - s) * 3 / 16);
        return NDIS_STATUS_SUCCESS;
    });
}

// The display rate word of Word into a (4 bytes on generation-2 chips, else 2).
void RateAnswer(PADAPTER pAd, ULONG Word, VENDOR_QUERY_ANSWER& a) {
    // IndicateRateForUi gets both the word and its size to fill. The size then replaces the 4-byte
    // length preset by ZevOidQueryEnter; left at 0, the request would succeed with nothing
    // written.
    ULONG size = 0;
    a.Value = 0;
    IndicateRateForUi(pAd, &Word, &a.Value, &size);
    a.Length = size;
}

}  // namespace

NDIS_STATUS ZevOidQueryAdapterState(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Value = (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 ? 1 : 0;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryVendor(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT, VENDOR_QUERY_ANSWER& a) {
        a.Value = ZEV_VENDOR_ID;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryCurrentChannelId(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_INVALID_OID;
        a.Value = pPort->Channel;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryStatistics(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Lives outside the body because a.pData points at it and ZevOidQueryTail copies from it after
    // the body has returned.
    UCHAR record[ZEV_STATISTICS_LEN];
    // ZEV_PASSIVE makes the entry refuse with NDIS_STATUS_RESOURCES above PASSIVE_LEVEL, before
    // the counter update below can run.
    return ZevOidQuery(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // Tested before the update, so that a buffer too small costs no counter read. A longer
        // buffer is taken.
        if (r->InformationBufferLength < ZEV_STATISTICS_LEN) {
            *r->pBytesNeeded = ZEV_STATISTICS_LEN;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        NICUpdateRawCounters(pAd);
        PORT_STATISTICS& s = pPort->Statistics;
        // Frames sent are never fewer than frames sent successfully as fragments.
        if (s.ullTransmittedFragmentCount < s.ullTransmittedFrameCount) {
            // The raised count is stored in the port's own statistics, not just in the answer, so
            // this query changes what later readers see: 90 fragments against 100 frames become
            // 100.
            s.ullTransmittedFragmentCount = s.ullTransmittedFrameCount;
        }
        // The record is an array of 8-byte slots, slot n at byte 8 * n. Slots 0 and 13 to 21 are
        // not filled below: they go out as zeros instead of leftover stack bytes.
        PlatformZeroMemory(record, sizeof(record));
        PutUlong64(record + 8 * 1, s.ullTransmittedFragmentCount);
        PutUlong64(record + 8 * 2, s.ullTransmittedFrameCount);
        // The failures as the operating system's statistics count them.
        PutUlong64(record + 8 * 3, PortCurrentPhyCounters(pPort).ullFailedCount);
        PutUlong64(record + 8 * 4, s.ullTransmittedFrameCount);
        PutUlong64(record + 8 * 5, pPort->MacUcastCounters.ullTransmittedFailureFrameCount);
        PutUlong64(record + 8 * 6, pPort->MacMcastCounters.ullTransmittedFailureFrameCount);
        PutUlong64(record + 8 * 7, s.ullUcastTransmittedFrameCount);
        PutUlong64(record + 8 * 8, s.ullMcastTransmittedFrameCount);
        // Slot 9 carries its low word in hundredths.
        const ULONG64 fcs = pAd->Counter.RxFcsErrorTotal;
        // The cast comes before the division, so just the low 32 bits are divided and the
        // remainder is dropped: 12345 errors give 123. The high word follows undivided.
        PutUlong(record + 8 * 9, static_cast<ULONG>(fcs) / 100);
        PutUlong(record + 8 * 9 + 4, static_cast<ULONG>(fcs >> 32));
        PutUlong64(record + 8 * 10, pAd->Counter.RxFrameCount);
        PutUlong64(record + 8 * 11, pAd->RxBcastMcastCount);
        PutUlong64(record + 8 * 12, PortReceiveNoBufferCount(pPort));
        // A different counter from slot 10's, which lives in pAd->Counter; ZevOidSetResetCounters
        // clears both.
        PutUlong64(record + 8 * 22, pAd->RxFrameCount);
        a.pData = record;
        a.Length = ZEV_STATISTICS_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryRssi0(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return RssiOfPath(pAd, r, 0, __func__); }
NDIS_STATUS ZevOidQueryRssi1(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return RssiOfPath(pAd, r, 1, __func__); }
NDIS_STATUS ZevOidQueryRssi2(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return RssiOfPath(pAd, r, 2, __func__); }
NDIS_STATUS ZevOidQuerySnr0(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return SnrOfPath(pAd, r, 0, __func__); }
NDIS_STATUS ZevOidQuerySnr1(PADAPTER pAd, PVENDOR_OID_REQUEST r) { return SnrOfPath(pAd, r, 1, __func__); }

NDIS_STATUS ZevOidQuerySnr2(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT, VENDOR_QUERY_ANSWER&) { return NDIS_STATUS_NOT_SUPPORTED; });
}

NDIS_STATUS ZevOidQueryNoiseLevel(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // The legacy baseband copy this came from is never written on this chip generation: always 0.
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT, VENDOR_QUERY_ANSWER&) { return NDIS_STATUS_SUCCESS; });
}

// Reading consumes the log: after a success under kN6QueryEventTable, ZevOidQueryTail clears
// ApEventTab, whereas a refused request leaves the records for the next one.
NDIS_STATUS ZevOidQueryEventTable(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR header[8];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (pPort->PortSubtype != PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_INVALID_OID;
        // The buffer must have the full table's length even when few records are logged: the body
        // writes straight into it, before the tail's own length check.
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_EVENT_TABLE_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        ULONG count = pAd->ApEventTab.Num;
        if (count > MAX_NUM_OF_EVENT) count = MAX_NUM_OF_EVENT;
        // The answer is written in place: count, four zero bytes, then the first count records.
        UCHAR* out = static_cast<UCHAR*>(r->InformationBuffer);
        PutUlong(header, count);
        PutUlong(header + 4, 0);
        PlatformMoveMemory(out, header, sizeof(header));
        for (ULONG i = 0; i < count; i++) {
            const RT_802_11_EVENT_LOG& e = pAd->ApEventTab.Log[i];
            // Each record takes 16 bytes: time at 0, address at 8, event code at 14. Record 2
            // starts at 8 + 32 = 40.
            UCHAR* rec = out + 8 + 16 * i;
            PutUlong64(rec, e.SystemTime);
            PlatformMoveMemory(rec + 8, e.Addr, MAC_ADDR_LEN);
            rec[14] = static_cast<UCHAR>(e.Event);
            rec[15] = static_cast<UCHAR>(e.Event >> 8);
        }
        // Pointing at the request buffer itself makes the tail skip its copy. The length below
        // counts the bytes filled, not the buffer's size: three records give 56.
        a.pData = out;
        a.Length = 8 + 16 * count;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryPortUsage(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Bits 0 and 31 are set in every answer; bits 1 to 30 stand for the ports of the same
        // index. With ports 1 and 3 active the answer is 0x8000000B.
        a.Value = 0x80000001;
        // Three limits: the adapter's port count, the size of PortList, and bit 31, which a port
        // must not touch.
        for (ULONG i = 1; i < pAd->NumberOfPorts && i < MAX_NUM_OF_PORTS && i < 31; i++) {
            if (pAd->PortList[i] != nullptr && pAd->PortList[i]->bActive == 1) a.Value |= 1u << i;
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryUsbVersion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_INVALID_OID;
        // Judged by the bulk-out packet size: 512 bytes, the high-speed size, gives 2; 64 gives 1,
        // and so does an adapter without a pHifCfg.
        a.Value = pAd->pHifCfg != nullptr && pAd->pHifCfg->BulkOutMaxPacketSize > 511 ? 2 : 1;
        return NDIS_STATUS_SUCCESS;
    });
}

namespace {
// The answer is a single byte, so its length replaces the preset 4 and a 1-byte buffer is enough.
// flag is declared outside the body to outlive it until the tail's copy.
NDIS_STATUS InitializationState(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* who) {
    UCHAR flag = 0;
    return ZevOidQuery(pAd, r, who, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        flag = pPort->bPortInitialized ? 1 : 0;
        a.pData = &flag;
        a.Length = 1;
        return NDIS_STATUS_SUCCESS;
    });
}
}  // namespace

NDIS_STATUS ZevOidQueryInitializationState(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return InitializationState(pAd, r, __func__);
}
NDIS_STATUS ZEVOidQueryInitializationState(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return InitializationState(pAd, r, __func__);
}

NDIS_STATUS ZevOidQueryEepromBandwidth(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (pPort->PortSubtype != PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_INVALID_OID;
        // The configuration holds disable bits, the answer enable bits: bit 0 for G, bit 1 for A.
        // Neither disabled gives 3, only G disabled gives 2.
        a.Value = (pAd->HwCfg.NicConfig2.field.bDisableBW40ForG == 0 ? 0x1u : 0u) |
                  (pAd->HwCfg.NicConfig2.field.bDisableBW40ForA == 0 ? 0x2u : 0u);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryHwArchitectureVersion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        a.Value = OidQueryHwVersion(pAd);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryHwCapabilities(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Declared out here because the tail still reads from it after the body returns; freeing it
    // inside the body would leave a.pData pointing at released memory.
    PUCHAR work = nullptr;
    const NDIS_STATUS status = ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (PlatformAllocateMemory(pAd, reinterpret_cast<PVOID*>(&work), 256, ZEV_POOL_TAG) != STATUS_SUCCESS) {
            // Keeps the release at the end from running on a failed allocation.
            work = nullptr;
            return NDIS_STATUS_RESOURCES;
        }
        PlatformZeroMemory(work, 256);
        ULONG needed = 0;
        // On a false return needed tells the two cases apart: 0 is a plain failure, anything else
        // the length the caller must bring.
        if (!OidQueryHwChipCapability(pAd, pPort, work, r->InformationBufferLength, &needed)) {
            if (needed == 0) return NDIS_STATUS_FAILURE;
            *r->pBytesNeeded = needed;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        a.pData = work;
        a.Length = 8;
        return NDIS_STATUS_SUCCESS;
    });
    if (work != nullptr) PlatformFreeMemory(work, 256);
    return status;
}

NDIS_STATUS ZevOidQueryMib(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        if (r->InformationBufferLength < KX_MIB_SNAPSHOT_LEN) {
            *r->pBytesNeeded = KX_MIB_SNAPSHOT_LEN;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        // Writes into the caller's buffer directly, which is why the length was settled first and
        // why the tail has nothing to copy.
        QueryMibCountersA(pAd, static_cast<PUCHAR>(r->InformationBuffer));
        QueryMibCountersB(pAd);
        a.pData = r->InformationBuffer;
        a.Length = KX_MIB_SNAPSHOT_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryLinkStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR record[ZEV_LINK_STATUS_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_LINK_STATUS_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // An index past the table reads its last rate rather than past its end.
        UCHAR index = pPort->CommonCfg.TxRate;
        if (index >= sizeof(kLinkRateTable)) index = sizeof(kLinkRateTable) - 1;
        const ULONG quality = GroupOwnerCondition(pAd, pPort) ? 100 : pPort->ChannelQuality;
        const ULONG64 sent = pAd->pHifCfg != nullptr ? pAd->pHifCfg->BulkOut.TransmittedByteCount : 0;
        // The table counts in half megabits: index 11 gives 108, or 54 Mb/s.
        PutUlong(record, kLinkRateTable[index]);
        PutUlong(record + 4, quality);
        // Only the low 32 bits fit the record: the figure wraps at 4 GiB.
        PutUlong(record + 8, static_cast<ULONG>(sent));
        PutUlong(record + 12, pAd->Counter.RxByteCount);
        PutUlong(record + 16, pPort->CentralChannel);
        a.pData = record;
        a.Length = ZEV_LINK_STATUS_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryEepromVersion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // No part of the driver records an EEPROM version word: the answer is 0.
    return ZevOidQuery(pAd, r, __func__, 0, [](PPORT, VENDOR_QUERY_ANSWER&) { return NDIS_STATUS_SUCCESS; });
}

NDIS_STATUS ZevOidQueryFirmwareVersion(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // ZEV_NO_GATE lets every port type ask; the port itself must still exist.
    return ZevOidQuery(pAd, r, __func__, ZEV_NO_GATE, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        a.Value = pAd->FwVersion;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_VENDOR, "Query:ZEV_OID_N6_QUERY_FIRMWARE_VERSION (=0x%08x)\n", a.Value);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryLastRxRate(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // The station port keeps its AP entry from initialisation: a peer only while the link is up.
        const MAC_TAB_ENTRY* pEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (pEntry == nullptr || pEntry->ValidAsCLI == 0) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_VENDOR, "%s(), %d, [ERROR] pBssidMacTabEntry is null \n", __func__,
                     __LINE__);
            return NDIS_STATUS_FAILURE;
        }
        RateAnswer(pAd, pEntry->LastRxRate, a);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryLastTxRate(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        ULONG cfg = pPort->CommonCfg.TxPhyCfg;
        // With a fixed rate on a generation-2 chip, six fields come from the fixed setting and the
        // remaining bits stay the port's. cfg is a copy, so the port's own setting is not altered.
        if (pAd->bFixedTxRate && pAd->chipCap.ChipGeneration == 2) {
            const ULONG* fixed = &pAd->FixedTxPhyCfg;
            WRITE_PHY_CFG_STBC(pAd, &cfg, READ_PHY_CFG_STBC(pAd, fixed));
            WRITE_PHY_CFG_SHORT_GI(pAd, &cfg, READ_PHY_CFG_SHORT_GI(pAd, fixed));
            WRITE_PHY_CFG_MCS(pAd, &cfg, READ_PHY_CFG_MCS(pAd, fixed));
            WRITE_PHY_CFG_MODE(pAd, &cfg, READ_PHY_CFG_MODE(pAd, fixed));
            WRITE_PHY_CFG_BW(pAd, &cfg, READ_PHY_CFG_BW(pAd, fixed));
            WRITE_PHY_CFG_NSS(pAd, &cfg, READ_PHY_CFG_NSS(pAd, fixed));
        }
        RateAnswer(pAd, cfg, a);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryExtraInfo(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        a.Value = pAd->ExtraInfo;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryStbcRxCount(PADAPTER, PVENDOR_OID_REQUEST) { return NDIS_STATUS_INVALID_OID; }
NDIS_STATUS ZevOidQueryStbcTxCount(PADAPTER, PVENDOR_OID_REQUEST) { return NDIS_STATUS_INVALID_OID; }

// Adapter-wide counters are cleared along with the statistics of the requesting port alone; other
// ports keep theirs. The body reads no data, so a buffer of any length is accepted and reported as
// read.
NDIS_STATUS ZevOidSetResetCounters(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        pAd->RxFrameCount = 0;
        PlatformZeroMemory(&pAd->Counter, sizeof(pAd->Counter));
        PlatformZeroMemory(&pPort->Statistics, sizeof(pPort->Statistics));
        pAd->RxBcastMcastCount = 0;
        if (pAd->pHifCfg != nullptr) pAd->pHifCfg->BulkOut.TransmittedByteCount = 0;
        return NDIS_STATUS_SUCCESS;
    });
}
