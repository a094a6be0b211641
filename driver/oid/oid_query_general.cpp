// The general and 802.3 queries (see oid_query_general.h). Each handler prepares its answer in one small
// function and runs it in N5QueryFrame, which checks the port and the caller's buffer and copies.
#include "driver/oid/oid_query_general.h"

#include "driver/chip/phy_cfg.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/vht.h"
#include "driver/security/cipher_key.h"
#include "driver/sta/link_metrics.h"
#include "platform/trace/trace.h"

// Answers NDIS OID queries from fixed values, adapter and port fields, and a statistics callback.
// Each handler goes through N5QueryFrame, which finds the port from the request, clears an
// N5_QUERY, lets the handler's lambda record where the answer lies and how long it is, and only
// then touches the caller's buffer. The lambdas mostly do this through Scalar, Field and Counter.
// An answer left at length zero counts as success without data. Link speed is worked out
// separately in N5QueryLinkSpeed, from the port's transmit setting or its capabilities.
ULONG DriverVersionValue = 0x00000501;

namespace {

// NDIS_MEDIUM values; ByMedium picks between this one and the native 802.11 one, so the supported
// and in-use media answers agree.
constexpr ULONG kNdisMedium8023 = 0;
constexpr ULONG kNdisMediumNative80211 = 16;
constexpr ULONG kPhysicalMediumWirelessLan = 1;
constexpr ULONG kMacOptions = 15;  // copy look-ahead data, receive serialized, transfers not pend, no loopback
constexpr ULONG kMulticastListSize = 32;
constexpr UCHAR kPhy11B = 1;
// The three WEP values match DOT11_CIPHER_ALGORITHM: 40-bit, 104-bit and WEP of any key length.
// WepOrTkip must test all three, since the stored status may hold any of them.
constexpr ULONG kCipherWep40 = 1;
constexpr ULONG kCipherWep104 = 5;
constexpr ULONG kCipherWep = 0x101;

// Port types 0 and 2 are the ones refused when a handler asks for the port check.
bool StationType(ULONG PortType) { return PortType == 1 || PortType >= 3; }

// Relies on QueryData still pointing at QueryValue, as N5QueryFrame sets it before calling
// Prepare. A Length below 4 sends the low bytes on a little-endian machine: 0x0501 with Length 2
// goes out as 01 05.
BOOLEAN Scalar(N5_QUERY* q, ULONG Value, ULONG Length = sizeof(ULONG)) {
    q->QueryValue = Value;
    q->QueryLength = Length;
    return TRUE;
}

// Keeps only the pointer, and the copy happens after Prepare has returned. The memory must
// therefore outlive the lambda: adapter, port or N5_QUERY storage will do, a local variable will
// not.
BOOLEAN Field(N5_QUERY* q, const VOID* p, ULONG Length) {
    q->QueryData = p;
    q->QueryLength = Length;
    return TRUE;
}

// One value for the native 802.11 medium of pennoc and another for the 802.3 medium of ostrel.
ULONG ByMedium(ULONG Native, ULONG Ethernet) {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    // Without a platform table the native value is used, so ByMedium(2318, 1500) then gives 2318.
    return pOs != nullptr && pOs->bEthernetMedium ? Ethernet : Native;
}

// The 64-bit count of a counter OID from the build's statistics, or no data where it keeps none.
BOOLEAN Counter(PPORT pPort, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    // QueryLength is still 0 here, so the frame reports success with BytesNeeded 0 and leaves
    // BytesWritten as it was.
    if (pOs == nullptr || pOs->pfnQueryStatistics == nullptr) return TRUE;
    ULONG written = 0;
    // The count is built in q->Buffer because it must survive until the frame copies it. A
    // callback that succeeds but writes other than 8 bytes is treated as having no data, so a
    // partial count is not reported.
    if (pOs->pfnQueryStatistics(pPort, r->DATA.QUERY_INFORMATION.Oid, q->Buffer, sizeof(q->Buffer), &written) ==
            NDIS_STATUS_SUCCESS &&
        written == sizeof(q->Buffer)) {
        return Field(q, q->Buffer, sizeof(q->Buffer));
    }
    return TRUE;
}

// Tells N5QueryLinkSpeed whether the port's cipher rules out HT rates; either the stored status or
// the pairwise cipher is enough.
bool WepOrTkip(const PORT* pPort) {
    const ULONG wep = pPort->PortCfg.WepStatus;
    return wep == kCipherWep40 || wep == kCipherWep104 || wep == kCipherWep || pPort->PairCipherAlg == CIPHER_TKIP ||
           pPort->PairCipherAlg == CIPHER_TKIP_NO_MIC;
}

// An index past the table yields 0, which makes the reported speed 0 instead of reading beyond the
// array.
ULONG TableRate(ULONG Index) { return Index < LINK_RATE_TABLE_ENTRIES ? LinkRateTable[Index] : 0; }

}  // namespace

NDIS_STATUS N5QueryFrame(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest, const char* Name, BOOLEAN bPortCheck,
                         N5_QUERY_PREPARE Prepare) {
    auto& info = pNdisRequest->DATA.QUERY_INFORMATION;
    // The number is checked before it indexes PortList; an out-of-range number and an empty slot
    // both end as INVALID_OID below, with the counts untouched.
    const PPORT pPort = pNdisRequest->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pNdisRequest->PortNumber] : nullptr;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "===>%s():\n", Name);
    if (pPort == nullptr) return NDIS_STATUS_INVALID_OID;
    if (bPortCheck && !StationType(pPort->PortType)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID, "%s::PortType:%d, Invalid OID=0x%08X\n", Name, pPort->PortType,
                 info.Oid);
        return NDIS_STATUS_INVALID_OID;
    }
    N5_QUERY q = {};
    // The default source is the scalar slot, so a handler that only fills QueryValue and
    // QueryLength needs no pointer of its own.
    q.QueryData = &q.QueryValue;
    q.Status = NDIS_STATUS_SUCCESS;
    // This value stands when Prepare returns FALSE; otherwise q.Status replaces it.
    NDIS_STATUS status = NDIS_STATUS_INVALID_OID;
    if (Prepare(pAd, pPort, pNdisRequest, &q)) {
        status = q.Status;
        if (status == NDIS_STATUS_SUCCESS) {
            // Set before the size test so that a caller whose buffer is too short learns how much
            // to allocate.
            info.BytesNeeded = q.QueryLength;
            if (q.QueryLength > info.InformationBufferLength) {
                info.BytesWritten = 0;
                status = NDIS_STATUS_BUFFER_TOO_SHORT;
            } else if (q.QueryLength != 0) {
                info.BytesWritten = q.QueryLength;
                PlatformMoveMemory(info.InformationBuffer, q.QueryData, q.QueryLength);
            }
        }
    }
    // Must come after the copy, because QueryData may point into this block. Refusals and error
    // statuses from Prepare reach it too.
    if (q.pBlock != nullptr) PlatformFreeMemory(q.pBlock, q.BlockLength);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "<===%s(): Status 0x%x\n", Name, status);
    return status;
}

// Takes one of three routes: the configured transmit word for subtypes 0 and 1, a legacy ceiling
// when WEP or TKIP forbids HT, or else the top rate the HT capabilities allow. The index stays 0
// on routes that do not use LinkRateTable.
ULONG N5QueryLinkSpeed(PADAPTER pAd, PPORT pPort, ULONG* pRateIdx) {
    ULONG speed = 0;
    ULONG idx = 0;
    if (pPort->PortSubtype <= 1) {
        const ULONG* word = &pPort->CommonCfg.TxPhyCfg;
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, word);
        // Mode 0 is CCK, 1 is OFDM, 4 is VHT, and the rest are indexed as HT.
        switch (READ_PHY_CFG_MODE(pAd, word)) {
            case 0: {
                static constexpr ULONG kCck[4] = {10000, 20000, 55000, 110000};
                // In units of 100 bit/s, 10000 is 1 Mbit/s, which is also the fallback for an
                // index outside the array.
                speed = mcs < 4 ? kCck[mcs] : 10000;
                break;
            }
            case 1: {
                static constexpr ULONG kOfdm[8] = {60000, 90000, 120000, 180000, 240000, 360000, 480000, 540000};
                speed = mcs < 8 ? kOfdm[mcs] : 10000;
                break;
            }
            case 4:
                idx = LINK_RATE_TABLE_VHT_BASE + GetVhtRateTableIdx(pAd, READ_PHY_CFG_BW(pAd, word),
                                                                    READ_PHY_CFG_NSS(pAd, word),
                                                                    READ_PHY_CFG_SHORT_GI(pAd, word), mcs);
                speed = 5000 * TableRate(idx);
                break;
            default:
                // With bandwidth 0 or 1, MCS 0 to 15 fill entries 16 to 79 and MCS 16 starts at
                // 80, so the ranges do not overlap. MCS 7 with bandwidth 1 and short GI gives 16 +
                // 32 + 7 + 16 = 71.
                idx = 16 * READ_PHY_CFG_BW(pAd, word) + 32 * READ_PHY_CFG_SHORT_GI(pAd, word) + mcs +
                      (mcs <= 15 ? 16 : 64);
                // Table entries are in 500 kbit/s steps, hence the factor: 108 would give 540000,
                // or 54 Mbit/s.
                speed = 5000 * TableRate(idx);
                break;
        }
    } else if (pPort->ProhibitTKIPonHT != 0 && WepOrTkip(pPort)) {
        // Reports the legacy maximum: 11 Mbit/s for an 11b port, 54 Mbit/s otherwise.
        speed = pPort->CommonCfg.PhyMode == kPhy11B ? 110000 : 540000;
    } else {
        const USHORT cap = pPort->CommonCfg.HtCapability.HtCapInfo;
        ULONG base = 16;
        ULONG streams = 15;
        // Picks the highest MCS for the transmit paths: 7 for one, 23 for three, 15 otherwise. MCS
        // 23 needs base 64, matching the layout used for the configured rate above.
        switch (pAd->HwCfg.AntCfgNic.field.TxPath) {
            case 1:
                streams = 7;
                break;
            case 3:
                streams = 23;
                base = 64;
                break;
            default:
                break;
        }
        // The bandwidth term is the supported-channel-width bit (bit 1) alone: counting the LDPC bit with it
        // read a 40 MHz port as short-GI and an LDPC port as 40 MHz.
        idx = base + 16 * ((cap >> 1) & 0x1) + 32 * ((cap >> 6) & 0x1) + streams;
        speed = 5000 * TableRate(idx);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Query::OID_GEN_LINK_SPEED (=%d),  rateIdx %d\n", speed, idx);
    if (pRateIdx != nullptr) *pRateIdx = idx;
    return speed;
}

// One handler: its name, its port check and the answer it prepares.
#define N5_QUERY_HANDLER(Handler, bPortCheck, ...)                                                                    \
    NDIS_STATUS Handler(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {                                               \
        return N5QueryFrame(pAd, pNdisRequest, #Handler, bPortCheck,                                                  \
                            [](PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST r, N5_QUERY * q) -> BOOLEAN __VA_ARGS__); \
    }

// The lambda passed by the macro captures nothing, which is what lets it convert to the plain
// N5_QUERY_PREPARE pointer; an answer can use only its arguments and globals. Here a missing list
// means success without data.
N5_QUERY_HANDLER(N5QueryOidGenSupportedList, TRUE, {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    if (pOs == nullptr || pOs->pSupportedOidList == nullptr) return TRUE;
    return Field(q, pOs->pSupportedOidList, pOs->SupportedOidCount * static_cast<ULONG>(sizeof(NDIS_OID)));
})
N5_QUERY_HANDLER(N5QueryOidGenHardwareStatus, TRUE, {
    return Scalar(q, 0);  // NdisHardwareStatusReady
})
N5_QUERY_HANDLER(N5QueryOidGenMediaSupported, TRUE,
                 { return Scalar(q, ByMedium(kNdisMediumNative80211, kNdisMedium8023)); })
N5_QUERY_HANDLER(N5QueryOidGenMediaInUse, TRUE,
                 { return Scalar(q, ByMedium(kNdisMediumNative80211, kNdisMedium8023)); })
N5_QUERY_HANDLER(N5QueryOidGenPhysicalMedium, FALSE, { return Scalar(q, kPhysicalMediumWirelessLan); })
N5_QUERY_HANDLER(N5QueryOidGenMaximumLookahead, FALSE, { return Scalar(q, 2048); })
N5_QUERY_HANDLER(N5QueryOidGenMaximumFrameSize, TRUE, {
    const ULONG size = ByMedium(2318, 1500);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Queyr::OID_GEN_MAXIMUM_FRAME_SIZE (=%d)\n", size);
    return Scalar(q, size);
})
N5_QUERY_HANDLER(N5QueryOidGenLinkSpeed, TRUE, { return Scalar(q, N5QueryLinkSpeed(pAd, pPort, nullptr)); })
N5_QUERY_HANDLER(N5QueryOidGenTransmitBufferSpace, TRUE, { return Scalar(q, ByMedium(2342, 1500)); })
N5_QUERY_HANDLER(N5QueryOidGenReceiveBufferSpace, TRUE, { return Scalar(q, ByMedium(74943, 48480)); })
N5_QUERY_HANDLER(N5QueryOidGenTransmitBlockSize, TRUE, { return Scalar(q, ByMedium(2342, 1500)); })
N5_QUERY_HANDLER(N5QueryOidGenReceiveBlockSize, TRUE, { return Scalar(q, ByMedium(2342, 2048)); })
N5_QUERY_HANDLER(N5QueryOidGenVendorId, TRUE, {
    // The maker's identifier is the efuse address's first three bytes; the fourth is 0.
    PlatformMoveMemory(&q->QueryValue, pAd->PermanentAddress, 3);
    q->QueryLength = sizeof(ULONG);
    return TRUE;
})
N5_QUERY_HANDLER(N5QueryOidGenVendorDescription, TRUE, {
    if (pAd->pNicCfg == nullptr) return TRUE;
    const UCHAR len = pAd->pNicCfg->VendorDescLength;
    return Field(q, pAd->pNicCfg->VendorDesc, len <= sizeof(pAd->pNicCfg->VendorDesc) ? len : 0);
})
N5_QUERY_HANDLER(N5QueryOidGenVendorDriverVersion, FALSE,
                 { return Scalar(q, DriverVersionValue & 0xFFFF, sizeof(USHORT)); })
N5_QUERY_HANDLER(N5QueryOidGenCurrentPacketFilter, TRUE, { return Scalar(q, pPort->PortCfg.PacketFilter); })
N5_QUERY_HANDLER(N5QueryOidGenCurrentLookahead, TRUE, { return Scalar(q, ByMedium(220, 2048)); })
N5_QUERY_HANDLER(N5QueryOidGenDriverVersion, TRUE, { return Scalar(q, DriverVersionValue & 0xFFFF, sizeof(USHORT)); })
N5_QUERY_HANDLER(N5QueryOidGenMaximumTotalSize, TRUE, { return Scalar(q, ByMedium(2318, 1514)); })
N5_QUERY_HANDLER(N5QueryOidGenMacOptions, TRUE, { return Scalar(q, kMacOptions); })
N5_QUERY_HANDLER(N5QueryOidGenMediaConnectStatus, TRUE, { return Scalar(q, pAd->IndicateMediaState); })
N5_QUERY_HANDLER(N5QueryOidGenXmitOk, TRUE, { return Counter(pPort, r, q); })
N5_QUERY_HANDLER(N5QueryOidGenRcvOk, TRUE, { return Counter(pPort, r, q); })
N5_QUERY_HANDLER(N5QueryOidGenXmitError, TRUE, { return Counter(pPort, r, q); })
N5_QUERY_HANDLER(N5QueryOidGenRcvError, TRUE, { return Counter(pPort, r, q); })
N5_QUERY_HANDLER(N5QueryOidGenRcvNoBuffer, TRUE, { return Counter(pPort, r, q); })
N5_QUERY_HANDLER(N5QueryOidGenRcvCrcError, TRUE, { return Counter(pPort, r, q); })
N5_QUERY_HANDLER(N5QueryOidGenTransmitQueueLength, TRUE, { return Scalar(q, 0); })
N5_QUERY_HANDLER(N5QueryOid8023PermanentAddress, TRUE, { return Field(q, pAd->PermanentAddress, MAC_ADDR_LEN); })
N5_QUERY_HANDLER(N5QueryOid8023CurrentAddress, TRUE, { return Field(q, pPort->CurrentAddress, MAC_ADDR_LEN); })
N5_QUERY_HANDLER(N5QueryOid8023MaximumListSize, TRUE, { return Scalar(q, kMulticastListSize); })

// The multicast list is kept by nobody: the query succeeds without data and leaves the counts as they were.
NDIS_STATUS N5QueryOid8023MulticastList(PADAPTER, PNDIS_OID_REQUEST) { return NDIS_STATUS_SUCCESS; }
